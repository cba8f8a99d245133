// The program's command line. main adds the program-wide options; each step adds its own through
// its registration (sim::StepRegistration), grouped under the step's name in --help. Every option
// has help text, and every value is checked while the command line is parsed, before anything
// loads: a bad one stops the program with exit code 2 and a message that names the option.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace sim {

class Options {
public:
  // Checks the text of a value: "" when it is good, else what is wrong with it (the parser puts
  // the option's name in front). A check may also keep what it parsed.
  using Check = std::function<std::string(const std::string& value)>;

  Options(const char* program, const char* description);
  ~Options();
  Options(const Options&) = delete;
  Options& operator=(const Options&) = delete;

  // The options added after this call are listed under `title` in --help and belong to the step
  // named `step` ("" for none): given while that step does not run, they are a usage error (see
  // requireSteps).
  void group(const std::string& title, const std::string& step = "");
  // The options added after this call belong to `step` without changing their group in --help.
  void belongTo(const std::string& step);
  // The option added last prints and ends the program before anything loads: it is refused beside
  // another such option or an option of a step, which would do nothing.
  void endsBeforeLoad();
  // The step of the current group does nothing without one of its own options (those of its group
  // and those that belong to it): named in --steps without one, it is a usage error that names them.
  void idleWithoutOption();
  // Tells the parser whether the command line's --steps names a step itself (not one it needs).
  void namedSteps(std::function<bool(const std::string& step)> named);
  // Checks, after a parse, that the step of every option given runs: `why(step)` is "" when it
  // does, else what to tell the user.
  void requireSteps(std::function<std::string(const std::string& step)> why);
  // --name: sets `value` to true. A value given to it (--name=1, --name=no) is a usage error.
  void flag(const std::string& name, bool& value, const std::string& help);
  // --name VALUE: `value` keeps the text after `check` accepted it; its text on entry is the
  // default that --help shows (none when empty). `valueName` stands for the value in --help.
  void text(const std::string& name, const std::string& valueName, std::string& value, const std::string& help,
            Check check = {});

  // --name [VALUE]: `given` becomes true when the option is on the command line, with or without
  // its value; `value` keeps the value after `check` accepted it.
  void optionalText(const std::string& name, const std::string& valueName, std::string& value, bool& given,
                    const std::string& help, Check check = {});
  // Checks the values of a multi-value option together: "" when they are good, else what is wrong.
  using ListCheck = std::function<std::string(const std::vector<std::string>& values)>;
  // --name VALUE...: one or more values, checked together by `check` once the line is parsed.
  void texts(const std::string& name, const std::string& valueName, std::vector<std::string>& values,
             const std::string& help, ListCheck check = {});
  // Runs after a successful parse, in the order added: an action that returns an exit code (0 or
  // more) ends the program there, before anything loads; -1 goes on.
  void afterParse(std::function<int()> action);

  // Parses the command line, then runs the actions. -1: go on; otherwise the program's exit code
  // (0 after --help, 2 after a usage error, whose message went to stderr).
  int parse(int argc, const char* const* argv);

private:
  struct Parser;
  std::unique_ptr<Parser> parser_;
};

// Reads an unsigned number, decimal or 0x-prefixed hexadecimal, of at most `max`. "" when it is
// good, else what is wrong with the text (empty, negative, not a number, too wide).
std::string parseNumber(const std::string& text, uint64_t max, uint64_t& value);
// Reads a signed number from `min` (at most 0) to `max` (at least 0): a minus sign, then what
// parseNumber reads. What is wrong quotes the text as given, its minus sign with it, and names the
// limit it passes as a number ("is below -2147483648", "is above 2147483647").
std::string parseSigned(const std::string& text, int64_t min, int64_t max, int64_t& value);

} // namespace sim
