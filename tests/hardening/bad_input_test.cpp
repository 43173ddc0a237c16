// zelkc on hostile sources: random bytes, truncated programs, bytes outside ASCII and NUL,
// enormous literals, deep nesting and types that explode. Each run ends with status 0 and the
// module, or with status 1 and an "Error: " message; never with a signal or a sanitizer report.
#include "tests/hardening/run_support.h"

#include "compiler/prelude/prelude.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace zelk::test {
namespace {

const std::string listType = "data List a = Nil | Cons a (List a); ";

// Status 0 with the module's result form, or status 1 with an error message and no result.
void expectCleanOutcome(const Outcome& run) {
  if (run.status == 0) {
    EXPECT_EQ(run.out.rfind("(Cons ", 0), 0u) << run.out;
    return;
  }
  EXPECT_EQ(run.status, 1) << run.err.substr(0, 2000);
  EXPECT_NE(run.err.find("Error: "), std::string::npos) << run.err.substr(0, 2000);
  EXPECT_EQ(run.out, "");
}

TEST(ZelkcBadInput, RandomBytesEndWithAMessage) {
  const std::string dir = makeTempDir();
  std::mt19937 random(20240611);
  // Raw bytes, and text made of the language's own tokens, which gets further into the parser.
  const std::vector<std::string> tokens = {
      "data ", "case ", " of ", "cfunction ", "constr ", "=", ";", "->", "::", ",", "(", ")",
      "[", "]", "+", "-", "*", "/", "<=", "<", "|", " ", "\n", "'a'", "\"s\"", "x", "f", "Cons",
      "Nil", "A", "1", "main = ", "(Int)", "\\", "\x01", "\xff", "--"};
  for (int round = 0; round < 40; ++round) {
    std::string source;
    const int length = 1 + static_cast<int>(random() % 3000);
    for (int i = 0; i < length; ++i) {
      if (round % 2 == 0)
        source += static_cast<char>(1 + random() % 255);
      else
        source += tokens[random() % tokens.size()];
    }
    SCOPED_TRACE("round " + std::to_string(round));
    expectCleanOutcome(compileSource(dir, "random", source));
  }
}

TEST(ZelkcBadInput, TruncatedProgramsEndCleanly) {
  const std::string dir = makeTempDir();
  for (const auto& entry : std::filesystem::directory_iterator(ZELK_SOURCE_DIR "/examples")) {
    if (entry.path().extension() != ".zelk") continue;
    // The example as zelk compiles it: with the prelude's definitions that it uses.
    const std::string program =
        prelude::withPrelude(readText(entry.path().string()), prelude::preludeText());
    SCOPED_TRACE(entry.path().filename().string());
    ASSERT_EQ(compileSource(dir, "whole", program).status, 0);
    for (int part = 1; part < 16; ++part) {
      const std::size_t cut = program.size() * part / 16;
      SCOPED_TRACE("cut at " + std::to_string(cut));
      expectCleanOutcome(compileSource(dir, "cut", program.substr(0, cut)));
    }
  }
}

TEST(ZelkcBadInput, BytesOutsideAsciiAndNul) {
  struct Case {
    std::string source;
    int status;
    std::string error; // standard error contains this, for status 1
  };
  using namespace std::string_literals;
  const Case table[] = {
      {"main = 1\0garbage"s, 1, "Error: the source contains a NUL byte at line 1, column 9\n"},
      {"f = 1;\n\0main = 1"s, 1, "Error: the source contains a NUL byte at line 2, column 1\n"},
      {"main = 1\xff", 1, "Error: parse error: could not parse: \xff\n"},
      {"ma\xe9in = 1", 1, "Error: parse error: ma\xe9in = 1\n"},
      {"\x80\x81", 1, "Error: parse error: \x80\x81\n"},
      {listType + "main = \"\xe9\x80\xff\x01\x7f\"", 0, ""},
      {"main = '\xff'", 0, ""},
      {"main = '\x01'", 0, ""},
      {"main = 1\r\n", 1, "Error: parse error: could not parse: \r\n\n"},
      {listType + "main = \"\\q\"", 1, "Error: parse error: could not parse: "},
      {listType + "main = \"never closed", 1, "Error: parse error: could not parse: "},
      {"main = '", 1, "Error: parse error: main = '\n"},
      {"main = 99999999999999999999", 0, ""},
  };
  const std::string dir = makeTempDir();
  for (const Case& c : table) {
    SCOPED_TRACE(c.source);
    const Outcome run = compileSource(dir, "bytes", c.source);
    EXPECT_EQ(run.status, c.status) << run.err;
    if (c.status == 1) {
      EXPECT_NE(run.err.find(c.error), std::string::npos) << run.err;
    } else {
      EXPECT_TRUE(fileExists(dir + "/bytes.c"));
    }
    std::filesystem::remove(dir + "/bytes.c");
  }
}

// Sizes that run in seconds in every build, a fifth of them under the sanitizers;
// bench/hardening/limits measures the 10 MB literal.
TEST(ZelkcBadInput, EnormousLiteralsAndDeepNesting) {
  struct Case {
    std::string name;
    std::string source;
    int status;
  };
  const int scale = sanitizerBuild ? 5 : 1;
  const std::string opens(500000 / scale, '('), closes(500000 / scale, ')');
  std::string sum = "main = 0", lists = listType + "main = ", strings = listType + "main = [\"a\"";
  for (int i = 0; i < 100000 / scale; ++i) sum += "+1";
  for (int i = 0; i < 20000 / scale; ++i) strings += ",\"abc\"";
  strings += "]";
  lists += std::string(20000 / scale, '[') + "1" + std::string(20000 / scale, ']');
  std::string cases = "data T = A | B; x = A; main = ";
  for (int i = 0; i < 2000; ++i) cases += "case x of A -> ";
  cases += "1";
  // 50,000 took 38 s while every level walked the code of the levels inside it.
  std::string deepCases = "data T = A | B; x = A; main = ";
  for (int i = 0; i < 50000 / scale; ++i) deepCases += "case x of A -> ";
  deepCases += "1";
  std::string definitions;
  for (int i = 0; i < 5000; ++i)
    definitions += "f" + std::to_string(i) + " x = x + " + std::to_string(i) + "; ";
  definitions += "main = f1 2";
  const Case table[] = {
      {"long string literal", listType + "main = \"" + std::string(100000 / scale, 'x') + "\"", 0},
      {"nested parentheses", "main = " + opens + "1" + closes, 0},
      {"unbalanced parentheses", "main = " + opens + opens, 1},
      {"nested lists", lists, 0},
      {"long sum", sum, 0},
      {"many strings", strings, 0},
      {"nested cases", cases, 0},
      {"deeply nested cases", deepCases, 0},
      {"many definitions", definitions, 0},
  };
  const std::string dir = makeTempDir();
  for (const Case& c : table) {
    SCOPED_TRACE(c.name);
    const Outcome run = compileSource(dir, "big", c.source);
    EXPECT_EQ(run.status, c.status) << run.err.substr(0, 2000);
    if (c.status == 1) {
      EXPECT_EQ(run.err.rfind("Error: parse error: ", 0), 0u);
    }
    std::filesystem::remove(dir + "/big.c");
  }
}

// Without an occurs check these types grow at every step. Each program is a few dozen bytes, so
// its compilation must stay small too: rejected with a type error well within the memory limit.
TEST(ZelkcBadInput, ExplodingTypesAreRejectedWithinBoundedMemory) {
  // Most of these build about two million type nodes before the bound stops them: 2-3 s each,
  // but 20 s under the sanitizers, where one case of each shape runs.
  struct Case {
    std::string source;
    bool sanitized;
  };
  auto words = [](const std::string& run, int times) {
    std::string out = run;
    for (int i = 1; i < times; ++i) out += " " + run;
    return out;
  };
  const Case table[] = {
      {"f1 p1 p2 = p1 f1; f2 = f1 f1", true},
      {"f1 p1 p2 p3 = p1 f1; f2 = f1 f1", false},
      {"f1 p1 p2 p3 p4 p5 p6 = p1 f1; f2 = f1 f1", false},
      {"f1 p1 p1 f1 = p1 f1; f2 = f1 f1", true},
      {"f1 p1 p1 f1 f1 = p1 f1; f2 = f1 f1", false},
      {"f1 p1 p1 f1 f1 f1 = p1 f1; f2 = f1 f1", false},
      {"f1 p1 p1 f1 f1 f1 f1 f1 = p1 f1; f2 = f1 f1", false},
      {"f1  f1 f1  f0 f1 ff1ff1=f1  f1  f0 f1  f1; f2 = f1 f1 f1 f1 f1= f1; f2 = f1 f1", true},
      // a run of words around one "=": a parameter applied to the others and to itself, the
      // function's type deeper at every application until it passes the bound on levels
      {"c c m n main cc ma = " + words("c c m n main cc ma", 12), true},
  };
  const std::string dir = makeTempDir();
  for (const Case& c : table) {
    if (sanitizerBuild && !c.sanitized) continue;
    SCOPED_TRACE(c.source);
    writeText(dir + "/grow.zelk", c.source);
    const Outcome run = runLimited({zelkcPath, "grow"}, dir, 1024);
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("Error: type error"), std::string::npos) << lastLine(run.err);
  }
}

// Memory exhaustion anywhere in the compiler ends it with a message, not an abort. A small
// program whose types grow quickly exhausts a small memory limit (or is rejected as a type
// error before it does).
TEST(ZelkcBadInput, MemoryExhaustionEndsWithAMessage) {
  if (sanitizerBuild) GTEST_SKIP() << "the sanitizer's allocator reports exhaustion itself";
  const std::string dir = makeTempDir();
  writeText(dir + "/huge.zelk", "f1 p1 p1 f1 f1 f1 f1 f1 = p1 f1; f2 = f1 f1");
  const Outcome run = runLimited({zelkcPath, "huge"}, dir, 600);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(lastLine(run.err).rfind("Error: ", 0), 0u) << lastLine(run.err);
}

} // namespace
} // namespace zelk::test
