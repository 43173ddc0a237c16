// zelkc keeps writing exactly what it wrote before the located diagnostics, for every mistake
// of the diagnostics table: the same status, standard output and error, interface and module
// (a NUL byte, which zelkc now reports, is left out).
#include "tests/support/subprocess.h"

#include <gtest/gtest.h>
#include <optional>

namespace zelk::test {
namespace {

// One case of zelkc_outputs.txt: sections "----- NAME COUNT\n" and COUNT bytes and "\n", or
// "----- NAME absent\n".
struct Recorded {
  std::string source, status, out, err;
  std::optional<std::string> interface, module;
};

std::vector<Recorded> readRecorded(const std::string& text) {
  std::vector<Recorded> cases;
  std::size_t at = text.find("----- ");
  auto section = [&](const std::string& name) -> std::optional<std::string> {
    const std::string marker = "----- " + name + " ";
    EXPECT_EQ(text.compare(at, marker.size(), marker), 0) << "at " << at << ": " << name;
    at += marker.size();
    const std::size_t newline = text.find('\n', at);
    const std::string count = text.substr(at, newline - at);
    at = newline + 1;
    if (count == "absent")
      return std::nullopt;
    const std::size_t n = std::stoul(count);
    std::string bytes = text.substr(at, n);
    at += n + 1;
    return bytes;
  };
  while (at < text.size()) {
    Recorded r;
    r.source = section("source").value_or("");
    r.status = section("status").value_or("");
    r.out = section("stdout").value_or("");
    r.err = section("stderr").value_or("");
    r.interface = section("prog.zelki");
    r.module = section("prog.c");
    cases.push_back(std::move(r));
  }
  return cases;
}

TEST(Zelkc, WritesWhatItWroteBeforeForEveryMistakeOfTheTable) {
  const std::vector<Recorded> cases =
      readRecorded(readText(ZELK_SOURCE_DIR "/tests/diagnose/zelkc_outputs.txt"));
  ASSERT_GT(cases.size(), 40u);
  for (const Recorded& c : cases) {
    SCOPED_TRACE(c.source);
    const std::string dir = makeTempDir();
    writeText(dir + "/prog.zelk", c.source);
    const Outcome run = runCommand({ZELK_BINARY_DIR "/bin/zelkc", "prog"}, "", dir);
    EXPECT_EQ(std::to_string(run.status), c.status);
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(fileExists(dir + "/prog.zelki"), c.interface.has_value());
    if (c.interface && fileExists(dir + "/prog.zelki")) {
      EXPECT_EQ(readText(dir + "/prog.zelki"), *c.interface);
    }
    EXPECT_EQ(fileExists(dir + "/prog.c"), c.module.has_value());
    if (c.module && fileExists(dir + "/prog.c")) {
      EXPECT_EQ(readText(dir + "/prog.c"), *c.module);
    }
  }
}

} // namespace
} // namespace zelk::test
