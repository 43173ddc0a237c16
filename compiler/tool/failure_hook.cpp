// The failure hook's C text and the reader of its report.
#include "compiler/tool/failure_hook.h"

#include <cstdio>
#include <string>

namespace zelk::tool {

const std::string_view failureHookSource = R"(/* Linked in by zelk run: at exit, when ZELK_FAILURE_FD names a descriptor, reports the pc and
   the code address of the function at the head of the graph on top of the stack. */
#include "gm.h"
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

static void zelkReportPlace(void) {
  const char* fd = getenv("ZELK_FAILURE_FD");
  if (!fd || !heap)
    return;
  int entered = -1;
  if (nextStack > 0 && nextStack <= maxStackSize) {
    int a = stack[nextStack - 1];
    for (int k = 0; k < 100000 && a >= 0 && a + 2 < heapSize; ++k) {
      int kind = heap[a];
      if (kind == 4 || kind == 3 || kind == 8) { /* App: its function; Ind, Idn: the target */
        a = heap[a + 1];
        continue;
      }
      if (kind == 6) /* Glb: arity, code address */
        entered = heap[a + 2];
      break;
    }
  }
  char line[64];
  int n = snprintf(line, sizeof line, "pc %d entered %d\n", pc, entered);
  if (n > 0 && write(atoi(fd), line, (size_t)n) < 0)
    return;
}

__attribute__((constructor)) static void zelkRegisterReport(void) { atexit(zelkReportPlace); }
)";

std::optional<HookReport> readHookReport(std::string_view text) {
  HookReport report;
  const std::string line(text.substr(0, text.find('\n')));
  if (std::sscanf(line.c_str(), "pc %d entered %d", &report.pc, &report.entered) != 2)
    return std::nullopt;
  return report;
}

} // namespace zelk::tool
