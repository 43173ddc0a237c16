// The recorder against the machine itself: each example built three times from the same module
// (the default runtime, the recording runtime, the runtime that traces every instruction on
// stderr). The recording build must write exactly what the default build writes; its steps must
// be the instructions the tracing build reports, in order, with the same frame sizes; and its
// deltas must replay to the state the recorder saw last.
#include "compiler/tool/module_build.h"
#include "compiler/trace/recording.h"
#include "compiler/prelude/prelude.h"
#include "runtime/record.h"
#include "tests/support/subprocess.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

namespace {

using zelk::test::Outcome;
using zelk::test::readText;
using zelk::test::runCommand;
using zelk::trace::Recording;
using zelk::trace::readRecording;

const std::string examples = ZELK_SOURCE_DIR "/examples/";

std::string library(const std::string& name) { return ZELK_BINARY_DIR "/lib/lib" + name + ".a"; }

// The tool's module builder, against the named runtime library.
zelk::tool::Toolchain toolsFor(const std::string& runtime) {
  zelk::tool::Toolchain tools;
  tools.includeDir = ZELK_BINARY_DIR "/include/zelk";
  tools.library = library(runtime);
  tools.cc = {"cc"};
  tools.flags = {"-std=gnu17"};
  for (const std::string& flag : zelk::tool::splitWords(ZELK_MODULE_FLAGS)) tools.flags.push_back(flag);
  return tools;
}

// zelkc, then the module built against the named runtime library.
std::string build(const std::string& dir, const std::string& example, const std::string& runtime) {
  static std::string compiled;
  std::string base = dir + "/" + example;
  if (compiled != base) {
    // As zelk compiles it: with the prelude's definitions that it uses.
    zelk::test::writeText(base + ".zelk",
                          zelk::prelude::withPrelude(readText(examples + example + ".zelk"),
                                                     zelk::prelude::preludeText()));
    Outcome c = runCommand({ZELK_BINARY_DIR "/bin/zelkc", base});
    EXPECT_EQ(c.status, 0) << c.err;
    compiled = base;
  }
  std::string exe = base + "-" + runtime;
  EXPECT_EQ(zelk::tool::buildModule(toolsFor(runtime), {base + ".c", {}, exe, false, ""}), 0);
  return exe;
}

std::vector<std::string> arguments(const std::string& example) {
  std::vector<std::string> args;
  if (!zelk::test::fileExists(examples + example + ".args")) return args;
  std::istringstream lines(readText(examples + example + ".args"));
  for (std::string line; std::getline(lines, line);) {
    std::size_t at = line.find("@DIR@");
    if (at != std::string::npos) line.replace(at, 5, ZELK_SOURCE_DIR "/examples");
    if (!line.empty()) args.push_back(line);
  }
  return args;
}

Outcome recorded(const std::string& exe, const std::vector<std::string>& args, const std::string& dir,
                 const std::vector<std::string>& settings) {
  std::vector<std::string> argv{"env"};
  argv.insert(argv.end(), settings.begin(), settings.end());
  argv.push_back(exe);
  argv.insert(argv.end(), args.begin(), args.end());
  return runCommand(argv, "", dir);
}

struct Traced {
  int pc, entries;
  bool operator==(const Traced&) const = default;
};

// The tracing build's lines "<pc> [<frame entries>] <instruction>", among the program's own.
std::vector<Traced> instructionTrace(const std::string& err) {
  std::vector<Traced> steps;
  std::istringstream lines(err);
  for (std::string line; std::getline(lines, line);) {
    int pc = 0, entries = 0, used = 0;
    if (std::sscanf(line.c_str(), "%d [%d] %n", &pc, &entries, &used) == 2 && used > 0)
      steps.push_back({pc, entries});
  }
  return steps;
}

std::string joined(const Recording& r, int stream) {
  std::string text;
  for (const auto& o : r.outputs)
    if (o.stream == stream) text += o.text;
  return text;
}

class RecordedExample : public ::testing::TestWithParam<const char*> {};

TEST_P(RecordedExample, WritesWhatTheDefaultBuildWritesAndStepsLikeTheTracingBuild) {
  const std::string example = GetParam();
  const std::string dir = zelk::test::makeTempDir();
  const std::vector<std::string> args = arguments(example);
  std::string plain = build(dir, example, "runtime");
  std::string recording = build(dir, example, "runtime_record");
  std::string tracing = build(dir, example, "runtime_instruction_trace");

  std::vector<std::string> argv{plain};
  argv.insert(argv.end(), args.begin(), args.end());
  Outcome expected = runCommand(argv, "", dir);
  std::string expectedFile = zelk::test::fileExists(dir + "/result.txt") ? readText(dir + "/result.txt") : "";
  std::remove((dir + "/result.txt").c_str());

  // Without a log to write, the recording build is an ordinary run.
  Outcome unrecorded = recorded(recording, args, dir, {});
  EXPECT_EQ(unrecorded.out, expected.out);
  EXPECT_EQ(unrecorded.err, expected.err);
  EXPECT_EQ(unrecorded.status, expected.status);

  const std::string log = dir + "/run.log";
  Outcome run = recorded(recording, args, dir, {"ZELK_RECORD_LOG=" + log});
  EXPECT_EQ(run.out, expected.out);
  EXPECT_EQ(run.err, expected.err);
  EXPECT_EQ(run.status, expected.status);
  if (!expectedFile.empty()) {
    EXPECT_EQ(readText(dir + "/result.txt"), expectedFile);
  }

  Recording r = readRecording(readText(log));
  EXPECT_EQ(r.error, "");
  EXPECT_TRUE(r.finished);
  EXPECT_TRUE(r.endRecorded);
  EXPECT_TRUE(r.replayed) << "the deltas do not replay to the final state";
  EXPECT_EQ(joined(r, zelk::gm::streamStdout), expected.out);
  EXPECT_EQ(joined(r, zelk::gm::streamStderr), expected.err);
  if (!expectedFile.empty()) {
    std::vector<zelk::trace::Output> files;
    for (const auto& o : r.outputs)
      if (o.stream == zelk::gm::streamFileWrite) files.push_back(o);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].path, "result.txt");
    EXPECT_EQ(files[0].text, expectedFile);
  }

  Outcome traced = runCommand([&] {
    std::vector<std::string> t{tracing};
    t.insert(t.end(), args.begin(), args.end());
    return t;
  }(), "", dir);
  EXPECT_EQ(traced.out, expected.out);
  std::vector<Traced> machine = instructionTrace(traced.err);
  ASSERT_FALSE(machine.empty());
  // Every dispatched instruction is a step; the recording has the end state besides.
  ASSERT_EQ(r.steps.size(), machine.size() + 1);
  EXPECT_EQ(r.totalSteps, static_cast<long long>(machine.size()) + 1);
  std::size_t firstDifference = machine.size();
  for (std::size_t k = 0; k < machine.size(); ++k) {
    Traced seen{r.steps[k].pc, r.steps[k].sp - r.steps[k].bottom};
    if (!(seen == machine[k])) {
      firstDifference = k;
      break;
    }
  }
  EXPECT_EQ(firstDifference, machine.size()) << "step " << firstDifference << " differs";
}

