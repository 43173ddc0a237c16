// The recorder of a recording build of the runtime (compiled with ZELK_RECORD, linked only by
// `zelk trace`): it writes the machine's state at every instruction as a stream of deltas, the
// collections and the program's output to the file named by $ZELK_RECORD_LOG. The default
// runtime neither compiles nor calls any of it.
//
// The log is a sequence of records of 32-bit little-endian words; every record starts with its
// kind. A step is the state right before one instruction executes; step numbers count every
// instruction the interpreter dispatches, from 0.
//   Code      kind, words, the heap's first size, the code array's first `words` words
//             ($ZELK_RECORD_CODE_WORDS)
//   Snapshot  kind, step, pc, bottom, sp, stack[0..sp), hp, heap[0..hp)
//             the whole state at the window's first step (and at the end, after Final)
//   Step      kind, pc, bottom, sp, from, stack[from..sp), new cells n, heap[hp..hp+n),
//             changed nodes m, m times (index, cells c, heap[index..index+c))
//             what the previous instruction did to the state; hp is where the last record
//             left the heap's free cell
//   Collect   kind, step, old heap cells, request, new size, live cells, detailed, and if
//             detailed: pairs p, p times (old index, new index), the new heap [0..live), sp,
//             stack[0..sp) (every index moved)
//   Output    kind, step, stream (1 stdout, 2 stderr, 3 a file written, 4 a file appended),
//             bytes b, b bytes padded to a word; for a file, the path first (bytes, padded)
//   Final     kind, total steps, recorded from, recorded count, end recorded (0 or 1: the
//             window held the state after the last instruction, a last Step), the last pc
// Steps outside the window [$ZELK_RECORD_FROM, + $ZELK_RECORD_STEPS) are counted only; output
// and collections are recorded throughout.
#pragma once

namespace zelk::gm {

enum RecordKind : int {
  recordCode = 1,
  recordSnapshot = 2,
  recordStepKind = 3,
  recordCollect = 4,
  recordOutput = 5,
  recordFinal = 6,
};

enum RecordStream : int { streamStdout = 1, streamStderr = 2, streamFileWrite = 3, streamFileAppend = 4 };

// Starts recording into the log at path: the steps [from, from + steps) in detail, and the code
// array's first codeWords words. A module's recorder starts so before its main, from
// $ZELK_RECORD_LOG, $ZELK_RECORD_FROM, $ZELK_RECORD_STEPS and $ZELK_RECORD_CODE_WORDS; a host that
// loads a program itself calls it once the code is in place, before the first heap is made. The
// log is finished at exit; a second start does nothing.
void startRecording(const char* path, long long from, long long steps, long long codeWords);

// Writes the final record and closes the log; nothing before a start or after a finish.
void finishRecording();

// Before the instruction at pc executes (the globals hold the machine's state).
void recordStep();

// At the start of a collection (the heap is well formed), and after its scan, with the old
// array still holding the forwarding cells.
void recordCollectionStart(int cells);
void recordCollectionEnd(const int* oldHeap);

// A file written or appended to by the program's C functions.
void recordFile(const char* path, const char* text, bool append);

} // namespace zelk::gm
