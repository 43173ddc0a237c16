// The standard-stream services. They write through stdio's stdout and stderr, the streams the
// runtime prints its result and the collector its report to, so every piece of output keeps the
// order in which evaluation reached it, whatever standard output is (a terminal, a pipe, a
// file, a file opened for appending).
#include "textIO.h"
#include "output.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

int writeText(FILE* stream, const char* name, const char* text) {
  size_t length = strlen(text);
  if (outputHook) {
    outputHook(stream == stderr ? gmStderr : gmStdout, text, length);
    fflush(stream);
    return 0;
  }
  errno = 0;
  bool written = fwrite(text, 1, length, stream) == length;
  if (written && fflush(stream) == 0) return 0;
  int error = errno;
  if (stream != stderr) {
    fprintf(stderr, "Error: cannot write to %s: %s\n", name,
            error != 0 ? strerror(error) : "input/output error");
    fflush(stderr);
  }
  exit(1);
}

} // namespace

int cputStr(char* text) { return writeText(stdout, "standard output", text); }

int cputErr(char* text) { return writeText(stderr, "standard error", text); }

int cgetChar(int) {
  fflush(stdout);
  errno = 0;
  int c = getchar();
  if (c != EOF) return c;
  if (ferror(stdin)) {
    fprintf(stderr, "Error: cannot read standard input: %s\n",
            errno != 0 ? strerror(errno) : "input/output error");
    fflush(stderr);
    exit(1);
  }
  return -1;
}
