// The stack and the dump. One array of maxStackSize entries holds every evaluation frame; each
// inner frame starting at b is preceded by two dump words: stack[b - 2] the saved pc and
// stack[b - 1] the saved stackBottom. The current frame is [stackBottom, nextStack).
//
// Bounds: growth past maxStackSize entries and taking more entries than the current frame holds
// stop the run with a message (exit status 1); nothing ever writes or reads outside the array.
#include "gm_internal.h"

#include <cstdlib>

using namespace zelk::gm;

namespace {
int defaultStack[defaultStackSize];
}

int* stack = defaultStack;
int stackCapacity = defaultStackSize;
int nextStack = 0;
int stackBottom = 0;

namespace zelk::gm {

void stackOverflow() {
  fatalStop(nullptr, "Error: stack overflow: the machine stack holds at most %i entries\n",
            maxStackSize);
}

void stackUnderflow() {
  fatalStop(nullptr,
            "Error: stack underflow: the current frame holds fewer entries than needed, at pc: "
            "%i\n",
            pc);
}

} // namespace zelk::gm

int setStackSize(int entries) {
  if (entries < 1 || nextStack != 0)
    return 0;
  if (entries == stackCapacity)
    return 1;
  int* larger = entries <= defaultStackSize
                    ? defaultStack
                    : static_cast<int*>(std::malloc(static_cast<std::size_t>(entries) * sizeof(int)));
  if (!larger)
    return 0;
  if (stack != defaultStack)
    std::free(stack);
  stack = larger;
  stackCapacity = entries;
  return 1;
}

void push(int value) {
  if (nextStack >= maxStackSize)
    stackOverflow();
  stack[nextStack++] = value;
}

int pop(void) {
  if (nextStack <= stackBottom)
    stackUnderflow();
  return stack[--nextStack];
}

void popn(int n) {
  if (n < 0 || n > nextStack - stackBottom)
    stackUnderflow();
  nextStack -= n;
}

// Entries below the current frame (dump words, enclosing frames) are not reachable this way.
int peek(int k) {
  if (k < 0 || k >= nextStack - stackBottom)
    stackUnderflow();
  return stack[nextStack - 1 - k];
}

int stackSize(void) {
  return nextStack - stackBottom;
}

void dump(void) {
  if (nextStack > maxStackSize - 2)
    stackOverflow();
  stack[nextStack] = pc;
  stack[nextStack + 1] = stackBottom;
  nextStack += 2;
  stackBottom = nextStack;
}

// With an empty dump there is no frame to go back to: the run stops.
void restore(void) {
  if (stackBottom < 2)
    fatalStop(nullptr, "Error: nothing to return to: the dump is empty, at pc: %i\n", pc);
  nextStack = stackBottom - 2;
  pc = stack[nextStack];
  stackBottom = stack[nextStack + 1];
}
