// Running a built program so that the tool can explain its failure: the program's standard
// input and output are the tool's, its standard error passes through the tool byte for byte,
// and the tool keeps the last part of it to read the runtime's failure message.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zelk::tool {

struct Watched {
  bool started = false;
  int status = 0;      // exit status when it exited
  int signal = 0;      // the signal that ended it, or 0
  std::string errTail; // the last bytes it wrote to standard error
  std::string held;    // the held line it ended with (see runWatched), not written
  std::string error;   // why it could not be started
};

// Runs path with argv and waits for it. While it runs, the tool ignores the terminal's
// interrupt and quit signals (the program gets them) and hands a termination request on.
// keptFd, if not -1, is a descriptor the program inherits and the tool closes once it started.
// A line of standard error that begins with heldPrefix (if not empty) is held back: written
// when anything follows it, else left in held for the caller to show or drop.
Watched runWatched(const std::string& path, const std::vector<std::string>& argv, int keptFd = -1,
                   std::string_view heldPrefix = {});

// Bounds the address space of the programs runWatched starts to bytes (0: no bound of zelk's).
void boundProgramMemory(long long bytes);

// Half the machine's physical memory (0 if it cannot be told): what a run may take by default.
long long defaultProgramMemory();

// Ends the tool as the program ended: with its exit status, or by the same signal.
[[noreturn]] void endAsProgramEnded(const Watched& run);

} // namespace zelk::tool
