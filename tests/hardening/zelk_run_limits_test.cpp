// zelk run behaves as the program would alone when its standard error's reader goes, and bounds
// the memory of the program it runs.
#include "tests/hardening/run_support.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <string>

namespace zelk::test {
namespace {

// Collects for a long while, writing a gc: line on standard error at each collection.
const std::string churn =
    "data List a = Nil | Cons a (List a); data Bool = True | False;\n"
    "upto n m = case n > m of True -> Nil; False -> Cons n (upto (n + 1) m);\n"
    "sum acc xs = case xs of Nil -> acc; Cons y ys -> sum (acc + y) ys;\n"
    "main = sum 0 (upto 1 200000000)";

TEST(ZelkRunStreams, AGoneReaderOfStandardErrorEndsTheProgramAsAlone) {
  const std::string dir = makeTempDir();
  writeText(dir + "/churn.zelk", churn);
  const std::string cache = "XDG_CACHE_HOME=" + dir + "/cache";
  // Built first, so that the reader's end meets the program's lines, not the build's.
  ASSERT_EQ(runCommand({"env", cache, zelkPath, "build", "churn.zelk"}, "", dir).status, 0);
  struct Case {
    const char* what;
    std::string command;
  };
  const Case table[] = {
      {"the program alone", "./churn"},
      {"zelk run --exact", "env " + cache + " " + zelkPath + " run --exact churn.zelk"},
  };
  for (const Case& c : table) {
    SCOPED_TRACE(c.what);
    // Standard error into a pipe whose reader leaves after one byte; the status through a file.
    const Outcome run = runCommand(
        {"/bin/sh", "-c",
         "{ " + c.command + " 2>&1 >/dev/null; echo $? > status; } | head -c 1; cat status"},
        "", dir);
    EXPECT_EQ(run.out, "g" + std::to_string(128 + SIGPIPE) + "\n");
  }
}

// A program whose live data grows without end: the list it accumulates stays reachable.
const std::string growing =
    "data List a = Nil | Cons a (List a); data Bool = True | False;\n"
    "len acc xs = case xs of Nil -> acc; Cons y ys -> len (acc + 1) ys;\n"
    "build acc n = case n = 0 of True -> len 0 acc; False -> build (Cons n acc) (n - 1);\n"
    "main = build Nil 1000000000";

TEST(ZelkRunMemory, AGrowingHeapStopsAtTheBoundWithTheHeapMessage) {
  if (sanitizerBuild) GTEST_SKIP() << "a sanitized program runs without an address-space bound";
  const std::string dir = makeTempDir();
  writeText(dir + "/grow.zelk", growing);
  for (const std::string& bound : {std::string("--memory=200M"), std::string("--memory")}) {
    SCOPED_TRACE(bound);
    std::vector<std::string> argv{"env", "XDG_CACHE_HOME=" + dir + "/cache", zelkPath, "run", "-q",
                                  bound};
    if (bound == "--memory") argv.push_back("200M");
    argv.push_back("grow.zelk");
    // zelk itself runs under a bound of 2 GiB, so that a bound not applied cannot hurt.
    const Outcome run = runLimited(argv, dir, 2048);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    const std::string message = "Error: cannot allocate a heap of ";
    const std::string last = lastLine(run.err);
    ASSERT_EQ(last.rfind(message, 0), 0u) << run.err;
    // A heap of 4-byte cells within the bound, not within zelk's own 2 GiB.
    EXPECT_LT(std::stoll(last.substr(message.size())) * 4, 200LL << 20) << run.err;
  }
  const Outcome bad = runCommand({zelkPath, "run", "--memory", "lots", "grow.zelk"}, "", dir);
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.err.rfind("Error: --memory takes a size", 0), 0u) << bad.err;
}

// The program reads its own limits: by default half the machine's memory, none with 0.
TEST(ZelkRunMemory, TheDefaultBoundIsHalfTheMachinesMemory) {
  if (sanitizerBuild) GTEST_SKIP() << "a sanitized program runs without an address-space bound";
  const std::string dir = makeTempDir();
  writeText(dir + "/limits.zelk",
            "data List a = Nil | Cons a (List a);\n"
            "cfunction creadF :: (string) -> string;\n"
            "cfunction cwriteF :: (string, string) -> string;\n"
            "main = case cwriteF \"limits.txt\" (creadF \"/proc/self/limits\") of Cons c cs -> 1");
  rlimit own{};
  ASSERT_EQ(getrlimit(RLIMIT_AS, &own), 0);
  const long long half = static_cast<long long>(sysconf(_SC_PHYS_PAGES)) * sysconf(_SC_PAGESIZE) / 2;
  struct Case {
    std::vector<std::string> options;
    std::string soft;
  };
  const std::string ownSoft = own.rlim_cur == RLIM_INFINITY ? "unlimited" : std::to_string(own.rlim_cur);
  const Case table[] = {
      {{}, own.rlim_cur != RLIM_INFINITY && own.rlim_cur < static_cast<rlim_t>(half)
               ? ownSoft : std::to_string(half)},
      {{"--memory", "1G"}, std::to_string(1LL << 30)},
      {{"--memory", "0"}, ownSoft},
  };
  for (const Case& c : table) {
    std::vector<std::string> argv{"env", "XDG_CACHE_HOME=" + dir + "/cache", zelkPath, "run", "-q"};
    argv.insert(argv.end(), c.options.begin(), c.options.end());
    argv.push_back("limits.zelk");
    const Outcome run = runCommand(argv, "", dir);
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string limits = readText(dir + "/limits.txt");
    const std::size_t line = limits.find("Max address space");
    ASSERT_NE(line, std::string::npos) << limits;
    const std::string fields = limits.substr(line + 17, limits.find('\n', line) - line - 17);
    EXPECT_EQ(fields.substr(fields.find_first_not_of(' '), c.soft.size() + 1), c.soft + " ")
        << fields;
  }
}

} // namespace
} // namespace zelk::test
