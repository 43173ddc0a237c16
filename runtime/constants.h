/* Opcode numbers of the G-machine's instruction set. Plain C: every generated module includes it.
   instructions.h is the table of the instructions (their words and their effect on the stack); it
   checks at compile time that each macro here expands to the number the table gives it. */
#ifndef ZELK_CONSTANTS_H
#define ZELK_CONSTANTS_H

#define NOP 0
#define POP 1
#define END 2
#define JUMP 3
#define PUSH 4
#define UNWIND 5
#define EVAL 6
#define PRINT 7
#define PRINTSTRING 8
#define OUTPUT 9
#define MKAP 11
#define JAVACALL 12
#define PUSHGLOBAL 13
#define PUSHINT 14
#define PUSHCHAR 15
#define SLIDE 16
#define UPDATE 17
#define PACK 18
#define CASEJUMP 19
#define SPLIT 20
#define ADD 21
#define SUB 22
#define MULT 23
#define DIV 24
#define LE 25
#define GE 26
#define LT 27
#define GT 28
#define EQ 29
#define STATICJAVACALL 30
#define GETRUNTIME 31
#define CCALL 32

#endif
