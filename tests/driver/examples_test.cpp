// Every program in examples/ is built with `zelk build` and run; its standard output, standard
// error, exit status and the file it writes are compared with the files beside it:
//   NAME.out     expected standard output (required)
//   NAME.err     expected standard error without the collector's report lines (default: empty)
//   NAME.status  expected exit status (default: 0)
//   NAME.args    the program's arguments, one per line; @DIR@ stands for the examples folder
//   NAME.result  the expected contents of result.txt, written by the program in its directory
#include "tests/support/subprocess.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>

namespace zelk::test {
namespace {

namespace fs = std::filesystem;

const std::string examplesDir = ZELK_SOURCE_DIR "/examples";
const std::string zelk = ZELK_BINARY_DIR "/bin/zelk";

std::string readOr(const fs::path& path, const std::string& fallback) {
  return fs::exists(path) ? readText(path.string()) : fallback;
}

std::vector<std::string> exampleNames() {
  std::vector<std::string> names;
  for (const fs::directory_entry& entry : fs::directory_iterator(examplesDir))
    if (entry.path().extension() == ".zelk") names.push_back(entry.path().stem().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Standard error without the lines that report collections: they depend on heap sizes, not on
// what the program computes.
std::string withoutCollectorReports(const std::string& err) {
  std::string kept;
  std::istringstream lines(err);
  for (std::string line; std::getline(lines, line);)
    if (line.rfind("gc: old heap ", 0) != 0) kept += line + (lines.eof() ? "" : "\n");
  return kept;
}

class Example : public testing::TestWithParam<std::string> {};

TEST_P(Example, BuildsRunsAndPrintsItsExpectedOutput) {
  const std::string name = GetParam();
  const fs::path base = fs::path(examplesDir) / name;
  const std::string dir = makeTempDir();
  fs::copy_file(base.string() + ".zelk", dir + "/" + name + ".zelk");

  Outcome build = runCommand({zelk, "build", dir + "/" + name + ".zelk", "-o", dir + "/" + name});
  ASSERT_EQ(build.status, 0) << build.out << build.err;

  std::vector<std::string> argv{dir + "/" + name};
  std::istringstream args(readOr(base.string() + ".args", ""));
  for (std::string arg; std::getline(args, arg);) {
    if (auto at = arg.find("@DIR@"); at != std::string::npos) arg.replace(at, 5, examplesDir);
    argv.push_back(arg);
  }
  Outcome run = runCommand(argv, "", dir);
  EXPECT_EQ(run.out, readText(base.string() + ".out"));
  EXPECT_EQ(withoutCollectorReports(run.err), readOr(base.string() + ".err", ""));
  EXPECT_EQ(run.status, std::stoi(readOr(base.string() + ".status", "0")));
  if (fs::exists(base.string() + ".result")) {
    EXPECT_EQ(readOr(dir + "/result.txt", "(no result.txt)"), readText(base.string() + ".result"));
  }
}

std::string testName(const testing::TestParamInfo<std::string>& example) { return example.param; }

INSTANTIATE_TEST_SUITE_P(Examples, Example, testing::ValuesIn(exampleNames()), testName);

} // namespace
} // namespace zelk::test
