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

namespace {

unsigned char* input = nullptr; // the bytes of standard input read so far
long inputLength = 0, inputCapacity = 0;
bool inputEnded = false;

} // namespace

int cgetCharAt(int n) {
  if (n < 0)
    return -1;
  if (n >= inputLength && !inputEnded)
    fflush(stdout);
  while (n >= inputLength && !inputEnded) {
    int c = cgetChar(0);
    if (c < 0) {
      inputEnded = true;
      break;
    }
    if (inputLength == inputCapacity) {
      long larger = inputCapacity ? 2 * inputCapacity : 4096;
      void* grown = realloc(input, static_cast<size_t>(larger));
      if (!grown) {
        fputs("Error: out of memory for standard input\n", stderr);
        fflush(stderr);
        exit(1);
      }
      input = static_cast<unsigned char*>(grown);
      inputCapacity = larger;
    }
    input[inputLength++] = static_cast<unsigned char>(c);
  }
  return n < inputLength ? input[n] : -1;
}

char* cinputAt(int n) {
  static char one[2];
  int c = cgetCharAt(n);
  one[0] = c < 0 ? '\0' : static_cast<char>(c);
  one[1] = '\0';
  return one;
}
