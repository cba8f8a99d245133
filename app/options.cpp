// The command line through CLI11, kept to this file so that steps add options without it.
#include "options.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>

namespace sim {

// Collects the program's options in a CLI11 parser and keeps beside it the facts CLI11 has no
// place for. Each registering call adds an option under the current group and step, so group and
// belongTo come before the options they cover and endsBeforeLoad comes right after its option.
// parse then scans the raw arguments, runs CLI11, checks the lists, checks the given options
// against each other and at last runs the actions. A problem found on the way is thrown as a CLI11
// error, so one handler prints it and returns 2.
struct Options::Parser {
  struct Listed {
    CLI::Option* option;
    // The caller's own vector, which CLI11 fills. It has to outlive parse, where the list check
    // reads it.
    std::vector<std::string>* values;
    ListCheck check;
  };
  // Every option with the step it belongs to and whether it ends the program before anything loads.
  struct Owned {
    // Owned by `app`, which lives in the same Parser, so the pointer stays good as long as the
    // record does.
    CLI::Option* option;
    std::string step;
    bool endsBeforeLoad;
  };
  CLI::App app;
  std::string group = "Options";
  std::string step;
  std::vector<Listed> lists;
  std::vector<Owned> owned;
  // The names of the options that take no value (--help and every flag).
  std::vector<std::string> flags{"--help"};
  // The steps that do nothing without one of their own options, and whether --steps names a step.
  std::vector<std::string> idleSteps;
  // Both callbacks may be left unset: checkTogether then skips the idle-step check, or takes the
  // step of a given option as running.
  std::function<bool(const std::string&)> named;
  std::function<std::string(const std::string&)> stepCheck;
  std::vector<std::function<int()>> actions;
  CLI::Option* add(CLI::Option* option) {
    // The step is copied at this moment, so a later group or belongTo call leaves the options
    // already added where they are.
    owned.push_back({option, step, false});
    return option->group(group);
  }
  // What is wrong with the options given together: "" when nothing.
  std::string checkTogether() const;
  // A flag given a value ("--verbose=no"): what to tell the user, "" when none is.
  std::string flagWithValue(int argc, const char* const* argv) const;
  Parser(const char* program, const char* description) : app(description, program) {}
};

namespace {

// The parser's own texts for a value missing or given twice, in our words.
std::string readable(const CLI::ParseError& error) {
  const std::string text = error.what();
  const size_t colon = text.find(": ");
  const std::string name = colon == std::string::npos ? "" : text.substr(0, colon);
  if (dynamic_cast<const CLI::ArgumentMismatch*>(&error) != nullptr && !name.empty()) {
    // CLI11's count message becomes one sentence without its numbers.
    if (text.find("At Most") != std::string::npos) return name + ": given more than once; it takes one value";
    const size_t required = text.find(" required ");
    const size_t missing = text.rfind(" missing");
    if (required != std::string::npos && missing != std::string::npos && missing > required) {
      // The 10 is the length of " required ". From "--target: 1 required NAME missing" this keeps
      // "NAME" and answers "--target: the value is missing (NAME)".
      return name + ": the value is missing (" + text.substr(required + 10, missing - required - 10) + ")";
    }
  }
  return text;
}

} // namespace

Options::Options(const char* program, const char* description)
    : parser_(std::make_unique<Parser>(program, description)) {
  parser_->app.set_help_flag("-h,--help", "Print this help and exit");
  parser_->app.get_formatter()->column_width(30);
  parser_->app.footer("Exit code: 0 when every step passed, 1 when a step failed, 2 for a usage error.");
}

// Defined here, where Parser is a complete type; the unique_ptr could not delete it from the
// header.
Options::~Options() = default;

std::string Options::Parser::flagWithValue(int argc, const char* const* argv) const {
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    // What follows a bare "--" is positional, so "--verbose=no" after it is no flag.
    if (argument == "--") break;
    // The help's short form, given a value as -h=1 or -h1; not an option's value that begins so
    // (--regmap -hx names a map).
    const bool valueOfOption = i > 1 && std::string(argv[i - 1]).rfind("--", 0) == 0 &&
                               std::string(argv[i - 1]).find('=') == std::string::npos &&
                               std::find(flags.begin(), flags.end(), std::string(argv[i - 1])) == flags.end();
    // A plain "-h" has size 2 and passes on to CLI11. "-h=1" is cut at 3 and "-h1" at 2, so both
    // messages quote "1".
    if (!valueOfOption && argument.size() > 2 && argument.rfind("-h", 0) == 0) {
      return "-h: a flag takes no value, not \"" + argument.substr(argument[2] == '=' ? 3 : 2) + "\"";
    }
    const size_t equals = argument.find('=');
    if (argument.rfind("--", 0) != 0 || equals == std::string::npos) continue;
    const std::string name = argument.substr(0, equals);
    // An option that takes a value may be written "--name=VALUE"; a name that is not in `flags` is
    // left to CLI11.
    if (std::find(flags.begin(), flags.end(), name) == flags.end()) continue;
    return name + ": a flag takes no value, not \"" + argument.substr(equals + 1) + "\"";
  }
  return "";
}

