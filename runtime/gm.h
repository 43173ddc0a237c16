/* The G-machine: node heap, stack and dump, interpreter, unwinding, printing, collector and
   diagnostics. Plain C interface: generated modules, the host interface and tests include it. */
#ifndef ZELK_GM_H
#define ZELK_GM_H

#ifdef __cplusplus
extern "C" {
#endif

/* A C string as Zelk's C functions see it. */
typedef char* string;

/* Heap: an array of 32-bit cells; a node is a run of cells whose first cell is its kind. */
extern int* heap;
extern int heapSize;  /* capacity in cells */
extern int nextHeap;  /* first free cell = cells in use */
extern int lastUsed;  /* cells in use right after the last collection */

/* Stack and dump: one array; every inner frame is preceded by the saved pc and stackBottom.
   It holds defaultStackSize entries unless the program's build asks for more before main runs
   (setStackSize). */
#define defaultStackSize 100000
#define maxStackSize stackCapacity
extern int* stack;
extern int stackCapacity;
/* Replaces the empty stack by one of entries entries (at least 1); 0 if it cannot be had. */
int setStackSize(int entries);
extern int nextStack;   /* first free entry */
extern int stackBottom; /* first entry of the current frame */

extern int pc;               /* index into code; negative stops the interpreter loop */
extern int* numberOfGlobals; /* points at the module's global count */
extern int progArgsC;        /* the command line, for GETRUNTIME */
extern char** progArgsV;

/* Supplied by the module. */
extern int code[];
extern char* constructors[];

/* C wrappers of the module, indexed by the CCALL operand; the module's build registers them.
   NULL (no C functions) until then. */
typedef void (*CWrapper)(void);
extern CWrapper* cWrappers;
extern int cWrapperCount;

/* Heap. */
void initGM(void);
void checkHeapBounds(int cells, const char* name);
void check(int cells);
int nnum(int value);
int nchr(int character);
int nind(int target);
int nidn(int target, int size);
int napp(int function, int argument);
int ncon(int tag, int count, const int* fields);
int nglb(int arity, int codeAddress);
int getAddress(int index);
int getSize(int index);

/* Stack and dump. */
void push(int value);
int pop(void);
void popn(int n);
int peek(int k);
int stackSize(void);
void dump(void);
void restore(void);

/* Interpreter, unwinding, evaluation, printing. */
void eval(void);
void step(void);
void unwind(void);
void whnf(void);
void print(void);

/* Collector. */
void gc(int cells);

/* Diagnostics (standard output). */
void showStack(void);
int printNode(int index);
void showHeap(void);
/* Writes the instruction at code[address], name and operands, without a newline; returns its
   length in words. */
int printInstruction(int address);

#ifdef __cplusplus
}
#endif

#endif
