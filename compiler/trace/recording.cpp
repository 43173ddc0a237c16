// Reading the recorder's log, and replaying it the way the page does: the first snapshot, then
// each step's delta, and each detailed collection's new heap and stack. The replay's last state
// is compared with the snapshot the recorder writes at the end of the run.
#include "compiler/trace/recording.h"

#include "runtime/record.h"

#include <cstring>

namespace zelk::trace {
namespace {

// Decodes the log as a flat run of 4-byte words in the host's byte order. readRecording takes a
// record's kind word, then has Reader consume exactly that record's fields, since nothing else
// marks where the next record begins. The first snapshot fills a Machine, which steps and detailed
// collections then change in place, so records must be applied in log order. Reader's failure flag
// sticks: a read past the end yields zero or nothing, and the loop stops once the record in hand
// is done. The bytes must outlive the Reader, which holds only a reference.
class Reader {
public:
  explicit Reader(const std::string& bytes) : bytes_(bytes) {}
  bool atEnd() const { return at_ + 4 > bytes_.size(); }
  bool failed() const { return failed_; }
  int word() {
    if (atEnd()) {
      failed_ = true;
      return 0;
    }
    int value;
    std::memcpy(&value, bytes_.data() + at_, 4);
    at_ += 4;
    return value;
  }
  // n words into out (appended); a count past the end fails.
  void words(int n, std::vector<int>& out) {
    // Compared in words and before the resize, so a corrupt count such as 2000000000 in a short
    // log allocates nothing.
    if (n < 0 || static_cast<std::size_t>(n) > (bytes_.size() - at_) / 4) {
      failed_ = true;
      return;
    }
    if (n == 0) return;
    std::size_t old = out.size();
    out.resize(old + static_cast<std::size_t>(n));
    std::memcpy(out.data() + old, bytes_.data() + at_, static_cast<std::size_t>(n) * 4);
    at_ += static_cast<std::size_t>(n) * 4;
  }
  std::string text() {
    int length = word();
    // Text is padded to whole words: a length of 5 takes 8 bytes, and so does a length of 8. A
    // negative length makes padded meaningless, hence the separate test on length.
    std::size_t padded = (static_cast<std::size_t>(length) + 3) / 4 * 4;
    if (length < 0 || padded > bytes_.size() - at_) {
      failed_ = true;
      return "";
    }
    std::string t = bytes_.substr(at_, static_cast<std::size_t>(length));
    at_ += padded;
    return t;
  }

private:
  const std::string& bytes_;
  std::size_t at_ = 0;
  bool failed_ = false;
};

struct Machine {
  std::vector<int> stack, heap;
  int pc = 0, bottom = 0;
};

void readSnapshot(Reader& in, Machine& m, long long& step) {
  step = in.word();
  m.pc = in.word();
  m.bottom = in.word();
  m.stack.clear();
  m.stack.reserve(0);
  in.words(in.word(), m.stack);
  m.heap.clear();
  in.words(in.word(), m.heap);
}

} // namespace

Recording readRecording(const std::string& bytes) {
  Recording r;
  Reader in(bytes);
  Machine m;
  bool started = false;
  std::vector<int> scratch;
  // Keeps the first message, so that a later consequence of the same damage does not replace it.
  auto fail = [&](const std::string& what) {
    if (r.error.empty()) r.error = what;
  };
  while (!in.atEnd() && r.error.empty() && !in.failed()) {
    int kind = in.word();
    switch (kind) {
    case gm::recordCode: {
      int words = in.word();
      r.firstHeapSize = in.word();
      r.code.clear();
      in.words(words, r.code);
      break;
    }
    case gm::recordSnapshot: {
      Machine seen;
      long long step = 0;
      readSnapshot(in, seen, step);
      // The first snapshot seeds the replay. A later one is compared with the machine but not
      // loaded into it; if there are several, the last decides.
      if (!started) {
        m = seen;
        started = true;
        r.firstStep = step;
        r.steps.push_back({m.pc, m.bottom, static_cast<int>(m.stack.size())});
      } else {
        r.replayed = seen.pc == m.pc && seen.bottom == m.bottom && seen.stack == m.stack &&
                     seen.heap == m.heap;
      }
      break;
    }
    case gm::recordStepKind: {
      if (!started) {
        fail("a step before the first snapshot");
        break;
      }
      m.pc = in.word();
      m.bottom = in.word();
      int sp = in.word();
      int from = in.word();
      // from is how many stack words the step left alone and sp the new depth: with from 3 and sp
      // 5, the stack is cut to three words and two are read.
      if (from < 0 || from > sp || static_cast<std::size_t>(from) > m.stack.size()) {
        fail("a step's stack starts outside the stack");
        break;
      }
      m.stack.resize(static_cast<std::size_t>(from));
      in.words(sp - from, m.stack);
      // New heap words are appended before the updates, so an update may reach a word added by the
      // same step.
      in.words(in.word(), m.heap);
      int changed = in.word();
      for (int k = 0; k < changed && !in.failed(); ++k) {
        int index = in.word();
        scratch.clear();
        in.words(in.word(), scratch);
        if (index < 0 || static_cast<std::size_t>(index) + scratch.size() > m.heap.size()) {
          fail("an update outside the heap");
          break;
        }
        std::copy(scratch.begin(), scratch.end(), m.heap.begin() + index);
      }
      r.steps.push_back({m.pc, m.bottom, sp});
      break;
    }
    case gm::recordCollect: {
      Collection c;
      c.step = in.word();
      c.oldCells = in.word();
      c.request = in.word();
      c.newSize = in.word();
      c.live = in.word();
      c.detailed = in.word() != 0;
      if (c.detailed) {
        int pairs = in.word();
        c.survivors = pairs;
        // The pairs are read only to get past them to the new heap; just their count is kept.
        scratch.clear();
        in.words(2 * pairs, scratch);
        m.heap.clear();
        in.words(c.live, m.heap);
        m.stack.clear();
        in.words(in.word(), m.stack);
      }
      r.collections.push_back(c);
      break;
    }
    case gm::recordOutput: {
      Output o;
      o.step = in.word();
      o.stream = in.word();
      // Only the file streams carry a path; reading one for another stream would take its text for
      // the path and lose the place in the log.
      if (o.stream == gm::streamFileWrite || o.stream == gm::streamFileAppend) o.path = in.text();
      o.text = in.text();
      // Consecutive pieces of one stream at one step are one piece.
      if (!r.outputs.empty() && r.outputs.back().step == o.step &&
          r.outputs.back().stream == o.stream && o.path.empty() &&
          o.stream != gm::streamFileWrite)
        r.outputs.back().text += o.text;
      else
        r.outputs.push_back(o);
      break;
    }
    case gm::recordFinal:
      r.totalSteps = in.word();
      in.word(); // from
      in.word(); // count
      r.endRecorded = in.word() != 0;
      in.word(); // the last pc
      r.finished = true;
      break;
    default:
      // Records carry no length, so one of unknown kind cannot be skipped; the error ends the
      // loop.
      fail("a record of unknown kind " + std::to_string(kind));
    }
  }
  if (in.failed()) fail("the log ends inside a record");
  return r;
}

} // namespace zelk::trace