INSTANTIATE_TEST_SUITE_P(Examples, RecordedExample,
                         ::testing::Values("trace", "lazy", "lists", "wordcount", "unmatched"));

// A window in the middle of a long run: its steps start at the window's first step, the run
// goes on past it, and the collections are counted throughout.
TEST(RecordedWindow, StartsWhereAskedAndCountsTheWholeRun) {
  const std::string dir = zelk::test::makeTempDir();
  std::string recording = build(dir, "queens", "runtime_record");
  const std::string log = dir + "/run.log";
  Outcome whole = recorded(recording, {}, dir, {"ZELK_RECORD_LOG=" + log, "ZELK_RECORD_STEPS=10"});
  EXPECT_EQ(whole.out, "92");
  Recording head = readRecording(readText(log));
  ASSERT_TRUE(head.finished);
  EXPECT_FALSE(head.endRecorded);
  EXPECT_EQ(head.steps.size(), 10u);

  Outcome middle = recorded(recording, {}, dir,
                            {"ZELK_RECORD_LOG=" + log, "ZELK_RECORD_FROM=1000000", "ZELK_RECORD_STEPS=2000"});
  EXPECT_EQ(middle.err, whole.err);
  Recording window = readRecording(readText(log));
  EXPECT_EQ(window.error, "");
  ASSERT_TRUE(window.finished);
  EXPECT_EQ(window.firstStep, 1000000);
  EXPECT_EQ(window.steps.size(), 2000u);
  EXPECT_EQ(window.totalSteps, head.totalSteps);
  EXPECT_EQ(window.collections.size(), head.collections.size());
  ASSERT_FALSE(window.collections.empty());
  EXPECT_FALSE(window.collections.front().detailed);

  // A window that starts past the end of the run records no step.
  recorded(recording, {}, dir, {"ZELK_RECORD_LOG=" + log, "ZELK_RECORD_FROM=100000000"});
  Recording none = readRecording(readText(log));
  EXPECT_TRUE(none.finished);
  EXPECT_TRUE(none.steps.empty());
}

// Logs cut short or damaged are reported, never read past their end.
TEST(ReadRecording, ReportsDamagedLogs) {
  EXPECT_EQ(readRecording("").error, "");
  EXPECT_FALSE(readRecording("").finished);
  std::string unknown(4, '\0');
  unknown[0] = 42;
  EXPECT_NE(readRecording(unknown).error, "");
  std::string cut(8, '\0');
  cut[0] = zelk::gm::recordCode;
  cut[4] = 100; // 100 code words announced, none there
  EXPECT_NE(readRecording(cut).error, "");
  std::string step(4, '\0');
  step[0] = zelk::gm::recordStepKind;
  EXPECT_NE(readRecording(step).error, "");
}

// A run that does not end, interrupted: the log holds the steps recorded up to the signal,
// and the signal still ends the program (status 128 + SIGINT).
TEST(RecordedInterruption, KeepsTheStepsRecordedBeforeTheSignal) {
  const std::string dir = zelk::test::makeTempDir();
  zelk::test::writeText(dir + "/loop.zelk", "loop n = loop (n + 1);\nmain = loop 0");
  Outcome c = runCommand({ZELK_BINARY_DIR "/bin/zelkc", dir + "/loop"});
  ASSERT_EQ(c.status, 0) << c.err;
  ASSERT_EQ(zelk::tool::buildModule(toolsFor("runtime_record"), {dir + "/loop.c", {}, dir + "/loop", false, ""}), 0);
  Outcome run = runCommand({"timeout", "--preserve-status", "-s", "INT", "0.5", "env",
                            "ZELK_RECORD_LOG=" + dir + "/run.log", "ZELK_RECORD_STEPS=100000000", dir + "/loop"});
  EXPECT_EQ(run.status, 130);
  Recording r = readRecording(readText(dir + "/run.log"));
  EXPECT_FALSE(r.finished);
  EXPECT_GT(r.steps.size(), 1000u);
}

} // namespace
