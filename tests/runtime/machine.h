// The test programs' side of a module: the code array and constructor table the runtime reads,
// and helpers that reset the machine, load hand-written bytecode and inspect heap values.
#pragma once

#include "ccall.h"
#include "constants.h"
#include "gm.h"
#include "gm_internal.h"
#include "tests/support/subprocess.h"

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace zelk::test {

// Constructor tags of the test table: the built-ins, then Pair, Red and Green.
enum : int {
  tagTrue = 0,
  tagFalse = 1,
  tagNil = 2,
  tagCons = 3,
  tagPair = 4,
  tagRed = 5,
  tagGreen = 6
};

// A fresh machine: the first heap (9090 cells), empty stack and dump, pc 0, no globals, no
// C wrappers, no arguments, malloc as the heap allocator. Frees the previous heap.
void resetMachine();

// Copies words to code[0...] and creates one global node per (arity, code address) pair.
void loadProgram(std::initializer_list<int> words, std::vector<std::pair<int, int>> globals = {});
// Copies words to code[at...].
void placeCode(int at, std::initializer_list<int> words);

// Resets the machine, loads the program and runs it from pc 0 with eval, in a child process:
// what the run wrote and how it ended.
Outcome runProgram(std::initializer_list<int> words, std::vector<std::pair<int, int>> globals = {});

// The value cell of the resolved node at index, and its kind.
int valueAt(int index);
int kindAt(int index);
// The resolved index of stack entry k places below the top.
int entry(int k);

// A Zelk string (Cons/Nil list of Chr) built on the heap, and read back from an evaluated one.
int makeString(const std::string& text);
std::string readString(int list);

// Heap nodes for tests, written with the runtime's allocators.
int cons(int head, int tail);
int nil();
int con(int tag, std::vector<int> fields);

} // namespace zelk::test
