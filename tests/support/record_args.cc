// A program that writes down how it was started: for tests of starting programs detached.
//
// Writes its arguments (after the program name), one per line after a line
// with their count, to the file that $RECORD_ARGS_LOG names: first under a
// temporary name, then renamed, so a reader sees the whole record or none.
#include <cstdio>
#include <string>

#include "platform/files.h"
#include "platform/process_env.h"

int main(int argc, char** argv) {
  std::optional<std::string> log = platform::LookupEnv("RECORD_ARGS_LOG");
  if (!log) return 2;
  std::vector<std::string> args = platform::ProgramArguments(argc, argv);
  std::string record = std::to_string(args.size()) + "\n";
  for (const std::string& a : args) record += a + "\n";
  std::string tmp = *log + ".tmp";
  base::Result<platform::File> f = platform::File::CreateExclusive(tmp, 0600);
  if (!f.has_value() || !f->Write(record).has_value() || !f->Close().has_value()) return 1;
  return platform::Rename(tmp, *log).has_value() ? 0 : 1;
}
