// HelperCommand: one subcommand of hvhelper, a query of hvAppHelper that an
// administrator asks when the Outlook plug-in does not work.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/linux/LinuxToolPlatform.h"

namespace hv {

struct HelperCommand {
  // What a command answers: YES or NO, and the text to print.
  struct Answer {
    bool yes = false;
    std::string text;

    static Answer of(bool yes) { return {yes, yes ? "YES" : "NO"}; }
    // YES with the text, escaped for printing (PrintableText: paths and
    // versions come from files anyone may have written), when there is a
    // non-empty one; NO otherwise.
    static Answer of(const std::optional<std::string>& text);
  };

  const char* name;
  // The arguments the command takes, for the usage text ("" for none).
  const char* arguments;
  const char* summary;
  // The numbers of arguments the command accepts.
  std::vector<std::size_t> argumentCounts;
  // The platform services the query uses; only these are made for it.
  LinuxToolPlatform::Services services;
  // Runs the query on the current platform, which has at least `services`. Blocks as the query does
  // (a signature check waits for its tool); main thread.
  Answer (*run)(const std::vector<std::string>& arguments);

  bool acceptsArgumentCount(std::size_t count) const;

  // Every command, in the order of the usage text.
  static const std::vector<HelperCommand>& all();
  // The command named `name`, or nullptr.
  static const HelperCommand* find(const std::string& name);
  // The usage text that `hvhelper --help` prints.
  static std::string usage();
};

}  // namespace hv
