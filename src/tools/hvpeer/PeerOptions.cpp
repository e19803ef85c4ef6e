/*
 * Parses hvpeer's command line into a PeerOptions. parse walks the arguments once, giving each
 * --option to parseOption and collecting the other words. parseCommand then reads role, verb and
 * operands from those words, and parse finally refuses options on client post. The first problem
 * stops parsing and leaves a one-line reason in *error.
 */
#include "tools/hvpeer/PeerOptions.h"

#include <charconv>
#include <cmath>

#include "util/hStringUtils.h"

namespace hv {

namespace {

template <typename Number>
std::optional<Number> parseNumber(const std::string& text) {
  Number number{};
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, number);
  // The whole text must be a number: "12" parses, while "", "12x", " 12" and, for unsigned types,
  // "-1" answer none.
  if (text.empty() || error != std::errc() || stop != end) return std::nullopt;
  return number;
}

std::optional<Value> parseJSON(const std::string& text) {
  // Callers treat an empty result from hStringUtils::toArrayOrNSDictionary as invalid JSON.
  return hStringUtils::toArrayOrNSDictionary(std::optional<std::string>(text));
}

// Stores the reason and answers false, so a caller can fail in one return statement.
bool fail(std::string* error, std::string reason) {
  *error = std::move(reason);
  return false;
}

}  // namespace

const char* PeerOptions::usage() {
  return R"(Usage:
  hvpeer plugin send CODE [CONTENT] [--count N] [--wait S] [--ready]
  hvpeer plugin request NAME        [--count N] [--wait S] [--ready]
  hvpeer plugin listen              [--count N] [--wait S] [--ready]
  hvpeer client post NAME [USERINFO]
  hvpeer client watch NAME...       [--count N] [--wait S] [--ready]
  hvpeer --help

As the Outlook plug-in (mode from HV_SYSTEM_VERSION: notifications before
10.15, the socket $HOME/s.hop from 10.15 on):
  send      sends the envelope {"actionId": "CODE", "content": CONTENT} to the
            meeting client; CONTENT is any JSON value and may be left out.
  request   posts the request NAME without data, e.g.
            HalvoOutlookPlugin.GetClientVersion.
  listen    prints every message that reaches the plug-in.
As the meeting client:
  post      posts the distributed notification NAME with USERINFO, a JSON
            object, or without user info.
  watch     prints every distributed notification of the NAMEs.

Every notification printed is one line: {"name": ..., "userInfo": ...}.
  --count N    exit after N lines (status 1 when the wait ends first)
  --wait S     stop after S seconds (also --timeout S); send and request
               listen only when --count or --wait is given
  --ready      print {"ready":true} once watching has begun

Exit status: 0 success, 1 failure (no bus, no agent, too few lines), 2 usage.
)";
}

std::optional<PeerOptions> PeerOptions::parse(const std::vector<std::string>& arguments,
                                              std::string* error) {
  PeerOptions options;
  std::vector<std::string> words;
  for (std::size_t index = 0; index < arguments.size(); ++index) {
    // --help or -h anywhere answers default options, whose command is Help, and ignores what
    // follows. An invalid option earlier in the line still fails first.
    if (arguments[index] == "--help" || arguments[index] == "-h") return PeerOptions();
    // Options may stand anywhere among the words, e.g. "plugin --ready send 5" is accepted. A
    // single-dash word other than -h counts as a word.
    if (arguments[index].starts_with("--")) {
      if (!options.parseOption(arguments, index, error)) return std::nullopt;
    } else {
      words.push_back(arguments[index]);
    }
  }
  if (!options.parseCommand(words, error)) return std::nullopt;
  // This check comes after parseCommand because only then is the command known.
  if (options.command == Command::ClientPost &&
      (options.count || options.waitSeconds || options.ready)) {
    *error = "client post takes no options";
    return std::nullopt;
  }
  return options;
}

bool PeerOptions::listens() const {
  switch (command) {
    case Command::PluginListen:
    case Command::ClientWatch:
      return true;
    case Command::PluginSend:
    case Command::PluginRequest:
      // Send and request print replies only when told how long or how many to wait for. Help and
      // client post never listen.
      return count || waitSeconds;
    default:
      return false;
  }
}

bool PeerOptions::parseOption(const std::vector<std::string>& arguments, std::size_t& index,
                              std::string* error) {
  const std::string& option = arguments[index];
  if (option == "--ready") {
    ready = true;
    return true;
  }
  if (option != "--count" && option != "--wait" && option != "--timeout")
    return fail(error, "unknown option " + option);
  // Moves index onto the value, so the caller's loop does not take the value for a word.
  if (++index == arguments.size()) return fail(error, option + " needs a value");
  const std::string& value = arguments[index];
  if (option == "--count") {
    count = parseNumber<std::uint64_t>(value);
    // Zero is refused as well as text that is not a whole number.
    if (!count || *count == 0) return fail(error, "--count needs a positive whole number");
    return true;
  }
  waitSeconds = parseNumber<double>(value);
  // --wait and --timeout share this check. from_chars can accept "inf" and "nan", so finiteness is
  // tested too: "0.5" passes, while "0" and "-1" do not.
  if (!waitSeconds || !std::isfinite(*waitSeconds) || *waitSeconds <= 0)
    return fail(error, option + " needs a positive number of seconds");
  return true;
}

bool PeerOptions::parseCommand(const std::vector<std::string>& words, std::string* error) {
  if (words.size() < 2) return fail(error, "missing command");
  const std::string& role = words[0];
  const std::string& verb = words[1];
  // Everything after role and verb is the command's operands.
  const std::vector<std::string> rest(words.begin() + 2, words.end());
  if (role == "plugin" && verb == "send") {
    if (rest.empty() || rest.size() > 2) return fail(error, "plugin send needs CODE [CONTENT]");
    const auto parsed = parseNumber<std::uint32_t>(rest[0]);
    // CODE must fit 32 unsigned bits, so 4294967296 or a negative value is refused here.
    if (!parsed) return fail(error, "CODE must be a whole number from 0 to 4294967295");
    code = *parsed;
    // Assignment and test are one step: a failed parse leaves content empty and fails the command.
    if (rest.size() == 2 && !(content = parseJSON(rest[1])))
      return fail(error, "CONTENT is not valid JSON: " + rest[1]);
    command = Command::PluginSend;
  } else if (role == "plugin" && verb == "request") {
    if (rest.size() != 1) return fail(error, "plugin request needs one NAME");
    names = rest;
    command = Command::PluginRequest;
  } else if (role == "plugin" && verb == "listen") {
    if (!rest.empty()) return fail(error, "plugin listen takes no arguments");
    command = Command::PluginListen;
  } else if (role == "client" && verb == "post") {
    if (rest.empty() || rest.size() > 2) return fail(error, "client post needs NAME [USERINFO]");
    names = {rest[0]};
    if (rest.size() == 2) {
      userInfo = parseJSON(rest[1]);
      // USERINFO must parse and also be a dictionary, so a JSON array or number is refused.
      if (!userInfo || !userInfo->isDictionary())
        return fail(error, "USERINFO is not a JSON object: " + rest[1]);
    }
    command = Command::ClientPost;
  } else if (role == "client" && verb == "watch") {
    // At least one name is needed; every remaining word is watched.
    if (rest.empty()) return fail(error, "client watch needs at least one NAME");
    names = rest;
    command = Command::ClientWatch;
  } else {
    return fail(error, "unknown command: " + role + " " + verb);
  }
  return true;
}

}  // namespace hv
