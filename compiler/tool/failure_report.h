// zelk run's last step: the cached program runs, and after a runtime failure the tool adds
// where in the source it stopped.
#pragma once

#include <string>
#include <vector>

namespace zelk::tool {

// The file name of the hook's C text in a build directory; zelk run links it into the program.
inline constexpr const char* failureHookFile = "zelk_failure_hook.c";

// Writes the hook's C text into the build directory dir and returns its path.
std::string writeFailureHook(const std::string& dir);

// Runs the program of the cache entry (entry/prog, built from entry/prog.zelk, with its source
// map) with argv and ends as it ended. After a runtime failure that the source map can place,
// writes to standard error "<displayName>:LINE:COL: in f: ..." with the source line and a
// caret. The runtime's line for an unmatched pattern (the machine's view: tag, constructor, pc)
// is shown only with verbose or when the place is not found. Returns only if the program could
// not be started, with the reason.
std::string runExplained(const std::string& entry, const std::vector<std::string>& argv,
                         const std::string& displayName, bool verbose = false);

} // namespace zelk::tool
