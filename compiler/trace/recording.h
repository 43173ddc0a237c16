// A recording as `zelk trace` reads it back from the recorder's log (the records are described
// in runtime/record.h): the steps of the window, the collections, the output, and whether
// replaying the deltas from the first snapshot arrives at the state the recorder saw last.
#pragma once

#include <string>
#include <vector>

namespace zelk::trace {

struct StepState {
  int pc = 0;
  int bottom = 0;
  int sp = 0;
};

struct Collection {
  long long step = 0; // the step whose instruction collected
  int oldCells = 0, request = 0, newSize = 0, live = 0;
  bool detailed = false; // within the window: survivors and the new heap recorded
  int survivors = 0;
};

struct Output {
  long long step = 0; // the step whose instruction wrote it (-1: before the first)
  int stream = 0;     // 1 stdout, 2 stderr, 3 file written, 4 file appended
  std::string path;   // for a file
  std::string text;
};

struct Recording {
  std::vector<int> code;
  int firstHeapSize = 0;
  long long firstStep = 0;       // the step number of steps[0]
  std::vector<StepState> steps;  // every recorded step, the end state included if recorded
  std::vector<Collection> collections;
  std::vector<Output> outputs;
  bool finished = false;   // the log ends with its final record
  long long totalSteps = 0; // instructions the run executed (+1 for a recorded end state)
  bool endRecorded = false; // the window reached the end of the run
  bool replayed = false;    // replaying the deltas gave the recorder's final state
  std::string error;        // a malformed log: what is wrong
};

// Reads a log; a log cut short (a run killed by a signal) keeps what it holds, unfinished.
Recording readRecording(const std::string& bytes);

} // namespace zelk::trace
