// The recorder of the recording build (see record.h for the log's records). It keeps a copy of
// the stack as last recorded and where the heap's free cell was, so that each step writes only
// what changed: the stack from the lowest entry that differs (an instruction touches only its
// own frame and, returning, the top of the enclosing one), the cells allocated since, and the
// node an UPDATE overwrote. A collection moves everything: it writes the new heap and stack
// whole, with the old and new index of every node that survived.
//
// Output: the runtime's output hook notes what is written, and at which step, and passes it on
// unchanged to the stdio streams (with their own buffering), so that the program writes exactly
// the bytes it writes in a default build. With glibc, standard output and standard error are also
// replaced by unbuffered streams that do the same, for what C functions of the user's own write
// with stdio.
#ifdef ZELK_RECORD

#include "record.h"

#include "constants.h"
#include "gm_internal.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

using namespace zelk::gm;

namespace {

struct Recorder {
  int log = -1;          // the log's file descriptor
  int* buffer = nullptr; // words waiting to be written
  std::size_t used = 0;
  std::size_t capacity = 0;

  long long steps = 0; // instructions dispatched so far
  long long from = 0;  // the window of detailed steps
  long long count = 100000;
  long long current = -1; // the step whose instruction is executing
  int lastPc = -1;

  int mirror[defaultStackSize]; // the stack as last recorded (zelk trace sets no other size)
  int mirrorSp = 0;
  int mirrorBottom = 0;
  int lastHp = 0;          // the heap's free cell as last recorded
  int pendingUpdate = -1;  // the node the recorded UPDATE overwrites

