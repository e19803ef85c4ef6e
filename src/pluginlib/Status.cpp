/*
 * Maps each Status to a fixed English text for messages. The texts are string literals, so the
 * pointers stay valid for the whole program and must not be freed.
 */
#include "hvplugin/Status.h"

namespace hvplugin {

const char* describe(Status status) {
  switch (status) {
    case Status::Ok:
      return "ok";
    case Status::NotStarted:
      return "the host has not been started";
    case Status::AlreadyStarted:
      return "a host is started already";
    case Status::Ended:
      return "the host has ended";
    case Status::WrongThread:
      return "not allowed on this thread or inside run()";
    case Status::NoBus:
      return "the session bus cannot be reached";
    case Status::NoAgent:
      return "the agent does not answer";
    case Status::NotConnected:
      return "not connected to the agent's socket";
    case Status::InvalidContent:
      return "the content is not a JSON text";
    case Status::TooLarge:
      return "the message is longer than the socket carries";
    case Status::SendFailed:
      return "sending failed";
    case Status::TimedOut:
      return "the time passed";
    case Status::LoopFailed:
      return "the run loop failed";
  }
  // Reached for a value that no case names, such as an integer cast to Status.
  return "unknown status";
}

}  // namespace hvplugin
