/* Text on the standard streams: write a string to standard output or standard error as it is,
   and read standard input one byte at a time. Like the file services, generated modules call
   these through old-style declarations (one argument more than declared). */
#ifndef ZELK_TEXTIO_H
#define ZELK_TEXTIO_H

#ifdef __cplusplus
extern "C" {
#endif

/* Writes the bytes of text up to its NUL to standard output (cputStr) or standard error
   (cputErr), through the same stream as the runtime's own printing, and flushes it. Returns 0,
   so that `case (cputStr s) = 0 of ...` writes before it goes on. */
int cputStr(char* text);
int cputErr(char* text);
/* The next byte of standard input (0 to 255), or -1 at its end. Standard output is flushed
   first, so a prompt written before it shows. The argument is ignored. */
int cgetChar(int ignored);

#ifdef __cplusplus
}
#endif

#endif
