/*
 * Defines the code array and constructor table that the runtime reads, and the helpers with which
 * tests drive it. All state is global, so order matters: resetMachine first, then loadProgram or
 * placeCode, then eval or step. Nodes are passed around as heap indices, which mean nothing after
 * the next reset.
 */
#include "tests/runtime/machine.h"

#include <cstdlib>
#include <cstring>

extern "C" {
int code[1 << 17];
char* constructors[16];
}

namespace zelk::test {
namespace {

// The position is the tag, so the order must match the tag enum.
const char* const names[] = {"True", "False", "Nil", "Cons", "Pair", "Red", "Green"};
// Has static storage because numberOfGlobals keeps pointing at it after loadProgram returns.
int globalCount = 0;

} // namespace

void resetMachine() {
  std::free(heap);
  heap = nullptr;
  heapSize = 9090;
  lastUsed = 9090;
  nextHeap = 0;
  std::memset(stack, 0, sizeof *stack * static_cast<std::size_t>(stackCapacity));
  nextStack = 0;
  stackBottom = 0;
  pc = 0;
  numberOfGlobals = nullptr;
  cWrappers = nullptr;
  cWrapperCount = 0;
  progArgsC = 0;
  progArgsV = nullptr;
  gm::allocateCellArray = gm::mallocCells;
  std::memset(code, 0, sizeof code);
  for (std::size_t k = 0; k < sizeof names / sizeof names[0]; ++k)
    constructors[k] = const_cast<char*>(names[k]);
  // Comes last, so that it starts from the values set above.
  initGM();
}

void placeCode(int at, std::initializer_list<int> words) {
  for (int word : words)
    code[at++] = word;
}

void loadProgram(std::initializer_list<int> words, std::vector<std::pair<int, int>> globals) {
  placeCode(0, words);
  for (auto [arity, address] : globals)
    nglb(arity, address);
  globalCount = static_cast<int>(globals.size());
  numberOfGlobals = &globalCount;
}

Outcome runProgram(std::initializer_list<int> words, std::vector<std::pair<int, int>> globals) {
  return runChild([&] {
    resetMachine();
    loadProgram(words, globals);
    eval();
  });
}

int valueAt(int index) {
  return heap[getAddress(index) + 1];
}
int kindAt(int index) {
  return heap[getAddress(index)];
}
int entry(int k) {
  return getAddress(stack[nextStack - 1 - k]);
}

int nil() {
  return ncon(tagNil, 0, nullptr);
}

int cons(int head, int tail) {
  int fields[2] = {head, tail};
  return ncon(tagCons, 2, fields);
}

int con(int tag, std::vector<int> fields) {
  return ncon(tag, static_cast<int>(fields.size()), fields.data());
}

// Builds from the last character back, as each Cons needs its tail first; empty text gives Nil.
int makeString(const std::string& text) {
  int list = nil();
  for (std::size_t k = text.size(); k-- > 0;)
    list = cons(nchr(text[k]), list);
  return list;
}

// The mask turns a negative cell back into its byte: -23 becomes 233.
std::string readString(int list) {
  std::string text;
  for (int cell = getAddress(list); heap[cell + 1] == tagCons; cell = getAddress(heap[cell + 4]))
    text += static_cast<char>(valueAt(heap[cell + 3]) & 0xFF);
  return text;
}

} // namespace zelk::test
