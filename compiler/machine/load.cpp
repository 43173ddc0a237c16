// The code array and the constructor table live here; a host that links this file loads its
// programs into them.
#include "compiler/machine/load.h"

#include "ccall.h"
#include "fileIO.h"
#include "textIO.h"

#include <cstring>

namespace {
#if defined(__EMSCRIPTEN__)
// Counted in ints, not bytes: 1 << 22 is 4,194,304 code words, a quarter of what the other branch
// reserves. Both arrays have a fixed size, so installProgram must check against these limits
// before it copies.
constexpr std::size_t codeCapacity = std::size_t{1} << 22;
constexpr std::size_t constructorCapacity = std::size_t{1} << 16;
#else
constexpr std::size_t codeCapacity = std::size_t{1} << 24;
constexpr std::size_t constructorCapacity = std::size_t{1} << 20;
#endif
constexpr std::size_t wrapperCapacity = 256;
} // namespace

extern "C" {
int code[codeCapacity];
char* constructors[constructorCapacity];
}

namespace zelk {
namespace {

void wrapCreadF() { pushCString(creadF(getString())); }
void wrapCwriteF() {
  // The two reads are separate statements because C++ leaves the evaluation order of call
  // arguments open; nested in the call, path and text could be swapped.
  char* path = getString();
  char* text = getString();
  pushCString(cwriteF(path, text));
}
void wrapCappendF() {
  char* path = getString();
  char* text = getString();
  pushCString(cappendF(path, text));
}
void wrapCabort() { cabort(getString()); }
void wrapTraceThis() { pushCInt(traceThis(getString())); }
void wrapCputStr() { pushCInt(cputStr(getString())); }
void wrapCputErr() { pushCInt(cputErr(getString())); }
void wrapCgetChar() { pushCInt(cgetChar(getInt())); }
void wrapCgetCharAt() { pushCInt(cgetCharAt(getInt())); }
void wrapCinputAt() { pushCString(cinputAt(getInt())); }

} // namespace

// Matches the exact name. An unknown one gives null, which installProgram reports as an undefined
// C function if its finder passes it on.
CWrapper builtinWrapper(const std::string& name) {
  if (name == "creadF") return wrapCreadF;
  if (name == "cwriteF") return wrapCwriteF;
  if (name == "cappendF") return wrapCappendF;
  if (name == "cabort") return wrapCabort;
  if (name == "traceThis") return wrapTraceThis;
  if (name == "cputStr") return wrapCputStr;
  if (name == "cputErr") return wrapCputErr;
  if (name == "cgetChar") return wrapCgetChar;
  if (name == "cgetCharAt") return wrapCgetCharAt;
  if (name == "cinputAt") return wrapCinputAt;
  return nullptr;
}

// Returns a message on failure and nullopt on success. A program that exactly fills a limit, such
// as 256 C functions, still fits.
std::optional<std::string> installProgram(const CompiledProgram& program, const WrapperFinder& find) {
  if (program.code.size() > codeCapacity)
    return "the program's code (" + std::to_string(program.code.size()) +
           " words) is larger than the machine holds";
  if (program.constructors.size() > constructorCapacity)
    return "the program has more constructors than the machine holds";
  if (program.cfunctions.size() > wrapperCapacity)
    return "the program has more than " + std::to_string(wrapperCapacity) + " C functions";
  // Static because cWrappers points at it after the return. Slot k belongs to
  // program.cfunctions[k], so the order must be kept.
  static CWrapper wrappers[wrapperCapacity];
  for (std::size_t k = 0; k < program.cfunctions.size(); ++k) {
    wrappers[k] = find(k, program.cfunctions[k]);
    if (!wrappers[k])
      return "C function " + program.cfunctions[k].name + " is declared but defined in no C file";
  }
  cWrappers = wrappers;
  cWrapperCount = static_cast<int>(program.cfunctions.size());

  std::memcpy(code, program.code.data(), program.code.size() * sizeof(int));
  // Owns the characters that constructors[] points into, so it must outlive the call and stay
  // unchanged until the next install refills both.
  static std::vector<std::string> names;
  names = program.constructors;
  for (std::size_t k = 0; k < names.size(); ++k)
    constructors[k] = names[k].data();
  return std::nullopt;
}

void startMachine(const CompiledProgram& program, const std::vector<std::string>& argv) {
  static std::vector<std::string> words;
  static std::vector<char*> pointers;
  // All words are in place before any pointer is taken, since a growing vector could move its
  // strings.
  words = argv;
  pointers.clear();
  for (std::string& word : words)
    pointers.push_back(word.data());
  // The list ends in null as a C argv does, but the count leaves it out: two words give three
  // pointers and progArgsC 2.
  pointers.push_back(nullptr);
  progArgsV = pointers.data();
  progArgsC = static_cast<int>(words.size());
  // The first heap as the runtime makes it for a module, globals and all (nglb grows it while
  // it holds only globals): one rule for every host.
  initGM();
  // Arities and addresses are parallel lists: entry k of both describes global k, so addresses
  // must be at least as long.
  for (std::size_t k = 0; k < program.arities.size(); ++k)
    nglb(program.arities[k], program.addresses[k]);
  // Static because numberOfGlobals keeps its address after the return.
  static int globals = 0;
  globals = static_cast<int>(program.arities.size());
  numberOfGlobals = &globals;
}

} // namespace zelk
