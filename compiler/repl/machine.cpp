// The child's evaluation: the program loaded through the machine's loader, its C functions
// called through trampolines; only a child process ever runs the machine.
#include "compiler/repl/machine.h"

#include "compiler/machine/load.h"

#include "ccall.h"
#include "fileIO.h"
#include "gm.h"
#include "show.h"
#include "textIO.h"

#include <dlfcn.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace zelk::repl {
namespace {

// One C function as a wrapper calls it: its arguments popped in order, converted by their C
// types, then the call with one argument more (a 0), as a module's wrappers make it.
struct CallSlot {
  // Filled by evaluateLoaded before the machine starts and only read by callSlot afterwards.
  void* address = nullptr;
  int parameters = 0;
  bool stringParameter[6] = {};
  bool intResult = true;
};
constexpr int maxParameters = 6;
constexpr int slotCount = 256; // as many as the loader takes
CallSlot slots[slotCount];

using Word = std::intptr_t;

// A wrapper receives no argument that says which C function it stands for, so the slot number is
// fixed as a template parameter and each slot has a function of its own.
template <int k> void callSlot() {
  const CallSlot& slot = slots[k];
  Word a[maxParameters + 1] = {};
  // Each getString or getInt takes the next argument from the machine, so the loop must run
  // upwards and make just one call for each parameter.
  for (int p = 0; p < slot.parameters; ++p)
    a[p] = slot.stringParameter[p] ? reinterpret_cast<Word>(getString())
                                   : static_cast<Word>(getInt());
  Word result = 0;
  void* f = slot.address;
  // The pointer's type must match the number of words passed, hence one case for each count; two
  // parameters give f(a[0], a[1], 0). The default case is six, since evaluateLoaded stops at a
  // function with more.
  switch (slot.parameters) {
  case 0: result = reinterpret_cast<Word (*)(Word)>(f)(0); break;
  case 1: result = reinterpret_cast<Word (*)(Word, Word)>(f)(a[0], 0); break;
  case 2: result = reinterpret_cast<Word (*)(Word, Word, Word)>(f)(a[0], a[1], 0); break;
  case 3:
    result = reinterpret_cast<Word (*)(Word, Word, Word, Word)>(f)(a[0], a[1], a[2], 0);
    break;
  case 4:
    result =
        reinterpret_cast<Word (*)(Word, Word, Word, Word, Word)>(f)(a[0], a[1], a[2], a[3], 0);
    break;
  case 5:
    result = reinterpret_cast<Word (*)(Word, Word, Word, Word, Word, Word)>(f)(a[0], a[1], a[2],
                                                                             a[3], a[4], 0);
    break;
  default:
    result = reinterpret_cast<Word (*)(Word, Word, Word, Word, Word, Word, Word)>(f)(
        a[0], a[1], a[2], a[3], a[4], a[5], 0);
    break;
  }
  if (slot.intResult)
    pushCInt(static_cast<int>(result));
  else
    pushCString(reinterpret_cast<string>(result));
}

template <int... k> constexpr auto makeTrampolines(std::integer_sequence<int, k...>) {
  return std::array<CWrapper, sizeof...(k)>{callSlot<k>...};
}
auto trampolines = makeTrampolines(std::make_integer_sequence<int, slotCount>{});

// _exit runs no atexit handlers, so a program refused here sends no places to the control pipe. It
// flushes no streams either, which is why stderr is flushed by hand.
[[noreturn]] void stop(const std::string& message) {
  std::fprintf(stderr, "Error: %s\n", message.c_str());
  std::fflush(stderr);
  _exit(1);
}

} // namespace

// The runtime's own names are tried first, so a library cannot replace them. Among the libraries
// the first in the list that has the name wins.
void* findCFunction(const std::string& name, const std::vector<void*>& libraries) {
  if (name == "creadF") return reinterpret_cast<void*>(creadF);
  if (name == "cwriteF") return reinterpret_cast<void*>(cwriteF);
  if (name == "cappendF") return reinterpret_cast<void*>(cappendF);
  if (name == "cabort") return reinterpret_cast<void*>(cabort);
  if (name == "traceThis") return reinterpret_cast<void*>(traceThis);
  if (name == "cputStr") return reinterpret_cast<void*>(cputStr);
  if (name == "cputErr") return reinterpret_cast<void*>(cputErr);
  if (name == "cgetChar") return reinterpret_cast<void*>(cgetChar);
  if (name == "cgetCharAt") return reinterpret_cast<void*>(cgetCharAt);
  if (name == "cinputAt") return reinterpret_cast<void*>(cinputAt);
  for (void* library : libraries)
    if (void* address = dlsym(library, name.c_str()))
      return address;
  return nullptr;
}

void evaluateLoaded(const CompiledProgram& program, const ShowSettings& settings,
                    const std::vector<void*>& libraries) {
  // The callback fills slot k and hands back the trampoline bound to the same k; the two indexes
  // must agree.
  const std::optional<std::string> refused =
      installProgram(program, [&](std::size_t k, const CFunDef& cfunction) -> CWrapper {
        CallSlot& slot = slots[k];
        slot.address = findCFunction(cfunction.name, libraries);
        if (!slot.address)
          return nullptr;
        if (cfunction.parameterTypes.size() > static_cast<std::size_t>(maxParameters))
          stop("C function " + cfunction.name + " has more than " + std::to_string(maxParameters) +
               " parameters");
        slot.parameters = static_cast<int>(cfunction.parameterTypes.size());
        // Any parameter type other than "int" is passed as a string.
        for (int p = 0; p < slot.parameters; ++p)
          slot.stringParameter[p] = cfunction.parameterTypes[static_cast<std::size_t>(p)] != "int";
        slot.intResult = cfunction.resultType == "int";
        return trampolines[k];
      });
  if (refused)
    stop(*refused);
  // Holds pointers into program.globalNames, so program must stay alive and unchanged while the
  // machine runs. This function never returns, which keeps the caller's object in place.
  static std::vector<const char*> globalNames;
  globalNames.clear();
  for (const std::string& name : program.globalNames)
    globalNames.push_back(name.c_str());
  startMachine(program, {"zelk-repl"});

  // The settings are globals that have to be in place before eval starts. A Unit value goes
  // through textPrint, any other through showPrint.
  showGlobalNames = globalNames.data();
  showGlobalCount = static_cast<int>(globalNames.size());
  showElementBound = settings.elementBound;
  showCharBound = settings.charBound;
  showTopIsString = settings.stringLevel;
  quietCollections = settings.showCollections ? 0 : 1;
  showTopIsUnit = settings.unit ? 1 : 0;
  printHook = settings.unit ? textPrint : showPrint;
  pc = 0;
  eval();
  // _exit would drop buffered output, so both streams are flushed first. It also skips the atexit
  // handler that evaluate registers, so a normal end writes no places.
  std::fflush(stdout);
  std::fflush(stderr);
  _exit(0);
}

} // namespace zelk::repl
