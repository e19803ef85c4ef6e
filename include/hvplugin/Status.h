// hvplugin::Status: what a call of the plug-in host answers.
#pragma once

namespace hvplugin {

enum class Status {
  // Done: a message was written whole to the agent's socket or posted on the
  // bus, a request posted, the loop stopped as asked.
  Ok,
  // The host has not been started.
  NotStarted,
  // start() was called before.
  AlreadyStarted,
  // The host has ended.
  Ended,
  // The call belongs to the thread that started the host, or must not be
  // made from inside run().
  WrongThread,
  // The session bus cannot be reached.
  NoBus,
  // The mode or the socket was left to the agent, and no agent answered.
  NoAgent,
  // Socket mode: no connection to the agent is up. The call started a new
  // attempt; the message was not sent and is not kept.
  NotConnected,
  // The content is not a JSON text, or cannot travel in an envelope.
  InvalidContent,
  // The envelope is longer than the socket carries (655,349 bytes).
  TooLarge,
  // Writing to the socket or the bus failed; nothing was sent.
  SendFailed,
  // runFor(): the time passed before stop().
  TimedOut,
  // The run loop failed.
  LoopFailed,
};

// A short English description of `status`, for messages. Never null.
const char* describe(Status status);

}  // namespace hvplugin
