// The host services: whole-file read, write and append, abort and trace. Plain C library only:
// nothing here refers to the interpreter, so the compiler links these services from the runtime
// library without a module.
//
// Every file is opened and closed within one call. A file that cannot be opened, read, written or
// closed ends the process with a message that names it, on standard error, exit status 1:
//   Error: cannot read file "notes.txt": No such file or directory
// Writing or appending to "/dev/stdout" or "/dev/stderr" goes through the process's own streams,
// after what the program has printed there so far. A file that is rewritten whole gets its new
// content beside it first, so that a write that fails leaves the old content as it was.
#include "fileIO.h"
#include "output.h"
#ifdef ZELK_RECORD
#include "record.h"
#endif

#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// "Error: cannot <action> file "<path>": <reason>", then exit status 1. reason may be null
// when errno says nothing useful.
[[noreturn]] void fileFailure(const char* action, const char* path, const char* reason) {
  gmPrintf(gmStderr, "Error: cannot %s file \"%s\": %s\n", action, path, reason);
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

// Writes text up to its NUL, then closes the file (or, for one of the process's own streams,
// flushes it); a failed write, close or flush (a full disk, a device that refuses data) is
// reported like a failed open.
void writeAll(FILE* file, const char* path, const char* text, const char* action, bool closeAfter) {
  errno = 0;
  size_t length = strlen(text);
  bool written = fwrite(text, 1, length, file) == length;
  int writeError = errno;
  errno = 0;
  bool finished = (closeAfter ? fclose(file) : fflush(file)) == 0;
  if (!written) fileFailureErrno(action, path, writeError);
  if (!finished) fileFailureErrno(action, path, errno);
}

// The process's own stream for "/dev/stdout" and "/dev/stderr", else null. Opening those names
// would give a second description of the same file: a write through it would start at the
// file's beginning (overwriting, or with "w" truncating, what the streams wrote) and could come
// before what the stream still buffers.
FILE* processStream(const char* path) {
  if (strcmp(path, "/dev/stdout") == 0) return stdout;
  if (strcmp(path, "/dev/stderr") == 0) return stderr;
  return nullptr;
}


// Writes text into a new file beside the regular file target and renames it over target, with
// target's mode and owner. False, with nothing changed, where that cannot be done (a directory
// the program may not write into, a file of another owner, a file with other links); then the
// caller writes in place. A failed write of the new file ends the process with the message of a
// failed write, and target keeps its content.
bool replaceWhole(const char* path, const char* target, const struct stat& info, const char* text) {
  // A file the program may not write stays refused, as an open for writing refuses it.
  if (info.st_nlink != 1 || faccessat(AT_FDCWD, target, W_OK, AT_EACCESS) != 0) return false;
  // target is absolute (from realpath): "<directory>/.<name>.zelk-XXXXXX" beside it.
  const char* slash = strrchr(target, '/');
  if (!slash) return false;
  char temporary[PATH_MAX + 32];
  int made = snprintf(temporary, sizeof temporary, "%.*s/.%s.zelk-XXXXXX",
                      static_cast<int>(slash - target), target, slash + 1);
  if (made < 0 || static_cast<size_t>(made) >= sizeof temporary) return false;
  int fd = mkostemp(temporary, O_CLOEXEC);
  if (fd < 0) return false;
  if ((info.st_uid != geteuid() || info.st_gid != getegid()) &&
      fchown(fd, info.st_uid, info.st_gid) != 0) {
    close(fd);
    unlink(temporary);
    return false;
  }
  if (fchmod(fd, info.st_mode & 07777) != 0) {
    close(fd);
    unlink(temporary);
    return false;
  }
  FILE* file = fdopen(fd, "wb");
  if (!file) {
    close(fd);
    unlink(temporary);
    return false;
  }
  errno = 0;
  size_t length = strlen(text);
  bool written = fwrite(text, 1, length, file) == length;
  int error = errno;
  if (written) {
    errno = 0;
    written = fflush(file) == 0;
    error = errno;
  }
  errno = 0;
  bool closed = fclose(file) == 0;
  if (written && !closed) error = errno;
  if (!written || !closed) {
    unlink(temporary);
    fileFailureErrno("write", path, error);
  }
  if (rename(temporary, target) != 0) {
    unlink(temporary);
    return false;
  }
  return true;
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

// Reads an open file that is not a regular file to its end in one pass and closes it.
char* readInOnePass(FILE* file, const char* path) {
  long pages = sysconf(_SC_PHYS_PAGES), pageSize = sysconf(_SC_PAGESIZE);
  const size_t physical = pages > 0 && pageSize > 0
                              ? static_cast<size_t>(pages) * static_cast<size_t>(pageSize)
                              : SIZE_MAX;
  size_t count = 0, capacity = 4096;
  char* content = static_cast<char*>(malloc(capacity));
  if (!content) fileFailure("read", path, "out of memory");
  for (;;) {
    errno = 0;
    count += fread(content + count, 1, capacity - 1 - count, file);
    if (ferror(file)) {
      int error = errno;
      fclose(file);
      fileFailureErrno("read", path, error);
    }
    if (feof(file)) break;
    if (count + 1 < capacity) continue;
    char* larger = capacity <= physical / 4
                       ? static_cast<char*>(realloc(content, capacity * 2))
                       : nullptr;
    if (!larger) {
      fclose(file);
      fileFailure("read", path, "out of memory");
    }
    content = larger;
    capacity *= 2;
  }
  fclose(file);
  content[count] = '\0';
  return content;
}

} // namespace

extern "C" {

// A regular file is read in two passes: the first counts its characters, the second reads
// exactly that many into an array of count + 1 bytes. A file that changes between the passes (it
// ends early on the second, or has more to give after count characters) is reported as changed
// rather than returned half old, half new: the caller would otherwise see a text that never
// existed. Anything else (a pipe, a terminal, a device such as /dev/stdin or /dev/zero) gives
// its content only once, so it is read in one pass into a buffer that doubles as it fills;
// one that never ends stops with "out of memory" once the buffer would pass half the machine's
// physical memory or cannot grow.
char* creadF(char* path) {
  FILE* file = openOrFail(path, "rb", "read");
  struct stat info;
  if (fstat(fileno(file), &info) != 0 || !S_ISREG(info.st_mode)) return readInOnePass(file, path);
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
  // An existing regular file (through any symbolic links) is replaced whole; anything else (a
  // new file, a device, a pipe) is written in place.
  struct stat info;
  char target[PATH_MAX];
  if (FILE* stream = processStream(path)) {
    writeAll(stream, path, text, "write", false);
  } else if (!(stat(path, &info) == 0 && S_ISREG(info.st_mode) && realpath(path, target) &&
               replaceWhole(path, target, info, text))) {
    writeAll(openOrFail(path, "wb", "write"), path, text, "write", true);
  }
#ifdef ZELK_RECORD
  zelk::gm::recordFile(path, text, false);
#endif
  return path;
}

char* cappendF(char* path, char* text) {
  if (FILE* stream = processStream(path))
    writeAll(stream, path, text, "append to", false);
  else
    writeAll(openOrFail(path, "ab", "append to"), path, text, "append to", true);
#ifdef ZELK_RECORD
  zelk::gm::recordFile(path, text, true);
#endif
  return path;
}

char* cabort(char* message) {
  gmPrintf(gmStderr, "Error: %s\n", message);
  fflush(stderr);
  exit(1);
}

int traceThis(char* message) {
  gmPrintf(gmStderr, "Trace: %s\n", message);
  fflush(stderr);
  return 0;
}

} // extern "C"
