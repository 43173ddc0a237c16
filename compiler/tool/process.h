// Starting other programs from the zelk tool: always from an argument vector, never through a
// shell, so file names with blanks, quotes or semicolons reach the program unchanged.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <string>
#include <vector>

namespace zelk::tool {

struct Finished {
  bool started = false; // false: the program could not be run at all (see error)
  int status = -1;      // exit status, or 128 + signal number
  std::string out, err; // what it wrote, when captured
  std::string error;    // why it could not be started
};

// Runs argv (argv[0] searched on PATH when it has no slash) and captures standard output and
// standard error. Standard input is /dev/null. running, if given, holds the program's process id
// while it runs (0 before and after), for a signal handler that ends it: the program then runs
// in a process group of its own, of that id.
Finished runCaptured(const std::vector<std::string>& argv,
                     std::atomic<pid_t>* running = nullptr);

// Runs argv with the tool's standard error; its standard output also goes to standard error,
// so that nothing but a program's own output ever reaches the tool's standard output.
Finished runToStderr(const std::vector<std::string>& argv);

// Replaces the tool by the program (standard streams and exit status pass straight through).
// Returns only if the program could not be started, with the reason.
std::string execProgram(const std::string& path, const std::vector<std::string>& argv);

// The command line as a reader would type it, for --verbose.
std::string showCommand(const std::vector<std::string>& argv);

} // namespace zelk::tool
