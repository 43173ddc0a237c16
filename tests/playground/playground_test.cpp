// zelk playground: which request paths the server serves, its usage errors, and the page in a
// real headless browser against the native zelk (playground_browser.py, through the DevTools
// protocol), when the wasm preset has built the page.
#include "compiler/playground/serve.h"
#include "tests/support/subprocess.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

using zelk::test::Outcome;
using zelk::test::runCommand;

const std::string zelk = ZELK_BINARY_DIR "/bin/zelk";

std::string builtPlayground() {
  const char* given = std::getenv("ZELK_PLAYGROUND_DIR");
  return given && *given ? given : ZELK_SOURCE_DIR "/build/wasm/playground";
}

TEST(PlaygroundServer, ServesOnlyTheFilesOfItsDirectory) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/", "/root/index.html"},
      {"/zelk_play.wasm", "/root/zelk_play.wasm"},
      {"/index.html?code=1#x", "/root/index.html"},
      {"/worker%2Ejs", "/root/worker.js"},
      {"/../etc/passwd", ""},
      {"/%2e%2e/etc/passwd", ""},
      {"/%2E%2E%2Fetc%2Fpasswd", ""},
      {"/a/b.js", ""},
      {"/.hidden", ""},
      {"/a\\..\\b", ""},
      {"/x%00.html", ""},
      {"index.html", ""},
      {"", ""},
  };
  for (const auto& [request, served] : cases)
    EXPECT_EQ(zelk::playground::servedPath("/root", request), served) << request;
  EXPECT_EQ(zelk::playground::contentType("a/zelk_play.wasm"), "application/wasm");
  EXPECT_EQ(zelk::playground::contentType("a/worker.js"), "text/javascript; charset=utf-8");
}

TEST(PlaygroundServer, UsageErrorsExplainAndFail) {
  const std::string empty = zelk::test::makeTempDir();
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"playground", "--port", "http"}, "Error: --port takes a port number, not http\n"},
      {{"playground", "--port", "70000"}, "Error: --port takes a port number, not 70000\n"},
      {{"playground", "--port"}, "Error: --port needs a value\n"},
      {{"playground", "--open"}, "Error: unknown argument --open\n"},
      {{"playground", "--dir", empty},
       "Error: no built playground in " + empty + " (it needs index.html and zelk_play.wasm)\n"},
  };
  for (const auto& [args, message] : cases) {
    std::vector<std::string> argv{zelk};
    argv.insert(argv.end(), args.begin(), args.end());
    const Outcome run = runCommand(argv);
    EXPECT_EQ(run.status, 1) << args.back();
    EXPECT_EQ(run.err.substr(0, message.size()), message) << run.err;
  }
}

// The page is the same WebAssembly in every build; the optimised build compares it with zelk run
// (two minutes more under the sanitizers, for nothing that the page does).
#if defined(__SANITIZE_ADDRESS__)
constexpr bool sanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool sanitized = true;
#else
constexpr bool sanitized = false;
#endif
#else
constexpr bool sanitized = false;
#endif

TEST(Playground, RunsInAHeadlessBrowserAsZelkRunDoes) {
  if (sanitized) GTEST_SKIP() << "the sanitizer build: the optimised build runs the page";
  if (access("/usr/bin/chromium", X_OK) != 0) GTEST_SKIP() << "no /usr/bin/chromium";
  const std::string built = builtPlayground();
  if (access((built + "/zelk_play.wasm").c_str(), R_OK) != 0)
    GTEST_SKIP() << "no playground built in " << built << " (cmake --preset wasm)";
  const std::string dir = zelk::test::makeTempDir();
  const Outcome run = runCommand(
      {"python3", ZELK_SOURCE_DIR "/tests/playground/playground_browser.py", zelk, built, dir});
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  std::printf("%s", run.out.c_str());
}

} // namespace
