// The host services: whole-file read, write and append, abort and trace. Plain C library only:
// nothing here refers to the interpreter, so the compiler links these services from the runtime
// library without a module.
//
// Every file is opened and closed within one call. A file that cannot be opened, read, written or
// closed ends the process with a message that names it, on standard error, exit status 1:
//   Error: cannot read file "notes.txt": No such file or directory
#include "fileIO.h"
#ifdef ZELK_RECORD
#include "record.h"
#endif

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

// "Error: cannot <action> file "<path>": <reason>", then exit status 1. reason may be null
// when errno says nothing useful.
[[noreturn]] void fileFailure(const char* action, const char* path, const char* reason) {
  fprintf(stderr, "Error: cannot %s file \"%s\": %s\n", action, path, reason);
  fflush(stderr);
  exit(1);
}

[[noreturn]] void fileFailureErrno(const char* action, const char* path, int error) {
  fileFailure(action, path, error != 0 ? strerror(error) : "input/output error");
}

FILE* openOrFail(const char* path, const char* mode, const char* action) {
  errno = 0;
  FILE* file = fopen(path, mode);
  if (!file) fileFailureErrno(action, path, errno);
  return file;
}

// Writes text up to its NUL and closes the file; a failed write or close (a full disk, a
// device that refuses data) is reported like a failed open.
void writeAllAndClose(FILE* file, const char* path, const char* text, const char* action) {
  errno = 0;
  size_t length = strlen(text);
  bool written = fwrite(text, 1, length, file) == length;
  int writeError = errno;
  errno = 0;
  bool closed = fclose(file) == 0;
  if (!written) fileFailureErrno(action, path, writeError);
  if (!closed) fileFailureErrno(action, path, errno);
}

// Counts the characters of an open file up to its end; a read error is fatal.
size_t countCharacters(FILE* file, const char* path) {
  size_t count = 0;
  errno = 0;
  while (getc(file) != EOF) ++count;
  if (ferror(file)) {
    int error = errno;
    fclose(file);
    fileFailureErrno("read", path, error);
  }
  return count;
}

} // namespace

extern "C" {

// Reads the file in two passes: the first counts its characters, the second reads exactly that
// many into an array of count + 1 bytes. A file that changes between the passes (it ends early
// on the second, or has more to give after count characters) is reported as changed rather than
// returned half old, half new: the caller would otherwise see a text that never existed.
char* creadF(char* path) {
  FILE* file = openOrFail(path, "rb", "read");
  size_t count = countCharacters(file, path);
  fclose(file);

  char* content = static_cast<char*>(malloc(count + 1));
  if (!content) fileFailure("read", path, "out of memory");
  file = openOrFail(path, "rb", "read");
  errno = 0;
  size_t got = fread(content, 1, count, file);
  bool failed = ferror(file) != 0;
  int error = errno;
  bool longer = !failed && got == count && getc(file) != EOF;
  failed = failed || ferror(file) != 0;
  fclose(file);
  if (failed) fileFailureErrno("read", path, error);
  if (got != count || longer) fileFailure("read", path, "the file changed while it was read");
  content[count] = '\0';
  return content;
}

char* cwriteF(char* path, char* text) {
  writeAllAndClose(openOrFail(path, "wb", "write"), path, text, "write");
#ifdef ZELK_RECORD
  zelk::gm::recordFile(path, text, false);
#endif
  return path;
}

char* cappendF(char* path, char* text) {
  writeAllAndClose(openOrFail(path, "ab", "append to"), path, text, "append to");
#ifdef ZELK_RECORD
  zelk::gm::recordFile(path, text, true);
#endif
  return path;
}

char* cabort(char* message) {
  fprintf(stderr, "Error: %s\n", message);
  fflush(stderr);
  exit(1);
}

int traceThis(char* message) {
  fprintf(stderr, "Trace: %s\n", message);
  fflush(stderr);
  return 0;
}

} // extern "C"
