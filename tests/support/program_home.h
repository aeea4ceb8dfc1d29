// A home of a test's own for the programs it starts, and where the program keeps its files there.
#pragma once

#include <string>
#include <string_view>

#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

namespace testsupport {

// A fresh temporary folder holding a home, a configuration folder and a
// folder for the search path, each empty at first and removed with the
// object. Everything a whole-program test knows of where the program keeps
// its files is here.
class ProgramHome {
 public:
  ProgramHome();

  // The environment of a program run in this home, and nothing of the
  // caller's: HOME; a configuration folder of this home's in each variable
  // that some system reads for one (XDG_CONFIG_HOME, AppData); and PATH
  // holding Bin() alone, so that no program installed on the machine is
  // found by name. `extra` is added over them.
  Environment Env(const Environment& extra = {}) const;

  // The configuration folder of a program run in this home, as the platform
  // layer finds it in Env(): whichever of the above this system reads, or a
  // folder under Home() where it reads none.
  std::string ConfigDir() const;
  // The folder of the program's own files in the configuration folder.
  std::string FilesDir() const;
  // The file that keeps the program's sign-in.
  std::string Credentials() const;
  // The home folder, for whatever else a test wants to keep.
  std::string Home() const;
  // The one folder on the search path; programs a test puts there are found by name.
  std::string Bin() const;
  // The path of `name` in the home folder.
  std::string operator/(std::string_view name) const { return Home() + "/" + std::string(name); }

 private:
  TempDir dir_;
};

}  // namespace testsupport