// Reports the first conflict in three passes: two ending options, then an option that would have
// no effect, then a named step without its options. It reads the option counts, so it has to run
// after app.parse.
std::string Options::Parser::checkTogether() const {
  const Owned* ending = nullptr;
  for (const Owned& entry : owned) {
    if (entry.option->count() == 0 || !entry.endsBeforeLoad) continue;
    if (ending != nullptr) {
      return ending->option->get_name() + " and " + entry.option->get_name() +
             " each print and end the program; give one of them";
    }
    ending = &entry;
  }
  for (const Owned& entry : owned) {
    if (entry.option->count() == 0 || entry.endsBeforeLoad) continue;
    if (ending != nullptr && entry.step.empty()) {
      return entry.option->get_name() + " has nothing to act on: " + ending->option->get_name() +
             " prints and ends the program before anything loads";
    }
    if (entry.step.empty()) continue;
    if (ending != nullptr) {
      return entry.option->get_name() + " belongs to the " + entry.step + " step, which does not run: " +
             ending->option->get_name() + " prints and ends the program before anything loads";
    }
    const std::string why = stepCheck ? stepCheck(entry.step) : "";
    if (!why.empty()) return entry.option->get_name() + " belongs to the " + entry.step + " step, " + why;
  }
  for (const std::string& step : idleSteps) {
    // A step that runs because another needs it is not reported, since the user did not ask for it
    // by name.
    if (!named || !named(step)) continue;
    std::vector<std::string> names;
    bool given = false;
    for (const Owned& entry : owned) {
      if (entry.step != step) continue;
      names.push_back(entry.option->get_name());
      // The loop goes on after a hit because `names` is filled in the same pass; one given option
      // is enough to accept the step.
      given = given || entry.option->count() > 0;
    }
    if (given) continue;
    std::string list;
    for (size_t i = 0; i < names.size(); ++i) {
      // Three names become "--a, --b or --c", two become "--a or --b", and one stands alone.
      list += (i == 0 ? "" : i + 1 == names.size() ? " or " : ", ") + names[i];
    }
    return "--steps: the " + step + " step does nothing without " + list + "; give " +
           (names.size() == 1 ? "it" : "one") + ", or leave " + step + " out of the list";
  }
  return "";
}

void Options::group(const std::string& title, const std::string& step) {
  parser_->group = title;
  parser_->step = step;
}

void Options::belongTo(const std::string& step) { parser_->step = step; }

void Options::endsBeforeLoad() {
  if (!parser_->owned.empty()) parser_->owned.back().endsBeforeLoad = true;
}

