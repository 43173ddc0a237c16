// A small C file that zelk run links into the programs it builds: when the program ends and
// ZELK_FAILURE_FD names a descriptor, it writes there the machine's pc and the code address of
// the function at the head of the graph the current frame evaluates, so that zelk run can name
// the function a stack overflow was entering, and the site number native code of an optimised
// build stopped at. It writes nothing else and changes nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace zelk::tool {

extern const std::string_view failureHookSource;

// What the hook wrote: "pc N entered M site S\n" (M is -1 when no function was found; S is -1
// unless native code failed, -2 for a stack overflow in native code at an unknown place).
// Then " frames F held p1 p2 ...": the number of evaluation frames on the stack and the pcs
// the innermost of them (up to 32) return to, innermost first.
struct HookReport {
  int pc = -1;
  int entered = -1;
  int site = -1;
  int frames = 0;
  std::vector<std::uint32_t> held;
};
std::optional<HookReport> readHookReport(std::string_view text);

} // namespace zelk::tool
