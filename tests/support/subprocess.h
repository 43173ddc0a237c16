// Runs a function or a command in a child process and captures what it writes and how it ends:
// the way to test the paths that end the process (aborts, fatal runtime errors).
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace zelk::test {

struct Outcome {
  std::string out;  // standard output
  std::string err;  // standard error
  int status = -1;  // exit status, or 128 + signal number if a signal ended the child
};

// Runs work in a forked child; the child exits with status 0 if work returns.
Outcome runChild(const std::function<void()>& work);

// Runs argv[0] (searched on PATH) with the arguments, feeding input on standard input, in
// directory dir if not empty. No shell is involved.
Outcome runCommand(const std::vector<std::string>& argv, const std::string& input = "",
                   const std::string& dir = "");

// A fresh empty directory under the system's temporary directory, removed at exit.
std::string makeTempDir();

std::string readText(const std::string& path);
void writeText(const std::string& path, const std::string& text);
bool fileExists(const std::string& path);

} // namespace zelk::test
