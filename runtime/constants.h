/* Opcode numbers of the G-machine's instruction set. Plain C: every generated module includes it.
   Each line gives the instruction's words and its effect on the stack (top on the right). */
#ifndef ZELK_CONSTANTS_H
#define ZELK_CONSTANTS_H

#define NOP 0             /* 1 word: nothing */
#define POP 1             /* 2 words, n: drops the top n entries */
#define END 2             /* 1 word: stops the interpreter loop */
#define JUMP 3            /* 2 words, offset: pc = this address + offset */
#define PUSH 4            /* 2 words, k: ... e_k ... e_0 -> ... e_0 e_k */
#define UNWIND 5          /* 1 word: unwinds the graph on top */
#define EVAL 6            /* 1 word: x -> whnf(x), in a new frame */
#define PRINT 7           /* 1 word: x -> (prints x) */
#define PRINTSTRING 8     /* reserved */
#define OUTPUT 9          /* reserved */
#define MKAP 11           /* 1 word: a f -> App(f, a) */
#define JAVACALL 12       /* reserved */
#define PUSHGLOBAL 13     /* 2 words, heap index of a global: -> g */
#define PUSHINT 14        /* 2 words, value: -> Num */
#define PUSHCHAR 15       /* 2 words, code: -> Chr (low 8 bits, sign-extended) */
#define SLIDE 16          /* 2 words, n: e_n ... e_1 t -> t */
#define UPDATE 17         /* 2 words, n: root ... r -> root ... (entry n overwritten by Ind/Idn to r) */
#define PACK 18           /* 3 words, tag, n: f_(n-1) ... f_0 -> Con(tag, f_0 ... f_(n-1)) */
#define CASEJUMP 19       /* 2 + 2m words, m, then m (tag, offset) pairs: x -> x, jumps on x's tag */
#define SPLIT 20          /* 2 words, n: Con -> f_(n-1) ... f_0 */
#define ADD 21            /* 1 word: y x -> Num(x + y) */
#define SUB 22            /* 1 word: y x -> Num(x - y) */
#define MULT 23           /* 1 word: y x -> Num(x * y) */
#define DIV 24            /* 1 word: y x -> Num(x / y) */
#define LE 25             /* 1 word: y x -> Bool(x <= y) */
#define GE 26             /* 1 word: y x -> Bool(x >= y) */
#define LT 27             /* 1 word: y x -> Bool(x < y) */
#define GT 28             /* 1 word: y x -> Bool(x > y) */
#define EQ 29             /* 1 word: y x -> Bool(x == y) */
#define STATICJAVACALL 30 /* reserved */
#define GETRUNTIME 31     /* 1 word: -> the list of the program's arguments */
#define CCALL 32          /* 2 words, wrapper: calls the C wrapper, which pops arguments and pushes a result */

#endif
