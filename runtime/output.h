/* The runtime's one way out: every byte it writes to standard output or standard error goes
   through gmWrite, to the stdio streams unless a host or the recorder installs a hook. Plain C. */
#ifndef ZELK_OUTPUT_H
#define ZELK_OUTPUT_H

#include <stdarg.h>
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

enum { gmStdout = 1, gmStderr = 2 };

/* Receives what the runtime writes to stream (gmStdout or gmStderr). NULL: stdout and stderr. */
typedef void (*OutputHook)(int stream, const char* text, size_t length);
extern OutputHook outputHook;

void gmWrite(int stream, const char* text, size_t length);
void gmPuts(int stream, const char* text); /* without a newline of its own */
void gmPrintf(int stream, const char* format, ...) __attribute__((format(printf, 2, 3)));
void gmVprintf(int stream, const char* format, va_list arguments);

/* Writes text to the stdio stream of stream (what a hook passes output on with). */
void gmWriteStdio(int stream, const char* text, size_t length);

#ifdef __cplusplus
}
#endif

#endif