  int* oldStarts = nullptr; // node starts of the heap being collected
  std::size_t oldStartCount = 0;
  bool detailedCollection = false;
  int collectionOldCells = 0;
  int collectionRequest = 0;
};

Recorder* recorder = nullptr;

// Writes words to the log with write(2), as the interrupt handler does.
void writeWords(const int* words, std::size_t count) {
  const char* data = reinterpret_cast<const char*>(words);
  std::size_t left = count * sizeof(int);
  while (left > 0) {
    ssize_t n = write(recorder->log, data, left);
    if (n <= 0)
      break;
    data += n;
    left -= static_cast<std::size_t>(n);
  }
}

// With SIGINT and SIGTERM blocked, so that the interrupt handler never writes the buffer again
// while it is being written.
void flushLog() {
  if (!recorder->used)
    return;
  sigset_t interrupts, old;
  sigemptyset(&interrupts);
  sigaddset(&interrupts, SIGINT);
  sigaddset(&interrupts, SIGTERM);
  sigprocmask(SIG_BLOCK, &interrupts, &old);
  writeWords(recorder->buffer, recorder->used);
  recorder->used = 0;
  sigprocmask(SIG_SETMASK, &old, nullptr);
}

void reserveWords(std::size_t words) {
  Recorder& r = *recorder;
  if (r.used + words <= r.capacity)
    return;
  flushLog();
  if (words <= r.capacity)
    return;
  std::size_t size = r.capacity ? r.capacity : 1 << 18;
  while (size < words)
    size *= 2;
  int* larger = static_cast<int*>(std::realloc(r.buffer, size * sizeof(int)));
  if (!larger)
    fatalStop(nullptr, "Error: the recorder cannot allocate %zu words\n", size);
  r.buffer = larger;
  r.capacity = size;
}

inline void word(int value) {
  recorder->buffer[recorder->used++] = value;
}

void words(const int* values, int n) {
  std::memcpy(recorder->buffer + recorder->used, values, static_cast<std::size_t>(n) * sizeof(int));
  recorder->used += static_cast<std::size_t>(n);
}

void bytes(const char* text, std::size_t length) {
  std::size_t padded = (length + 3) / 4;
  reserveWords(padded + 1);
  word(static_cast<int>(length));
  if (padded) {
    recorder->buffer[recorder->used + padded - 1] = 0;
    std::memcpy(recorder->buffer + recorder->used, text, length);
    recorder->used += padded;
  }
}

bool inWindow(long long step) {
  return step >= recorder->from && step < recorder->from + recorder->count;
}

void remember() {
  Recorder& r = *recorder;
  std::memcpy(r.mirror, stack, static_cast<std::size_t>(nextStack) * sizeof(int));
  r.mirrorSp = nextStack;
  r.mirrorBottom = stackBottom;
  r.lastHp = nextHeap;
}

void writeSnapshot(long long step) {
  reserveWords(static_cast<std::size_t>(nextStack) + static_cast<std::size_t>(nextHeap) + 8);
  word(recordSnapshot);
  word(static_cast<int>(step));
  word(pc);
  word(stackBottom);
  word(nextStack);
  words(stack, nextStack);
  word(nextHeap);
  words(heap, nextHeap);
  remember();
}

void writeDelta() {
  Recorder& r = *recorder;
  int low = (r.mirrorBottom < stackBottom ? r.mirrorBottom : stackBottom) - 2;
  if (low < 0)
    low = 0;
  int high = r.mirrorSp < nextStack ? r.mirrorSp : nextStack;
  int first = low;
  while (first < high && r.mirror[first] == stack[first])
    ++first;
  if (first > high)
    first = high;
  int fresh = nextHeap > r.lastHp ? nextHeap - r.lastHp : 0;
  // The node the previous instruction, an UPDATE, overwrote: its first 2 cells (an Ind) or 3
  // (an Idn); a node allocated since is among the new cells already.
  int update = r.pendingUpdate;
  int updateCells = update >= 0 && update < nextHeap && heap[update] == Ind ? 2 : 3;
  if (update >= r.lastHp || update + updateCells > nextHeap)
    update = -1;
  reserveWords(static_cast<std::size_t>(nextStack - first) + static_cast<std::size_t>(fresh) + 12);
  word(recordStepKind);
  word(pc);
  word(stackBottom);
  word(nextStack);
  word(first);
  words(stack + first, nextStack - first);
  word(fresh);
  words(heap + r.lastHp, fresh);
  if (update >= 0) {
    word(1);
    word(update);
    word(updateCells);
    words(heap + update, updateCells);
  } else {
    word(0);
  }
  std::memcpy(r.mirror + first, stack + first,
              static_cast<std::size_t>(nextStack - first) * sizeof(int));
  r.mirrorSp = nextStack;
  r.mirrorBottom = stackBottom;
  r.lastHp = nextHeap;
}

// The node an UPDATE at pc overwrites: entry depth below the value on top.
int updateTarget() {
  int depth = code[pc + 1];
  int at = nextStack - 2 - depth;
  if (depth < 0 || at < stackBottom || at >= nextStack)
    return -1;
  int node = stack[at];
  return node >= 0 && node < nextHeap ? node : -1;
}

void writeOutput(int stream, const char* path, const char* text, std::size_t length) {
  reserveWords(4);
  word(recordOutput);
  word(static_cast<int>(recorder->current));
  word(stream);
  if (path)
    bytes(path, std::strlen(path));
  bytes(text, length);
}

// What the program writes is noted and passed on, by the output hook and the replacement streams.
ssize_t passOn(FILE* original, int stream, const char* text, std::size_t length) {
  if (recorder && recorder->log >= 0)
    writeOutput(stream, nullptr, text, length);
  std::size_t written = std::fwrite(text, 1, length, original);
  return written == 0 && length > 0 ? -1 : static_cast<ssize_t>(written);
}

FILE* originalStdout = nullptr;
FILE* originalStderr = nullptr;

void notedOutput(int stream, const char* text, std::size_t length) {
  passOn(stream == gmStderr ? originalStderr : originalStdout,
         stream == gmStderr ? streamStderr : streamStdout, text, length);
}

#if defined(__GLIBC__)

ssize_t writeStdout(void*, const char* text, std::size_t length) {
  return passOn(originalStdout, streamStdout, text, length);
}

ssize_t writeStderr(void*, const char* text, std::size_t length) {
  return passOn(originalStderr, streamStderr, text, length);
}

FILE* noted(ssize_t (*write)(void*, const char*, std::size_t)) {
  cookie_io_functions_t functions{};
  functions.write = write;
  FILE* stream = fopencookie(nullptr, "w", functions);
  if (stream)
    std::setvbuf(stream, nullptr, _IONBF, 0);
  return stream;
}
#endif

long long numberFromEnvironment(const char* name, long long fallback) {
  const char* text = std::getenv(name);
  if (!text || !*text)
    return fallback;
  char* end = nullptr;
  long long value = std::strtoll(text, &end, 10);
  if (*end || value < 0)
    fatalStop(nullptr, "Error: %s must be a number of 0 or more, not \"%s\"\n", name, text);
  return value;
}

} // namespace

void zelk::gm::finishRecording() {
  if (!recorder)
    return;
  Recorder& r = *recorder;
  if (r.log < 0)
    return;
  // The state after the last instruction, when the window reaches the end of the run.
  bool last = r.steps > r.from && r.steps < r.from + r.count;
  if (last) {
    writeDelta();
    ++r.steps;
  }
  reserveWords(8);
  word(recordFinal);
  word(static_cast<int>(r.steps));
  word(static_cast<int>(r.from));
  word(static_cast<int>(r.count));
  word(last ? 1 : 0);
  word(r.lastPc);
  if (last)
    writeSnapshot(r.steps - 1);
  flushLog();
  close(r.log);
  r.log = -1;
}

