// The failure hook's C text and the reader of its report.
#include "compiler/tool/failure_hook.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace zelk::tool {

// Holds both ends of a one-line text protocol: the C text built into the program, which writes the
// line at exit, and the parser that turns it into a HookReport. The C side registers itself
// through a constructor and atexit, looks for a code address from the frame's root or else the top
// stack entry, then walks the saved frame bases downwards. The parser's sscanf format and its "
// frames " and " held" markers must stay in step with the snprintf formats in the C text.
const std::string_view failureHookSource =
    R"(/* Linked in by zelk run: at exit, when ZELK_FAILURE_FD names a descriptor, reports the pc,
   the code address of the function at the head of the graph the current frame evaluates, and
   the failure site of native code (an optimised build's; -1 when none failed or in any other). */
#include "gm.h"
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

extern int zo_failureSite __attribute__((weak));

/* The code address of the global at the head of the graph at stack entry k, or -1. */
static int zelkHeadCode(int k) {
  if (k < 0 || k >= nextStack || k >= maxStackSize)
    return -1;
  int a = stack[k];
  for (int steps = 0; steps < 100000 && a >= 0 && a + 2 < heapSize; ++steps) {
    int kind = heap[a];
    if (kind == 4 || kind == 3 || kind == 8) { /* App: its function; Ind, Idn: the target */
      a = heap[a + 1];
      continue;
    }
    return kind == 6 ? heap[a + 2] : -1; /* Glb: arity, code address */
  }
  return -1;
}

static void zelkReportPlace(void) {
  const char* fd = getenv("ZELK_FAILURE_FD");
  if (!fd || !heap)
    return;
  /* The frame's root is the graph being evaluated; failing that, the top entry. */
  int entered = zelkHeadCode(stackBottom);
  if (entered < 0)
    entered = zelkHeadCode(nextStack - 1);
  int site = &zo_failureSite ? zo_failureSite : -1;
  char line[512];
  int n = snprintf(line, sizeof line, "pc %d entered %d site %d", pc, entered, site);
  /* The pcs the innermost frames return to (the functions waiting in them), and how many
     frames there are. */
  int frames = 0, listed = 0, b = stackBottom;
  char held[360];
  int m = 0;
  held[0] = 0;
  while (b >= 2 && b <= nextStack && frames < 10000000) {
    if (listed < 32 && m < (int)sizeof held - 16) {
      m += snprintf(held + m, sizeof held - (size_t)m, " %d", stack[b - 2]);
      ++listed;
    }
    ++frames;
    int below = stack[b - 1];
    if (below >= b)
      break;
    b = below;
  }
  if (n > 0 && n < (int)sizeof line)
    n += snprintf(line + n, sizeof line - (size_t)n, " frames %d held%s\n", frames, held);
  if (n > (int)sizeof line - 1)
    n = (int)sizeof line - 1;
  if (n > 0 && write(atoi(fd), line, (size_t)n) < 0)
    return;
}

__attribute__((constructor)) static void zelkRegisterReport(void) { atexit(zelkReportPlace); }
)";

std::optional<HookReport> readHookReport(std::string_view text) {
  HookReport report;
  // Only the first line counts. The copy also gives sscanf and strtol the terminating null that a
  // string_view does not promise.
  const std::string line(text.substr(0, text.find('\n')));
  // A build of an earlier zelk reports no site.
  const int fields = std::sscanf(line.c_str(), "pc %d entered %d site %d", &report.pc,
                                 &report.entered, &report.site);
  // Empty input gives EOF, which is negative, so it ends here too.
  if (fields < 2)
    return std::nullopt;
  if (fields < 3)
    report.site = -1;
  // The tail is optional: without it frames stays 0 and held stays empty.
  const std::size_t framesAt = line.find(" frames ");
  if (framesAt != std::string::npos) {
    report.frames = std::atoi(line.c_str() + framesAt + 8);
    const std::size_t heldAt = line.find(" held", framesAt);
    if (heldAt != std::string::npos) {
      // Skips the five characters of " held", so an empty list leaves at on the terminating null.
      const char* at = line.c_str() + heldAt + 5;
      char* end = nullptr;
      // strtol skips the leading space and leaves end at its start when no number follows, which
      // ends the loop: " 12 40" gives 12, then 40, then stops.
      for (long pc = std::strtol(at, &end, 10); end != at; pc = std::strtol(at, &end, 10)) {
        // A negative pc is dropped, since the cast would turn -1 into 4294967295.
        if (pc >= 0) report.held.push_back(static_cast<std::uint32_t>(pc));
        at = end;
      }
    }
  }
  return report;
}

} // namespace zelk::tool
