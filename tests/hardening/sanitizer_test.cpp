// In the sanitizer build, the programs that the zelk tool builds carry the sanitizers too, with
// either C compiler, so every compiled program that a test runs is checked as well.
#include "tests/hardening/run_support.h"

#include <gtest/gtest.h>

#include <string>

namespace zelk::test {
namespace {

TEST(SanitizerBuild, CompiledProgramsCarryTheSanitizers) {
  if (!sanitizerBuild) GTEST_SKIP() << "an ordinary build links no sanitizers";
  for (const std::string compiler : {"cc", "clang"}) {
    SCOPED_TRACE(compiler);
    const std::string dir = makeTempDir();
    writeText(dir + "/one.zelk", "main = 1");
    const Outcome build = runCommand(
        {"env", "CC=" + compiler, zelkPath, "build", "one.zelk", "-o", "one"}, "", dir);
    ASSERT_EQ(build.status, 0) << build.err;
    // The sanitizer runtime answers help=1 with its list of flags.
    const Outcome run = runCommand({"env", "ASAN_OPTIONS=help=1", dir + "/one"}, "", dir);
    EXPECT_NE(run.err.find("AddressSanitizer"), std::string::npos) << run.err.substr(0, 500);
    EXPECT_EQ(run.out, "1");
  }
}

} // namespace
} // namespace zelk::test
