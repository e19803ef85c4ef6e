/*
 * Implements hvhelper status. It asks the running agent once over the session bus and puts the
 * answering connection's process id and command ahead of the agent's properties. It prints them
 * either as aligned name/value lines or as an indented JSON object. The exit statuses follow
 * main's (0 printed, 2 usage error, 3 no bus), plus 4 when no agent runs.
 */
#include "tools/hvhelper/StatusCommand.h"

#include <time.h>

#include <cstdio>
#include <nlohmann/json.hpp>

#include "platform/linux/AgentStatusQuery.h"
#include "util/PrintableText.h"

namespace hv {

namespace {

// These mirror the exit statuses in hvhelper's main, so status ends the same way as the other
// commands.
constexpr int kPrinted = 0;
constexpr int kUsageError = 2;
constexpr int kCannotStart = 3;

// The width of the name column of the human-readable form.
constexpr std::size_t kNameWidth = 23;

std::string utcTime(std::uint64_t unixSeconds) {
  // Zero marks a check that never happened. Any other value is shown in UTC, e.g. 86400 as
  // 1970-01-02 00:00:00 UTC, and falls back to the bare number when conversion or formatting
  // fails.
  if (unixSeconds == 0) return "never";
  const auto seconds = static_cast<time_t>(unixSeconds);
  struct tm parts {};
  char text[32];
  if (gmtime_r(&seconds, &parts) == nullptr ||
      strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &parts) == 0)
    return std::to_string(unixSeconds);
  return text;
}

// The total, then "  reason: count" for each reason counted.
std::string countsText(const Dictionary& counts) {
  std::uint64_t total = 0;
  std::string lines;
  for (const auto& [reason, count] : counts) {
    const auto* number = count.asUnsignedInteger();
    // Members that are not unsigned numbers, and zero counts, are left out of both the lines and
    // the total. E.g. {a: 2, b: 0, c: 3} gives "5" with lines for a and c only.
    if (number == nullptr || *number == 0) continue;
    total += *number;
    lines += "\n  " + PrintableText::escaped(reason) + ": " + std::to_string(*number);
  }
  return std::to_string(total) + lines;
}

std::string plainText(const std::string& name, const Value& value) {
  if (const auto* text = value.asString())
    return text->empty() ? "(none)" : PrintableText::escaped(*text);
  if (const auto* flag = value.asBoolean()) return *flag ? "yes" : "no";
  if (const auto* number = value.asUnsignedInteger())
    return name == "LastUpdateCheck" ? utcTime(*number) : std::to_string(*number);
  if (const auto* counts = value.asDictionary()) return countsText(*counts);
  // Types not matched above, such as signed integers, print as a question mark.
  return "?";
}

nlohmann::ordered_json jsonOf(const Value& value) {
  if (const auto* text = value.asString()) return *text;
  if (const auto* flag = value.asBoolean()) return *flag;
  if (const auto* number = value.asUnsignedInteger()) return *number;
  // Dictionaries convert member by member, recursively. Any other remaining type becomes an empty
  // object.
  nlohmann::ordered_json object = nlohmann::ordered_json::object();
  if (const auto* entries = value.asDictionary())
    for (const auto& [key, entry] : *entries) object[key] = jsonOf(entry);
  return object;
}

}  // namespace

std::string StatusCommand::humanReadable(
    const std::vector<std::pair<std::string, Value>>& properties) {
  std::string text;
  for (const auto& [name, value] : properties) {
    const std::string label = name + ":";
    // Pads to 23 columns with at least one space: "ProcessId:" (10 characters) gets 13 spaces,
    // while a label of 22 characters or more gets exactly one.
    text += label + std::string(kNameWidth - std::min(kNameWidth - 1, label.size()), ' ') +
            plainText(name, value) + "\n";
  }
  return text;
}

std::string StatusCommand::json(const std::vector<std::pair<std::string, Value>>& properties) {
  nlohmann::ordered_json object = nlohmann::ordered_json::object();
  for (const auto& [name, value] : properties) object[name] = jsonOf(value);
  // The holder's command comes from /proc and need not be UTF-8; JSON
  // carries such bytes as U+FFFD rather than failing the whole answer.
  return object.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

int StatusCommand::run(const std::vector<std::string>& arguments) {
  // Only a single argument, "--json", selects JSON. No arguments select the human form, and
  // anything else is a usage error.
  const bool asJson = arguments.size() == 1 && arguments[0] == "--json";
  if (!arguments.empty() && !asJson) {
    std::fputs("hvhelper: wrong arguments; usage: status [--json] (see hvhelper --help)\n", stderr);
    return kUsageError;
  }
  const AgentStatusQuery::Answer answer = AgentStatusQuery::ask();
  switch (answer.outcome) {
    case AgentStatusQuery::Outcome::Answered: {
      // ProcessId and Command come first, so both forms open with the connection that answered.
      std::vector<std::pair<std::string, Value>> shown = {
          {"ProcessId", Value(static_cast<unsigned long long>(answer.holder.processId))},
          {"Command", Value(answer.holder.command)}};
      shown.insert(shown.end(), answer.properties.begin(), answer.properties.end());
      std::fputs((asJson ? json(shown) : humanReadable(shown)).c_str(), stdout);
      return kPrinted;
    }
    case AgentStatusQuery::Outcome::NotRunning:
      std::fputs("not running\n", stderr);
      return kNotRunning;
    case AgentStatusQuery::Outcome::NoBus:
      // NoBus shares the cannot-start path below.
      break;
  }
  std::fprintf(stderr, "hvhelper: cannot start: %s\n", answer.error.c_str());
  return kCannotStart;
}

}  // namespace hv
