/*
 * Parses hvcodesign's arguments in one pass. A Parser walks them in order, sending arguments that
 * are not options, and all of them after "--", to the bundle and the rest to option handlers that
 * fill a CommandLine. A handler records a failure text and the loop stops after the argument that
 * set it. Checks that need the whole line run once all arguments have been read.
 */
#include "CommandLine.h"

namespace hv {

const char* const kUsage =
    "usage: hvcodesign -v [--verbose[=N]] [-R=<requirement> | -R <requirement>] <bundle>\n"
    "       hvcodesign -s <key.pem> --cert <leaf.pem> [--chain <intermediates.pem>] <bundle>\n"
    "       hvcodesign -d <bundle>\n";

namespace {

// Walks the arguments one by one, filling a CommandLine.
class Parser {
 public:
  explicit Parser(const std::vector<std::string>& arguments) : arguments_(arguments) {}

  std::optional<CommandLine> run(std::string& failure) {
    bool optionsEnded = false;
    for (position_ = 0; position_ < arguments_.size() && failure_.empty(); ++position_) {
      const std::string& argument = arguments_[position_];
      // An empty argument and a lone "-" count as bundles, so "-" can name a bundle, while the
      // empty one fails in addBundle.
      if (optionsEnded || argument.empty() || argument[0] != '-' || argument == "-")
        addBundle(argument);
      else if (argument == "--")
        optionsEnded = true;
      else
        option(argument);
    }
    if (failure_.empty()) checkWhole();
    if (!failure_.empty()) {
      failure = failure_;
      return std::nullopt;
    }
    return line_;
  }

 private:
  void option(const std::string& argument) {
    if (argument == "-v" || argument == "--verify") return setMode(CommandLine::Mode::Verify);
    if (argument == "-d" || argument == "--display") return setMode(CommandLine::Mode::Display);
    if (argument == "-s" || argument == "--sign") {
      setMode(CommandLine::Mode::Sign);
      // -s takes the key file as its own value, so "-s key.pem" sets keyFile.
      return takeValue(argument, line_.keyFile);
    }
    if (argument == "--verbose") return void(line_.verbosity = 1);
    // The value follows the ten characters of "--verbose=", so "--verbose=2" gives 2.
    if (argument.starts_with("--verbose=")) return setVerbosity(argument.substr(10));
    // The next argument is taken even when it starts with '-', since nextValue does not look at
    // it.
    if (argument == "-R") return takeRequirement(nextValue(argument));
    if (argument.starts_with("-R=")) return takeRequirement(argument.substr(3));
    if (argument == "--cert") return takeValue(argument, line_.certificateFile);
    if (argument.starts_with("--cert="))
      return setOnce("--cert", line_.certificateFile, argument.substr(7));
    if (argument == "--chain") return takeValue(argument, line_.chainFile);
    if (argument.starts_with("--chain="))
      return setOnce("--chain", line_.chainFile, argument.substr(8));
    failure_ = "unknown option " + argument;
  }

  void setMode(CommandLine::Mode mode) {
    if (modeSet_) failure_ = "give one of -v, -s and -d";
    line_.mode = mode;
    modeSet_ = true;
  }

  void setVerbosity(const std::string& digits) {
    // At most three digits keep std::stoi within int range, the largest being 999; the digit check
    // also refuses signs such as "-1".
    if (digits.empty() || digits.size() > 3 ||
        digits.find_first_not_of("0123456789") != std::string::npos) {
      failure_ = "--verbose takes a number";
      return;
    }
    line_.verbosity = std::stoi(digits);
  }

  std::optional<std::string> nextValue(const std::string& option) {
    if (position_ + 1 >= arguments_.size()) {
      failure_ = option + " needs a value";
      return std::nullopt;
    }
    // Advancing position_ here makes the loop skip the value, so it is not read again as a bundle
    // or an option.
    return arguments_[++position_];
  }

  void takeValue(const std::string& option, std::string& field) {
    if (std::optional<std::string> value = nextValue(option)) setOnce(option, field, *value);
  }

  void setOnce(const std::string& option, std::string& field, const std::string& value) {
    // When both checks fail, the empty-value message is the one kept.
    if (!field.empty()) failure_ = option + " is given twice";
    if (value.empty()) failure_ = option + " needs a value";
    field = value;
  }

  void takeRequirement(const std::optional<std::string>& text) {
    if (!text) return;
    // An empty "-R=" text still counts as given, so a later -R is refused.
    if (line_.requirement) failure_ = "-R is given twice";
    line_.requirement = *text;
  }

  void addBundle(const std::string& argument) {
    // A second bundle fails, and so does an empty argument, which would otherwise read as no
    // bundle at all.
    if (!line_.bundle.empty() || argument.empty()) failure_ = "give exactly one bundle";
    line_.bundle = argument;
  }

  void checkWhole() {
    // Only the first check that applies is reported; "-d --cert c.pem" without a bundle reports
    // the missing bundle, not --cert.
    const bool signing = line_.mode == CommandLine::Mode::Sign;
    if (!modeSet_)
      failure_ = "give one of -v, -s and -d";
    else if (line_.bundle.empty())
      failure_ = "give exactly one bundle";
    else if (line_.requirement && line_.mode != CommandLine::Mode::Verify)
      failure_ = "-R goes with -v only";
    else if (!signing && (!line_.certificateFile.empty() || !line_.chainFile.empty()))
      failure_ = "--cert and --chain go with -s only";
    else if (signing && line_.certificateFile.empty())
      failure_ = "-s needs --cert";
  }

  const std::vector<std::string>& arguments_;
  std::size_t position_ = 0;
  CommandLine line_;
  bool modeSet_ = false;
  std::string failure_;
};

}  // namespace

std::optional<CommandLine> CommandLine::parse(const std::vector<std::string>& arguments,
                                              std::string& failure) {
  return Parser(arguments).run(failure);
}

}  // namespace hv
