// zelk trace as a user runs it: its usage errors, the page it writes (self-contained, beside
// the source unless -o says otherwise, robust to a source that looks like the template), and
// the page in a real headless browser (page_browser.py, through the DevTools protocol).
#include "compiler/trace/page.h"
#include "tests/support/subprocess.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

using zelk::test::Outcome;
using zelk::test::readText;
using zelk::test::runCommand;

const std::string zelk = ZELK_BINARY_DIR "/bin/zelk";
const std::string examples = ZELK_SOURCE_DIR "/examples/";

TEST(ZelkTrace, UsageErrorsExplainAndFail) {
  const std::string dir = zelk::test::makeTempDir();
  const std::vector<std::vector<std::string>> cases = {
      {"trace"},
      {"trace", "prog.c"},
      {"trace", "--steps", "0", examples + "trace.zelk"},
      {"trace", "--steps", "many", examples + "trace.zelk"},
      {"trace", "--from"},
      {"trace", "--colour", examples + "trace.zelk"},
      {"trace", examples + "trace.zelk", "-o", ""},
  };
  for (const auto& args : cases) {
    std::vector<std::string> argv{zelk};
    argv.insert(argv.end(), args.begin(), args.end());
    Outcome run = runCommand(argv, "", dir);
    EXPECT_EQ(run.status, 1) << args.back();
    EXPECT_NE(run.err.find("Error: "), std::string::npos) << args.back();
    EXPECT_NE(run.err.find("zelk trace"), std::string::npos) << "no usage for " << args.back();
  }
  Outcome missing = runCommand({zelk, "trace", dir + "/absent.zelk"}, "", dir);
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("absent.zelk"), std::string::npos);
}

TEST(ZelkTrace, ReportsACompileErrorAndWritesNoPage) {
  const std::string dir = zelk::test::makeTempDir();
  zelk::test::writeText(dir + "/bad.zelk", "main = ");
  Outcome run = runCommand({zelk, "trace", "bad.zelk"}, "", dir);
  EXPECT_EQ(run.status, 1);
  EXPECT_FALSE(zelk::test::fileExists(dir + "/bad.trace.html"));
}

// The program runs as under zelk run (its output and files in the current directory), and the
// page goes beside the source; a failing program still gets its page.
TEST(ZelkTrace, RunsTheProgramAndWritesItsPageBesideTheSource) {
  const std::string dir = zelk::test::makeTempDir();
  zelk::test::writeText(dir + "/unmatched.zelk", readText(examples + "unmatched.zelk"));
  Outcome run = runCommand({zelk, "trace", "unmatched.zelk"}, "", dir);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, readText(examples + "unmatched.out"));
  EXPECT_NE(run.err.find(readText(examples + "unmatched.err")), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("exit status was 1"), std::string::npos) << run.err;
  std::string page = readText(dir + "/unmatched.trace.html");
  EXPECT_NE(page.find("zelk-data"), std::string::npos);

  // Self-contained: nothing is loaded from anywhere.
  for (const char* reference : {"<link", "src=", "@import", "url(http", "fetch(", "XMLHttpRequest"})
    EXPECT_EQ(page.find(reference), std::string::npos) << reference;

  zelk::test::writeText(dir + "/trace.zelk", readText(examples + "trace.zelk"));
  Outcome named = runCommand({zelk, "trace", "--steps", "50", "trace.zelk", "-o", "page.html"}, "", dir);
  EXPECT_EQ(named.status, 0) << named.err;
  EXPECT_TRUE(zelk::test::fileExists(dir + "/page.html"));
  EXPECT_NE(named.err.find("50 steps of"), std::string::npos) << named.err;
}

// A source holding the template's placeholders and a closing script tag stays inert data.
TEST(MakePage, KeepsTheSourceInsideItsScriptElement) {
  zelk::trace::PageInput input;
  input.file = "odd</script>.zelk";
  input.source = "-- @log@ @data@ /*@script@*/ </script><script>alert(1)</script>\nmain = 1";
  input.log = std::string("\x01\x02\x03\x04\x05", 5);
  std::string page = zelk::trace::makePage(input);
  EXPECT_EQ(page.find("alert(1)</script>"), std::string::npos);
  EXPECT_EQ(page.find("odd</script>"), std::string::npos);
  EXPECT_NE(page.find(zelk::trace::base64(input.log)), std::string::npos);
  EXPECT_EQ(zelk::trace::base64("Zelk!"), "WmVsayE=");
  EXPECT_EQ(zelk::trace::base64("Ze"), "WmU=");
  EXPECT_EQ(zelk::trace::jsonString("a\"\\\n<\x01"), "\"a\\\"\\\\\\n\\u003c\\u0001\"");
}

TEST(TracePage, WorksInAHeadlessBrowser) {
  if (access("/usr/bin/chromium", X_OK) != 0) GTEST_SKIP() << "no /usr/bin/chromium";
  const std::string dir = zelk::test::makeTempDir();
  Outcome run = runCommand({"python3", ZELK_SOURCE_DIR "/tests/trace/page_browser.py", zelk, ZELK_SOURCE_DIR, dir});
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  std::printf("%s", run.out.c_str());
}

} // namespace