void Options::idleWithoutOption() {
  // Just the step's name is kept. Its options are looked up at the parse, so they may be added
  // after this call.
  if (!parser_->step.empty()) parser_->idleSteps.push_back(parser_->step);
}

void Options::namedSteps(std::function<bool(const std::string& step)> named) { parser_->named = std::move(named); }

void Options::requireSteps(std::function<std::string(const std::string& step)> why) {
  parser_->stepCheck = std::move(why);
}

void Options::flag(const std::string& name, bool& value, const std::string& help) {
  parser_->add(parser_->app.add_flag(name, value, help));
  // flagWithValue compares this text whole with what stands before the "=", so the name has to be
  // a single long spelling such as "--verbose".
  parser_->flags.push_back(name);
}

void Options::text(const std::string& name, const std::string& valueName, std::string& value, const std::string& help,
                   Check check) {
  // The default is read here, before the parse overwrites `value`.
  const std::string shown = value.empty() ? help : help + " (default " + value + ")";
  CLI::Option* option = parser_->add(parser_->app.add_option(name, value, shown)->type_name(valueName));
  if (check) {
    option->check(CLI::Validator([check](std::string& text) { return check(text); }, ""));
  }
}

void Options::optionalText(const std::string& name, const std::string& valueName, std::string& value, bool& given,
                           const std::string& help, Check check) {
  CLI::Option* option = parser_->add(parser_->app.add_option(name, value, help)->type_name(valueName));
  // With a minimum of 0 the bare option is accepted, and `value` then keeps what it held.
  option->expected(0, 1);
  if (check) {
    option->check(CLI::Validator([check](std::string& text) { return check(text); }, ""));
  }
  bool* flag = &given;
  // Put in front of the other actions, so that `given` is already set when an afterParse action
  // reads it, whichever was registered first.
  parser_->actions.insert(parser_->actions.begin(), [option, flag] {
    *flag = option->count() > 0;
    return -1;
  });
}

void Options::texts(const std::string& name, const std::string& valueName, std::vector<std::string>& values,
                    const std::string& help, ListCheck check) {
  CLI::Option* option = parser_->add(parser_->app.add_option(name, values, help)->type_name(valueName));
  // At least one value; the negative maximum lifts the upper limit.
  option->expected(1, -1);
  parser_->lists.push_back({option, &values, std::move(check)});
}

void Options::afterParse(std::function<int()> action) { parser_->actions.push_back(std::move(action)); }

int Options::parse(int argc, const char* const* argv) {
  try {
    // The parser reads "--flag=VALUE" as a value for the flag: 1 sets it, 0 or "no" clears it.
    const std::string flagValue = parser_->flagWithValue(argc, argv);
    // Thrown before CLI11 runs, so a flag with a value is a usage error even beside --help.
    if (!flagValue.empty()) throw CLI::ValidationError(flagValue);
    parser_->app.parse(argc, argv);
    for (const Parser::Listed& listed : parser_->lists) {
      // An absent option keeps its default list unchecked.
      if (listed.option->count() == 0 || !listed.check) continue;
      const std::string why = listed.check(*listed.values);
      if (!why.empty()) throw CLI::ValidationError(listed.option->get_name(), why);
    }
    const std::string why = parser_->checkTogether();
    if (!why.empty()) throw CLI::ValidationError(why);
  } catch (const CLI::CallForHelp&) {
    std::fputs(parser_->app.help().c_str(), stdout);
    return 0;
  } catch (const CLI::ParseError& error) {
    std::fprintf(stderr, "%s: %s\nRun with --help for the options.\n", parser_->app.get_name().c_str(),
                 readable(error).c_str());
    return 2;
  }
  for (const std::function<int()>& action : parser_->actions) {
    const int exitCode = action();
    // The first action that returns 0 or more ends the parse, and the actions behind it do not
    // run.
    if (exitCode >= 0) return exitCode;
  }
  return -1;
}

