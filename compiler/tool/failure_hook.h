// A small C file that zelk run links into the programs it builds: when the program ends and
// ZELK_FAILURE_FD names a descriptor, it writes there the machine's pc and the code address of
// the function at the head of the graph the current frame evaluates, so that zelk run can name
// the function a stack overflow was entering. It writes nothing else and changes nothing.
#pragma once

#include <optional>
#include <string_view>

namespace zelk::tool {

extern const std::string_view failureHookSource;

// What the hook wrote: "pc N entered M\n" (M is -1 when no function was found).
struct HookReport {
  int pc = -1;
  int entered = -1;
};
std::optional<HookReport> readHookReport(std::string_view text);

} // namespace zelk::tool
