// Conversions between heap values and C values for the C function wrappers and GETRUNTIME.
// Every evaluation (whnf) may collect and move the heap, so nothing here keeps a heap index in a
// C variable across one: what is still needed stays on the machine stack and is read back.
#include "ccall.h"
#include "output.h"

#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace {

// Strings that cross into C are never freed: a C function may keep its arguments and a result
// may be one of them, so no wrapper can release them. In a sanitizer build they are therefore
// no leaks to report.
void neverFreed(const void* text) {
#if defined(__SANITIZE_ADDRESS__)
  __lsan_ignore_object(text);
#else
  (void)text;
#endif
}

const int kindCon = 5;
const int tagNil = 2;
const int tagCons = 3;

[[noreturn]] void marshallingFailure(const char* what, size_t length) {
  gmPrintf(gmStderr, "Error: %s (%zu characters)\n", what, length);
  fflush(stderr);
  exit(1);
}

// The value cell of the (resolved) node whose index is on top.
int valueOnTop() { return heap[getAddress(peek(0)) + 1]; }

bool isConsOnTop() {
  int cell = getAddress(peek(0));
  return heap[cell] == kindCon && heap[cell + 1] == tagCons;
}

} // namespace

extern "C" {

int getInt(void) {
  whnf();
  int value = valueOnTop();
  pop();
  return value;
}

int getChr(void) { return getInt(); }

// Walks the list on top element by element: the rest of the list is the one entry the walk
// keeps, plus the head while it is evaluated, so any length runs in constant stack space.
// The characters go into a buffer that doubles as it fills; running out of C memory ends the
// program with a message, since the wrapper has no way to report it.
string getString(void) {
  size_t count = 0, capacity = 64;
  char* text = static_cast<char*>(malloc(capacity));
  if (!text) marshallingFailure("out of memory for a string handed to C", count);
  whnf();
  while (isConsOnTop()) {
    push(heap[getAddress(peek(0)) + 3]);
    whnf();
    char character = static_cast<char>(valueOnTop() & 0xff);
    pop();
    int cell = getAddress(pop()); // read again: the head's evaluation may have moved it
    push(heap[cell + 4]);
    whnf();
    if (count + 1 == capacity) {
      char* larger = static_cast<char*>(realloc(text, capacity * 2));
      if (!larger) marshallingFailure("out of memory for a string handed to C", count);
      text = larger;
      capacity *= 2;
    }
    text[count++] = character;
  }
  pop();
  text[count] = '\0';
  neverFreed(text);
  return text;
}

void pushCInt(int n) {
  check(2);
  push(nnum(n));
}

void pushCChr(char c) {
  check(2);
  push(nchr(static_cast<signed char>(c)));
}

// One reservation for the whole list, which is then built from its end with the plain
// allocators: no collection can run while its nodes are held in C variables.
void pushCString(string s) {
  neverFreed(s);
  size_t length = strlen(s);
  if (length > (static_cast<size_t>(INT_MAX) - 30) / 7)
    marshallingFailure("string too long for the heap", length);
  check(static_cast<int>(7 * length + 30));
  int noFields[1] = {0};
  int list = ncon(tagNil, 0, noFields);
  for (size_t k = length; k-- > 0;) {
    int cell[2] = {nchr(static_cast<signed char>(s[k])), list};
    list = ncon(tagCons, 2, cell);
  }
  push(list);
}

} // extern "C"
