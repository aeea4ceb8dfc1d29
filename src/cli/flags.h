// The command-line option parser: its syntax, usage listing and messages.
#pragma once

#include <string>
#include <variant>
#include <vector>

#include "base/context.h"
#include "base/io.h"
#include "base/result.h"

namespace cli {

// Returned by Parse for -h, -help, --h and --help, after the usage listing.
const base::Error& ErrHelp();

// A named set of options, each taking a value: -name value, -name=value,
// or the same with two dashes. Parsing stops at the first argument that is
// not an option (a lone "-" included) or after "--"; an option given twice
// keeps its last value. Messages and the usage listing go to `out`, one
// line per write.
class FlagSet {
 public:
  FlagSet(std::string name, base::Writer& out) : name_(std::move(name)), out_(out) {}

  void String(std::string name, std::string* target, std::string def, std::string help);
  void Duration(std::string name, base::Duration* target, base::Duration def, std::string help);

  // On an error, prints its line and the usage listing and returns it; the
  // help request returns ErrHelp.
  base::Result<void> Parse(const std::vector<std::string>& args);

  // "Usage of <name>:" and, per option in order of name, its two lines.
  void PrintUsage();

  // The arguments left after the options.
  const std::vector<std::string>& Args() const { return rest_; }

 private:
  struct Option {
    std::string name;
    std::variant<std::string*, base::Duration*> target;  // where the value goes
    std::string defaultText;                             // as shown in the listing; empty when zero
    std::string help;
  };

  // Handles the option word `word`; takes its value from args[i] (and
  // advances i) unless the word holds it after "=".
  base::Result<void> parseOne(const std::string& word, const std::vector<std::string>& args,
                              std::size_t& i);
  // Stores `value` in the option's target, parsed as its kind demands.
  base::Result<void> set(const Option& opt, const std::string& value);
  base::Error fail(const std::string& line);
  Option* find(const std::string& name);

  std::string name_;
  base::Writer& out_;
  std::vector<Option> options_;
  std::vector<std::string> rest_;
};

}  // namespace cli
