// CommandLine: the arguments of hvcodesign.
//
//   hvcodesign -v [--verbose[=N]] [-R=<requirement> | -R <requirement>] <bundle>
//   hvcodesign -s <key.pem> --cert <leaf.pem> [--chain <intermediates.pem>]
//              [--verbose[=N]] <bundle>
//   hvcodesign -d [--verbose[=N]] <bundle>
// --cert and --chain also take their value after "=". "--" ends the options.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace hv {

struct CommandLine {
  enum class Mode { Verify, Sign, Display };

  Mode mode = Mode::Verify;
  int verbosity = 0;
  std::optional<std::string> requirement;
  std::string keyFile;
  std::string certificateFile;
  std::string chainFile;
  std::string bundle;

  // The command line of `arguments` (without the program name). None with
  // `failure` set when an option is unknown, repeated, missing its value or
  // does not belong to the mode, when not exactly one mode and one bundle
  // are given, or when -s lacks --cert. Does not block; any thread.
  static std::optional<CommandLine> parse(const std::vector<std::string>& arguments,
                                          std::string& failure);
};

// The usage text, ending in a line break.
extern const char* const kUsage;

}  // namespace hv
