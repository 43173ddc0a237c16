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
/* The byte at position n (from 0) of standard input, or -1 past its end. The input read so far
   is kept, so asking again for the same position gives the same byte: a lazy string of the
   input may be evaluated more than once. Reads only as far as n; flushes standard output
   first. */
int cgetCharAt(int n);
/* The same byte as a string of one character (a character to the program, not a number), or
   the empty string past the end (and at a NUL byte). The string lives until the next call. */
char* cinputAt(int n);

#ifdef __cplusplus
}
#endif

#endif
