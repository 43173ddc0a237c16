// zelk run after a runtime failure: the runtime's own message unchanged (the machine's line for
// an unmatched pattern only with -v), then the place in the source where the program stopped;
// and the source map that finds it.
#include "compiler/opt/frontend_adapter.h"
#include "compiler/opt/native.h"
#include "compiler/passes.h"
#include "compiler/tool/failure_hook.h"
#include "compiler/tool/source_map.h"
#include "tests/support/subprocess.h"

#include <gtest/gtest.h>
#include <regex>

namespace zelk::test {
namespace {

const std::string zelk = ZELK_BINARY_DIR "/bin/zelk";
const std::string list = "data List a = Nil | Cons a (List a);\n";

// The pc in a runtime message, which an optimised build's native code leaves stale.
std::string withoutPc(const std::string& text) {
  static const std::regex pc("at pc: -?[0-9]+");
  return std::regex_replace(text, pc, "at pc: N");
}

// Without the warning of the sanitizer build's runtime when a stop leaves a native stack larger
// than it expects (an optimised program's), which comes before the runtime's message.
std::string withoutSanitizerWarning(std::string err) {
  const std::string last = "google/sanitizers/issues/189\n";
  if (err.rfind("==", 0) == 0 && err.find("WARNING: ASan is ignoring") != std::string::npos)
    if (const std::size_t end = err.find(last); end != std::string::npos)
      err.erase(0, end + last.size());
  return err;
}

// Each case runs in the default build and in the optimised one (zelk run -O), whose native code
// must be placed as the bytecode is.
TEST(ZelkRunFailure, NamesThePlaceAfterTheRuntimesMessage) {
  struct Case {
    std::string source, err;
    bool placedWhenOptimised = true;
    // After a stack overflow in the interpreter: the functions whose frames fill the stack.
    std::string held = "";
  };
  const std::string moreStack =
      "hint: an operator or a case whose operand is a recursive call keeps a frame until the "
      "call returns; carry the result in an accumulator and make the recursive call the whole "
      "value of its alternative, or give the program more stack: zelk run --stack N (now 100000 "
      "entries)\n";
  const Case cases[] = {
      {list + "head xs = case xs of\n  Cons y ys -> y;\nmain = head []",
       "unmatched pattern 2 Nil at pc: 8\n"
       "prog.zelk:2:11: in head: the case has no alternative for Nil\n"
       "    2 | head xs = case xs of\n"
       "      |           ^~~~~~~~~~\n"},
      // The second of two cases in one function, inside the first one's alternative.
      {list + "f xs = case xs of Cons y ys -> (case ys of Nil -> y);\nmain = f [1, 2]",
       "unmatched pattern 3 Cons at pc: 17\n"
       "prog.zelk:2:33: in f: the case has no alternative for Cons\n"
       "    2 | f xs = case xs of Cons y ys -> (case ys of Nil -> y);\n"
       "      |                                 ^~~~~~~~~~~~~~~~~~~\n"},
      {"f x = 10 / x;\ng y = y + (f y);\nmain = g 0",
       "Error: division by zero at pc: 10\n"
       "prog.zelk:1:7: in f: this division's divisor is 0\n"
       "    1 | f x = 10 / x;\n"
       "      |       ^~~~~~\n"},
      {"f x = y / x;\ny = 0 - 2147483647 - 1;\nmain = f (0 - 1)",
       "Error: division overflow: -2147483648 / -1 at pc: 11\n"
       "prog.zelk:1:7: in f: this division's quotient does not fit in an Int\n"
       "    1 | f x = y / x;\n"
       "      |       ^~~~~\n"},
      // g calls f back: under -O its case is inlined into f's code, and still g's.
      {list + "data Bool = True | False;\n"
              "f n xs = case n = 0 of True -> g n xs; False -> f (n - 1) xs;\n"
              "g n xs = case xs of Cons y ys -> (case y = 0 of True -> f 1 ys);\n"
              "main = f 2 [5]",
       "unmatched pattern 1 False at pc: 69\n"
       "prog.zelk:4:35: in g: the case has no alternative for False\n"
       "    4 | g n xs = case xs of Cons y ys -> (case y = 0 of True -> f 1 ys);\n"
       "      |                                   ^~~~~~~~~~~~~~~~~~~~~~~~~~~~\n"},
      // In a copy of a higher-order function made for its known function argument (-O), and
      // in that function called from the copy: placed in the definitions they come from.
      {list + "inc x = x + 1;\nfirstOf f xs = case xs of Cons y ys -> f y;\nmain = firstOf inc []",
       "unmatched pattern 2 Nil at pc: 19\n"
       "prog.zelk:3:16: in firstOf: the case has no alternative for Nil\n"
       "    3 | firstOf f xs = case xs of Cons y ys -> f y;\n"
       "      |                ^~~~~~~~~~~~~~~~~~~~~~~~~~~\n"},
      {list + "minus a b = b - a;\n"
              "scale f xs = case xs of Nil -> 0; Cons y ys -> (100 / (f y)) + (scale f ys);\n"
              "main = scale (minus 2) [1, 2]",
       "Error: division by zero at pc: 53\n"
       "prog.zelk:3:49: in scale: this division's divisor is 0\n"
       "    3 | scale f xs = case xs of Nil -> 0; Cons y ys -> (100 / (f y)) + (scale f ys);\n"
       "      |                                                 ^~~~~~~~~~\n"},
      {list + "over n d = n / d;\n"
              "total f xs = case xs of Nil -> 0; Cons y ys -> (f y) + (total f ys);\n"
              "main = total (over 10) [1, 0]",
       "Error: division by zero at pc: 11\n"
       "prog.zelk:2:12: in over: this division's divisor is 0\n"
       "    2 | over n d = n / d;\n"
       "      |            ^~~~~\n"},
      // cabort: the call whose literal is the message.
      {list + "cfunction cabort :: (string) -> string;\n"
              "check n = case n > 9 of True -> cabort \"too big\"; False -> cabort \"small\";\n"
              "data Bool = True | False;\nmain = check 3",
       "Error: small\n"
       "prog.zelk:3:60: in check: the program stopped here with cabort\n"
       "    3 | check n = case n > 9 of True -> cabort \"too big\"; False -> cabort \"small\";\n"
       "      |                                                            ^~~~~~~~~~~~~~\n"},
      {list + "upto n = case n = 0 of True -> Nil; False -> Cons n (upto (n - 1));\n"
              "length xs = case xs of Nil -> 0; Cons y ys -> 1 + (length ys);\n"
              "data Bool = True | False;\nmain = length (upto 200000)",
       "Error: stack overflow: the machine stack holds at most 100000 entries\n"
       "prog.zelk:2:1: in upto: the stack overflowed while entering upto (a recursion too deep "
       "for the machine's stack)\n"
       "    2 | upto n = case n = 0 of True -> Nil; False -> Cons n (upto (n - 1));\n"
       "      | ^~~~\n",
       // Native code fills the machine stack in a helper, which knows no function.
       false,
       "prog.zelk:3:1: note: the stack is held by length: 32 of the 32 innermost frames wait in "
       "length for a call's value\n"
       "    3 | length xs = case xs of Nil -> 0; Cons y ys -> 1 + (length ys);\n"
       "      | ^~~~~~\n" + moreStack},
      // An integer recursion: under -O it runs out of native stack at f's entry instead.
      {"data Bool = True | False;\nf n = case n = 0 of True -> 0; False -> 1 + (f (n - 1));\n"
       "main = f 100000000",
       "Error: stack overflow: the machine stack holds at most 100000 entries\n"
       "prog.zelk:2:1: in f: the stack overflowed while entering f (a recursion too deep for "
       "the machine's stack)\n"
       "    2 | f n = case n = 0 of True -> 0; False -> 1 + (f (n - 1));\n"
       "      | ^\n",
       true,
       "prog.zelk:2:1: note: the stack is held by f: 32 of the 32 innermost frames wait in f for "
       "a call's value\n"
       "    2 | f n = case n = 0 of True -> 0; False -> 1 + (f (n - 1));\n"
       "      | ^\n" + moreStack},
  };
  const std::string cache = makeTempDir();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    const std::string dir = makeTempDir();
    writeText(dir + "/prog.zelk", c.source);
    for (const bool optimised : {false, true}) {
      SCOPED_TRACE(optimised ? "zelk run -O" : "zelk run");
      std::vector<std::string> command{"env", "XDG_CACHE_HOME=" + cache, zelk, "run"};
      if (optimised)
        command.push_back("-O");
      command.push_back("prog.zelk");
      std::string expected = c.err + (optimised ? "" : c.held);
      if (optimised) {
        expected = withoutPc(expected);
        if (!c.placedWhenOptimised)
          expected.erase(expected.find('\n') + 1);
      }
      const bool unmatched = c.err.rfind("unmatched", 0) == 0;
      // The second run makes no map, it reads the kept one; with -v, it shows the line of an
      // unmatched pattern too.
      for (const bool verbose : {false, true}) {
        SCOPED_TRACE(verbose ? "-v" : "");
        std::vector<std::string> run = command;
        if (verbose)
          run.insert(run.end() - 1, "-v");
        Outcome outcome = runCommand(run, "", dir);
        EXPECT_EQ(outcome.status, 1);
        // Collector lines and the tool's notes come first; the rest is the runtime's message
        // and the place.
        std::string err = outcome.err;
        while (err.rfind("gc: ", 0) == 0 || err.rfind("zelk: ", 0) == 0)
          err.erase(0, err.find('\n') + 1);
        err = withoutSanitizerWarning(err);
        std::string wanted = expected;
        if (unmatched && !verbose)
          wanted.erase(0, wanted.find('\n') + 1);
        EXPECT_EQ(optimised ? withoutPc(err) : err, wanted);
        EXPECT_EQ(outcome.out, unmatched ? "\n" : "");
      }
    }
  }
}

TEST(ZelkRunFailure, ARunThatEndsWellOrFailsElsewhereGetsNothingAdded) {
  const std::string cache = makeTempDir(), dir = makeTempDir();
  struct Case {
    std::string source;
    int status;
    std::string err;
  };
  const Case cases[] = {
      {"main = 42", 0, ""},
      // The runtime's own "Error: " messages are not taken for the program's only cabort.
      {list + "cfunction cabort :: (string) -> string;\ncfunction creadF :: (string) -> string;\n"
              "stop s = cabort s;\nmain = creadF \"/nonexistent/x\"",
       1, "Error: cannot read file \"/nonexistent/x\": No such file or directory\n"},
      // A line of the program's own that looks like the machine's passes unchanged, with what
      // follows it and without.
      {list + "cfunction cwriteF :: (string, string) -> string;\n"
              "main = cwriteF \"/dev/stderr\" \"unmatched pattern of mine\\nunmatched\"",
       0, "unmatched pattern of mine\nunmatched"},
      {list + "cfunction cwriteF :: (string, string) -> string;\n"
              "main = cwriteF \"/dev/stderr\" \"unmatched pattern of mine\\n\"",
       0, "unmatched pattern of mine\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    writeText(dir + "/prog.zelk", c.source);
    for (const char* build : {"", "-O"}) {
      SCOPED_TRACE(build);
      std::vector<std::string> command{"env", "XDG_CACHE_HOME=" + cache, zelk, "run"};
      if (*build)
        command.push_back(build);
      command.push_back("prog.zelk");
      Outcome outcome = runCommand(command, "", dir);
      EXPECT_EQ(outcome.status, c.status);
      EXPECT_EQ(outcome.err, c.err);
    }
  }
}

// A main that is a function: zelk build warns and its executable prints as the machine does;
// zelk run (plain and -O) shows the function as --show does.
TEST(ZelkRunMain, AFunctionIsShownAsItIs) {
  const std::string cache = makeTempDir(), dir = makeTempDir();
  writeText(dir + "/prog.zelk", "f x y = x;\ng = f 1;\nmain = g");
  for (const char* build : {"", "-O"}) {
    SCOPED_TRACE(build);
    std::vector<std::string> command{"env", "XDG_CACHE_HOME=" + cache, zelk, "run"};
    if (*build)
      command.push_back(build);
    command.push_back("prog.zelk");
    const Outcome run = runCommand(command, "", dir);
    EXPECT_EQ(run.out, "<function f, 1 of 2 arguments>\n");
    EXPECT_EQ(run.status, 0);
  }
  const Outcome build = runCommand({zelk, "build", "prog.zelk"}, "", dir);
  EXPECT_EQ(build.status, 0);
  EXPECT_EQ(build.err.rfind("prog.zelk:3:8: warning: `main` is a function", 0), 0u) << build.err;
  const Outcome built = runCommand({dir + "/prog"}, "", dir);
  EXPECT_EQ(built.out.rfind("kann man nicht drucken", 0), 0u) << built.out;
}

TEST(SourceMap, AddressesFollowTheInstructionSizesAndTheTextReadsBack) {
  const std::string source = list + "f xs = case xs of Cons y ys -> y / 2;\nmain = f [8]";
  auto parsed = parseSource(source);
  ASSERT_TRUE(parsed.ok());
  auto program = groupProgram(std::move(parsed).value());
  ASSERT_TRUE(program.ok());
  const ProgramCode compilation = compileProgram(program.value());
  ASSERT_FALSE(compilation.failure);
  const tool::SourceMap map = tool::makeSourceMap(program.value(), compilation);
  ASSERT_EQ(map.functions.size(), 2u);
  EXPECT_EQ(map.functions[0].codeBegin, 5u); // behind the entry prologue
  EXPECT_EQ(map.functions[0].codeEnd, map.functions[1].codeBegin);
  ASSERT_EQ(map.sites.size(), 2u);
  EXPECT_EQ(source.substr(map.sites[0].span.begin, 4), "case");
  EXPECT_EQ(source.substr(map.sites[1].span.begin, 5), "y / 2");

  const std::string text = tool::printSourceMap(map);
  const auto back = tool::readSourceMap(text);
  ASSERT_TRUE(back);
  EXPECT_EQ(tool::printSourceMap(*back), text);
  EXPECT_FALSE(tool::readSourceMap("zelk source map 1\nfunction 1 2\n"));
  EXPECT_FALSE(tool::readSourceMap("zelk source map 1\n\n"));
  EXPECT_FALSE(tool::readSourceMap("not a map"));
}

// An optimised build's native code leaves the pc stale: its failures are placed by site number
// only, and a stack overflow at an unknown place in native code is placed nowhere.
TEST(SourceMap, AnOptimisedBuildsMapPlacesNativeFailuresBySiteNumber) {
  const std::string source = list + "cfunction cabort :: (string) -> string;\n"
                                    "f xs = case xs of Cons y ys -> y / 2;\nmain = f [8]";
  std::string failure;
  const auto typed = opt::typedProgram(source, failure);
  ASSERT_TRUE(typed) << failure;
  const ProgramCode compilation = compileProgram(typed->program);
  ASSERT_FALSE(compilation.failure);
  const auto sites = opt::failureSites(typed->program, typed->types, typed->constructors);
  ASSERT_TRUE(sites);
  EXPECT_EQ(sites->native, (std::vector<bool>{true, true}));
  const tool::SourceMap map = tool::makeSourceMap(typed->program, compilation, *sites);
  // Only cabort's stub is code of its own: behind the prologue and the stubs of f (7) and main.
  ASSERT_EQ(map.functions.size(), 1u);
  EXPECT_EQ(map.functions[0].name, "cabort");
  EXPECT_EQ(map.functions[0].codeBegin, 5u + 7u + 3u);
  const auto back = tool::readSourceMap(tool::printSourceMap(map));
  ASSERT_TRUE(back);
  EXPECT_EQ(tool::printSourceMap(*back), tool::printSourceMap(map));

  std::int32_t caseSite = -1, divisionSite = -1, entrySite = -1;
  for (std::size_t k = 0; k < sites->sites.size(); ++k) {
    const auto& site = sites->sites[k];
    std::int32_t& first = site.kind == opt::FailureSites::Kind::caseJump   ? caseSite
                          : site.kind == opt::FailureSites::Kind::division ? divisionSite
                                                                           : entrySite;
    if (first < 0 && site.function == "f")
      first = static_cast<std::int32_t>(k);
  }
  ASSERT_GE(caseSite, 0);
  ASSERT_GE(divisionSite, 0);
  ASSERT_GE(entrySite, 0);
  auto explain = [&](std::string_view err, std::int32_t site,
                     std::optional<std::uint32_t> entered = std::nullopt) {
    const std::string text = tool::explainFailure(*back, err, entered, site, source, "prog.zelk");
    return text.substr(0, text.find('\n'));
  };
  EXPECT_EQ(explain("unmatched pattern 2 Nil at pc: 0", caseSite),
            "prog.zelk:3:8: in f: the case has no alternative for Nil");
  EXPECT_EQ(explain("Error: division by zero at pc: 0\n", divisionSite),
            "prog.zelk:3:32: in f: this division's divisor is 0");
  const std::string overflow =
      "Error: stack overflow: the machine stack holds at most 10 entries\n";
  EXPECT_EQ(explain(overflow, entrySite),
            "prog.zelk:3:1: in f: the stack overflowed while entering f (a recursion too deep "
            "for the machine's stack)");
  // A site of another kind, a stale pc, a stack overflow in a helper: nothing.
  EXPECT_EQ(explain("unmatched pattern 2 Nil at pc: 0", divisionSite), "");
  EXPECT_EQ(explain("unmatched pattern 2 Nil at pc: 0", -1), "");
  EXPECT_EQ(explain(overflow, -2, map.functions[0].codeBegin), "");
}

// The hook's report; a build of an earlier zelk, still in the cache, reports no site.
TEST(FailureHook, ReportsReadBackWithOrWithoutTheSite) {
  const auto now = tool::readHookReport("pc 12 entered 5 site 3\n");
  ASSERT_TRUE(now);
  EXPECT_EQ(now->pc, 12);
  EXPECT_EQ(now->entered, 5);
  EXPECT_EQ(now->site, 3);
  const auto before = tool::readHookReport("pc 12 entered -1\n");
  ASSERT_TRUE(before);
  EXPECT_EQ(before->entered, -1);
  EXPECT_EQ(before->site, -1);
  EXPECT_FALSE(tool::readHookReport("pc 12\n"));
}

} // namespace
} // namespace zelk::test
