/* Showing a whole value, and the two hooks through which a program's build can change how it
   prints and reports. Plain C. The default build sets neither hook: its executables print and
   report as always. */
#ifndef ZELK_SHOW_H
#define ZELK_SHOW_H

#ifdef __cplusplus
extern "C" {
#endif

/* Null by default: PRINT then prints the machine's one-line form. Set, PRINT calls it instead,
   with the value on top of the stack (the hook pops it). */
extern void (*printHook)(void);
/* Zero by default. Nonzero: a collection writes no report line (its error messages stay). */
extern int quietCollections;

/* The names of the globals, global k (heap index 3k) first at k; used for the partial
   applications that showValue prints. Null: they are named by number. */
extern const char* const* showGlobalNames;
extern int showGlobalCount;
/* How far showValue goes: the values printed (characters of a string included) and the
   characters written. Past either it writes "..." and stops. */
extern long showElementBound;
extern long showCharBound;
/* What the caller knows of the value's type: 1 a string (an empty one prints as ""), 2 a list
   of strings; 0 neither. Inside a list whose elements are strings, an empty one prints as ""
   once an element before it has shown that they are. */
extern int showTopIsString;
/* 1: the caller knows the value is a constant of no fields that textPrint evaluates and does
   not print (the prelude's Unit, what its writes give); 0 otherwise. */
extern int showTopIsUnit;

/* Pops the top entry and prints its whole value in source syntax on standard output, forcing
   its fields from left to right as it goes: 42, 'a', "text", [1, 2], (1, 'a'), True,
   Node Leaf 3 (Node Leaf 4 Leaf), <function f, 1 of 2 arguments>. Returns the characters
   written. */
long showValue(void);
/* showValue, then a newline, flushed: a printHook. */
void showPrint(void);
/* A printHook for values that are text: a list whose first element is a character (or, with
   showTopIsString 1, any list) is written as its characters, each a byte, as far as it goes,
   and a newline unless it ends with one (an empty text: a newline); any other value as
   showPrint writes it; with showTopIsUnit 1, a constructor of no fields not at all. Flushed. */
void textPrint(void);

#ifdef __cplusplus
}
#endif

#endif
