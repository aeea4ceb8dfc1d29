// The command-line option parser.
#include "cli/flags.h"

#include <algorithm>

#include "base/duration.h"
#include "base/strings.h"

namespace cli {

// Turns command-line words into values written straight into the caller's variables. String and
// Duration register the options and store their defaults, so they come before Parse, and the
// targets must outlive it. Parse walks the words with one index, which parseOne moves on when the
// value is a word of its own, and set converts and stores that value. Syntax and value errors pass
// through fail, which prints before it returns. Options stored before an error keep their new
// values.
const base::Error& ErrHelp() {
  static const base::Error err = base::NewError("flag: help requested");
  return err;
}

void FlagSet::String(std::string name, std::string* target, std::string def, std::string help) {
  *target = def;
  // An empty text makes the listing leave out "(default ...)"; Duration does the same for zero.
  std::string shown = def.empty() ? std::string() : base::Quote(def);
  options_.push_back({std::move(name), target, std::move(shown), std::move(help)});
}

void FlagSet::Duration(std::string name, base::Duration* target, base::Duration def,
                       std::string help) {
  *target = def;
  std::string shown = def == base::Duration::zero() ? std::string() : base::FormatDuration(def);
  options_.push_back({std::move(name), target, std::move(shown), std::move(help)});
}

// The pointer leads into options_, so registering another option may invalidate it. Of two options
// with one name, the first is found.
FlagSet::Option* FlagSet::find(const std::string& name) {
  for (Option& o : options_) {
    if (o.name == name) return &o;
  }
  return nullptr;
}

base::Result<void> FlagSet::Parse(const std::vector<std::string>& args) {
  std::size_t i = 0;
  while (i < args.size()) {
    const std::string& word = args[i];
    // A lone "-" and any word without a dash end the options.
    if (word.size() < 2 || word[0] != '-') break;
    // Moved on before parseOne, which expects `i` at the word after the option, and before the
    // "--" check, so that "--" is not among the remaining arguments.
    ++i;
    if (word == "--") break;
    base::Result<void> r = parseOne(word, args, i);
    if (!r.has_value()) return r;
  }
  rest_.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
  return base::Ok();
}

base::Result<void> FlagSet::parseOne(const std::string& word, const std::vector<std::string>& args,
                                     std::size_t& i) {
  // Parse passes only words of two or more characters, so word[1] exists. "--text" gives "text",
  // while "---text" leaves "-text" and is refused below.
  std::string name = word.substr(word[1] == '-' ? 2 : 1);
  if (name.empty() || name[0] == '-' || name[0] == '=') return fail("bad flag syntax: " + word);
  std::optional<std::string> value;
  // Splits at the first "=": "text=a=b" gives the name "text" and the value "a=b". "text=" gives
  // an empty value, which is not a missing one.
  if (auto eq = name.find('=', 1); eq != std::string::npos) {
    value = name.substr(eq + 1);
    name.resize(eq);
  }
  const Option* opt = find(name);
  if (opt == nullptr) {
    // Reached only when no such option is registered, so a program may define its own "h" or
    // "help".
    if (name == "help" || name == "h") {
      PrintUsage();
      return ErrHelp();
    }
    return fail("flag provided but not defined: -" + name);
  }
  if (!value) {
    if (i == args.size()) return fail("flag needs an argument: -" + name);
    value = args[i++];
  }
  return set(*opt, *value);
}

base::Result<void> FlagSet::set(const Option& opt, const std::string& value) {
  if (std::string* const* text = std::get_if<std::string*>(&opt.target)) {
    **text = value;
    return base::Ok();
  }
  base::Result<base::Duration> d = base::ParseDuration(value);
  if (!d.has_value()) {
    return fail("invalid value " + base::Quote(value) + " for flag -" + opt.name + ": parse error");
  }
  *std::get<base::Duration*>(opt.target) = *d;
  return base::Ok();
}

base::Error FlagSet::fail(const std::string& line) {
  (void)out_.WriteLine(line);
  PrintUsage();
  return base::NewError(line);
}

void FlagSet::PrintUsage() {
  (void)out_.WriteLine("Usage of " + name_ + ":");
  std::vector<const Option*> sorted;
  for (const Option& o : options_) sorted.push_back(&o);
  std::sort(sorted.begin(), sorted.end(), [](auto* a, auto* b) { return a->name < b->name; });
  for (const Option* o : sorted) {
    (void)out_.WriteLine(
        "  -" + o->name +
        (std::holds_alternative<base::Duration*>(o->target) ? " duration" : " string"));
    std::string help = "    \t" + o->help;
    if (!o->defaultText.empty()) help += " (default " + o->defaultText + ")";
    (void)out_.WriteLine(help);
  }
}

}  // namespace cli
