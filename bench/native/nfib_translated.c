/* nfib's code array (bench/programs/nfib.zelk as zelkc writes it) translated by hand into C:
   the same stack, frames, checks, indirection following, allocations and collections as the
   interpreter, with constant operands and direct jumps, and a table of labels only for the
   addresses that unwinding enters or returns to. Its output and its collector reports are the
   interpreter's, byte for byte; `run` times the two against each other to show how much of a
   program's time is interpretation. Linked with the module (whose main is renamed) and the
   runtime library. */
#include "constants.h"
#include "gm.h"

#include <stdio.h>
#include <stdlib.h>

void init(void);

static inline int resolve(const int* h, int a) {
  for (;;) {
    int kind = h[a];
    if (kind != 3 && kind != 8) /* Ind, Idn */
      return a;
    a = h[a + 1];
  }
}

_Noreturn static void stop(const char* what) {
  fprintf(stderr, "Error: %s in the translated code\n", what);
  exit(1);
}

static void run(void) {
  static void* entry[66];
  entry[3] = &&at3, entry[5] = &&at5, entry[10] = &&at10, entry[34] = &&at34;
  entry[39] = &&at39, entry[44] = &&at44, entry[49] = &&at49, entry[60] = &&at60;
  long sp = nextStack, bottom = stackBottom, at = 0;
  int *h = heap, hp = nextHeap, limit = heapSize, *s = stack;
#define SAVE() (nextStack = (int)sp, stackBottom = (int)bottom, nextHeap = hp, pc = (int)at)
#define LOAD() (sp = nextStack, bottom = stackBottom, h = heap, hp = nextHeap, limit = heapSize)
#define RESERVE(cells) if ((cells) > limit - hp) { SAVE(); gc(cells); LOAD(); }
#define NEED(n) if ((n) > sp - bottom) stop("stack underflow")
#define ROOM(k) if (sp > maxStackSize - (k)) stop("stack overflow")
#define I_PUSHINT(v) ROOM(1); RESERVE(2); h[hp] = 1; h[hp + 1] = (v); s[sp++] = hp; hp += 2;
#define I_PUSH(k) NEED((k) + 1); ROOM(1); s[sp] = s[sp - 1 - (k)]; ++sp;
#define I_PUSHGLOBAL(g) ROOM(1); s[sp++] = (g);
#define I_MKAP()                                                                                   \
  NEED(2); RESERVE(3); h[hp] = 4; h[hp + 1] = resolve(h, s[sp - 1]);                              \
  h[hp + 2] = resolve(h, s[sp - 2]); s[sp - 2] = hp; --sp; hp += 3;
#define I_EVAL(p)                                                                                  \
  {                                                                                                \
    NEED(1); int a = resolve(h, s[--sp]); ROOM(3);                                                 \
    if (h[a] != 4 && h[a] != 6) { s[sp++] = a; }                                                   \
    else { s[sp] = (p); s[sp + 1] = (int)bottom; sp += 2; bottom = sp; s[sp++] = a; goto unwind; } \
  }
#define I_NUM(e)                                                                                   \
  { NEED(2); RESERVE(2); int x = h[resolve(h, s[sp - 1]) + 1], y = h[resolve(h, s[sp - 2]) + 1];  \
    h[hp] = 1; h[hp + 1] = (int)(e); s[sp - 2] = hp; --sp; hp += 2; }
#define I_BOOL(c)                                                                                  \
  { NEED(2); RESERVE(3); int x = h[resolve(h, s[sp - 1]) + 1], y = h[resolve(h, s[sp - 2]) + 1];  \
    h[hp] = 5; h[hp + 1] = (c) ? 0 : 1; h[hp + 2] = 0; s[sp - 2] = hp; --sp; hp += 3; }
  /* 0: main's prologue */
  I_PUSHGLOBAL(3); I_EVAL(2);
at3: SAVE(); print(); return;
at5: /* nfib n */
  I_PUSHINT(2); I_PUSH(1); I_EVAL(9);
at10: I_BOOL(x < y);
  { NEED(1); int tag = h[resolve(h, s[sp - 1]) + 1];
    if (tag == 1) goto at25;
    if (tag != 0) stop("unmatched pattern"); }
  /* 17: True */ NEED(1); --sp;
  I_PUSHINT(1); NEED(1); goto at55;
at25: /* False */ NEED(1); --sp;
  I_PUSHINT(1); I_PUSHINT(2); I_PUSH(2); I_EVAL(33);
at34: I_NUM((unsigned)x - (unsigned)y); I_PUSHGLOBAL(0); I_MKAP(); I_EVAL(38);
at39: I_PUSHINT(1); I_PUSH(3); I_EVAL(43);
at44: I_NUM((unsigned)x - (unsigned)y); I_PUSHGLOBAL(0); I_MKAP(); I_EVAL(48);
at49: I_NUM((unsigned)x + (unsigned)y); I_NUM((unsigned)x + (unsigned)y); NEED(1);
at55: /* UPDATE 1, POP 1, UNWIND */
  { NEED(3); int r = resolve(h, s[--sp]), node = s[sp - 2];
    h[node + 1] = r; h[node] = 8; h[node + 2] = 3; }
  NEED(1); sp -= 1; goto unwind;
at60: /* main = nfib 32 */
  I_PUSHINT(32); I_PUSHGLOBAL(0); I_MKAP(); goto unwind;
unwind:
  for (;;) {
    if (sp <= bottom) stop("stack underflow");
    int a = resolve(h, s[--sp]);
    if (h[a] == 4) { ROOM(2); s[sp] = a; s[sp + 1] = h[a + 1]; sp += 2; continue; }
    if (h[a] == 6 && h[a + 1] <= sp - bottom) {
      int arity = h[a + 1];
      for (int k = 1; k <= arity; ++k)
        s[sp - k + 1] = h[s[sp - k] + 2];
      if (arity > 0)
        ++sp;
      at = h[a + 2];
      goto* entry[at];
    }
    if (bottom < 2) stop("nothing to return to");
    sp = bottom - 2; at = s[sp] + 1; bottom = s[sp + 1]; s[sp++] = a;
    goto* entry[at];
  }
}

int main(int argc, char** argv) {
  progArgsV = argv;
  progArgsC = argc;
  initGM();
  init();
  run();
  return 0;
}
