// PeerOptions: hvpeer's command line, checked and parsed.
//
//   hvpeer plugin send CODE [CONTENT] [--count N] [--wait S] [--ready]
//   hvpeer plugin request NAME        [--count N] [--wait S] [--ready]
//   hvpeer plugin listen              [--count N] [--wait S] [--ready]
//   hvpeer client post NAME [USERINFO]
//   hvpeer client watch NAME...       [--count N] [--wait S] [--ready]
//   hvpeer --help
//
// "--timeout" is another name for "--wait".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/Value.h"

namespace hv {

class PeerOptions {
 public:
  enum class Command { Help, PluginSend, PluginRequest, PluginListen, ClientPost, ClientWatch };

  // The options of `arguments` (without the program name), or none with a
  // one-line reason in `*error`. Pure; any thread.
  static std::optional<PeerOptions> parse(const std::vector<std::string>& arguments,
                                          std::string* error);

  // The usage text that --help prints.
  static const char* usage();

  Command command = Command::Help;
  // plugin send: the action code and the content, absent when not given.
  std::uint32_t code = 0;
  std::optional<Value> content;
  // plugin request, client post: the name; client watch: the names.
  std::vector<std::string> names;
  // client post: the user info, absent when not given.
  std::optional<Value> userInfo;
  // Stop after this many printed notifications.
  std::optional<std::uint64_t> count;
  // Stop after this many seconds.
  std::optional<double> waitSeconds;
  // Print {"ready":true} once notifications are being watched.
  bool ready = false;

  // Whether the command prints notifications (plugin send and request only
  // with --count or --wait).
  bool listens() const;

 private:
  bool parseCommand(const std::vector<std::string>& words, std::string* error);
  bool parseOption(const std::vector<std::string>& arguments, std::size_t& index,
                   std::string* error);
};

}  // namespace hv