// Writes `value` on success alone, so a caller's default survives a bad text.
std::string parseNumber(const std::string& text, uint64_t max, uint64_t& value) {
  if (text.empty()) return "no number is given";
  if (text[0] == '-') return "\"" + text + "\" is negative";
  // "0x" alone has size 2, is read as decimal and fails at the "x".
  const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  const unsigned radix = hex ? 16 : 10;
  uint64_t result = 0;
  bool tooWide = false;
  for (size_t i = hex ? 2 : 0; i < text.size(); ++i) {
    const char c = text[i];
    unsigned digit;
    if (c >= '0' && c <= '9') {
      digit = static_cast<unsigned>(c - '0');
    } else if (hex && c >= 'a' && c <= 'f') {
      digit = static_cast<unsigned>(c - 'a' + 10);
    } else if (hex && c >= 'A' && c <= 'F') {
      digit = static_cast<unsigned>(c - 'A' + 10);
    } else {
      return "\"" + text + "\" is not a number (decimal or 0x hexadecimal)";
    }
    // Tests before multiplying, so `result` cannot overflow. With max 255, "0xFF" reaches 15 and
    // 15 <= (255 - 15) / 16, which is accepted; "0x1FF" reaches 31 > 15 and is too wide. The loop
    // still reads the rest, so a bad character later on is reported as not a number.
    if (digit > max || result > (max - digit) / radix) tooWide = true;
    if (!tooWide) result = result * radix + digit;
  }
  if (tooWide) {
    char limit[64];
    unsigned bits = 0;
    while (bits < 64 && (max >> bits) != 0) ++bits;
    // 255 needs 8 bits and fills them, so the text speaks of 8 bits; 100 needs 7 bits but 127
    // differs, so it reads "larger than 100". Testing 64 first avoids a shift by the full width.
    if (bits == 64 || max == (uint64_t{1} << bits) - 1) {
      std::snprintf(limit, sizeof limit, "wider than %u bits, above %llu", bits, static_cast<unsigned long long>(max));
    } else {
      std::snprintf(limit, sizeof limit, "larger than %llu", static_cast<unsigned long long>(max));
    }
    return "\"" + text + "\" is " + limit;
  }
  value = result;
  return "";
}

std::string parseSigned(const std::string& text, int64_t min, int64_t max, int64_t& value) {
  uint64_t magnitude = 0;
  if (text.empty() || text[0] != '-') {
    // The limit as a number, as below: "above 2147483647", not "wider than 31 bits".
    const std::string why = parseNumber(text, ~uint64_t{0}, magnitude);
    if (why.empty() && magnitude <= static_cast<uint64_t>(max)) {
      value = static_cast<int64_t>(magnitude);
      return "";
    }
    // Relies on parseNumber's words "wider than" for a text beyond 64 bits; a change of that
    // wording has to be made here too.
    if (why.empty() || why.find("wider than") != std::string::npos) {
      return "\"" + text + "\" is above " + std::to_string(max);
    }
    return why;
  }
  // The digits after the minus sign as an unsigned number; the answer quotes the text as given.
  const std::string why = parseNumber(text.substr(1), ~uint64_t{0}, magnitude);
  // The distance from `min` to 0, taken unsigned because negating the lowest int64_t would
  // overflow: -128 gives 128, the lowest value gives 2 to the power 63.
  const uint64_t most = uint64_t{0} - static_cast<uint64_t>(min);
  if (why.empty() && magnitude <= most) {
    value = static_cast<int64_t>(uint64_t{0} - magnitude);
    return "";
  }
  if (text.size() == 1) return "no number is given after the minus sign";
  if (why.empty() || why.find("wider than") != std::string::npos) {
    return "\"" + text + "\" is below " + std::to_string(min);
  }
  // Also covers a second sign: "--5" hands "-5" to parseNumber, whose "is negative" would mislead
  // here.
  return "\"" + text + "\" is not a number (decimal or 0x hexadecimal)";
}

} // namespace sim