namespace {

// An interrupted run (Ctrl-C on a program that does not end) keeps what was recorded: the
// buffered words go out with write(2), a record cut in the middle included (the reader stops
// there), and the signal then ends the program as it would have.
void interrupted(int signal) {
  if (recorder && recorder->log >= 0)
    writeWords(recorder->buffer, recorder->used);
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

void keepOnInterrupt(int signal) {
  struct sigaction old {};
  if (sigaction(signal, nullptr, &old) == 0 && old.sa_handler == SIG_DFL) {
    struct sigaction handler {};
    handler.sa_handler = interrupted;
    sigemptyset(&handler.sa_mask);
    sigaction(signal, &handler, nullptr);
  }
}

// The recorder of a program built as a module starts before its main, from the environment.
__attribute__((constructor)) void startFromEnvironment() {
  const char* path = std::getenv("ZELK_RECORD_LOG");
  if (!path || !*path)
    return;
  startRecording(path, numberFromEnvironment("ZELK_RECORD_FROM", 0),
                 numberFromEnvironment("ZELK_RECORD_STEPS", 100000),
                 numberFromEnvironment("ZELK_RECORD_CODE_WORDS", 0));
}

} // namespace

namespace zelk::gm {

void startRecording(const char* path, long long from, long long steps, long long codeWords) {
  if (recorder)
    return;
  recorder = static_cast<Recorder*>(std::calloc(1, sizeof(Recorder)));
  if (!recorder)
    fatalStop(nullptr, "Error: the recorder cannot allocate its state\n");
  recorder->log = -1;
  recorder->from = from;
  recorder->count = steps;
  recorder->current = -1;
  recorder->pendingUpdate = -1;
  recorder->log = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (recorder->log < 0)
    fatalStop(nullptr, "Error: cannot write the recording \"%s\"\n", path);
  reserveWords(static_cast<std::size_t>(codeWords) + 3);
  word(recordCode);
  word(static_cast<int>(codeWords));
  word(heapSize);
  words(code, static_cast<int>(codeWords));
  originalStdout = stdout;
  originalStderr = stderr;
  outputHook = notedOutput;
#if defined(__GLIBC__)
  FILE* out = noted(writeStdout);
  FILE* err = noted(writeStderr);
  if (out && err) {
    stdout = out;
    stderr = err;
  }
#endif
  std::atexit(finishRecording);
  keepOnInterrupt(SIGINT);
  keepOnInterrupt(SIGTERM);
}

void recordStep() {
  if (!recorder || recorder->log < 0)
    return;
  Recorder& r = *recorder;
  long long k = r.steps++;
  r.current = k;
  r.lastPc = pc;
  if (!inWindow(k))
    return;
  if (k == r.from)
    writeSnapshot(k);
  else
    writeDelta();
  r.pendingUpdate = pc >= 0 && code[pc] == UPDATE ? updateTarget() : -1;
}

void recordCollectionStart(int cells) {
  if (!recorder || recorder->log < 0)
    return;
  Recorder& r = *recorder;
  r.detailedCollection = r.current >= 0 && inWindow(r.current);
  // Written whole at the end: the collector reports on stderr in between.
  r.collectionOldCells = nextHeap;
  r.collectionRequest = cells;
  if (!r.detailedCollection)
    return;
  std::size_t n = 0;
  for (int i = 0; i < nextHeap; i += sizeOf(heap, i))
    ++n;
  std::free(r.oldStarts);
  r.oldStarts = static_cast<int*>(std::malloc((n ? n : 1) * sizeof(int)));
  if (!r.oldStarts)
    fatalStop(nullptr, "Error: the recorder cannot allocate %zu words\n", n);
  r.oldStartCount = 0;
  for (int i = 0; i < nextHeap; i += sizeOf(heap, i))
    r.oldStarts[r.oldStartCount++] = i;
}

void recordCollectionEnd(const int* oldHeap) {
  if (!recorder || recorder->log < 0)
    return;
  Recorder& r = *recorder;
  reserveWords(8);
  word(recordCollect);
  word(static_cast<int>(r.current));
  word(r.collectionOldCells);
  word(r.collectionRequest);
  word(heapSize);
  word(nextHeap);
  word(r.detailedCollection ? 1 : 0);
  if (!r.detailedCollection)
    return;
  std::size_t pairs = 0;
  for (std::size_t k = 0; k < r.oldStartCount; ++k)
    if (oldHeap[r.oldStarts[k]] == Fwd)
      ++pairs;
  reserveWords(2 * pairs + static_cast<std::size_t>(nextHeap) + static_cast<std::size_t>(nextStack) +
               4);
  word(static_cast<int>(pairs));
  for (std::size_t k = 0; k < r.oldStartCount; ++k) {
    int at = r.oldStarts[k];
    if (oldHeap[at] == Fwd) {
      word(at);
      word(oldHeap[at + 1]);
    }
  }
  words(heap, nextHeap);
  word(nextStack);
  words(stack, nextStack);
  remember();
  r.pendingUpdate = -1;
}

void recordFile(const char* path, const char* text, bool append) {
  if (!recorder || recorder->log < 0)
    return;
  writeOutput(append ? streamFileAppend : streamFileWrite, path, text, std::strlen(text));
}

} // namespace zelk::gm

#endif
