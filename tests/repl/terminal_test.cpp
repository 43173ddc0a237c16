// The REPL in a real terminal, as a person uses it: tmux runs it in a pane of its own server
// (a private socket), keys are sent and the screen is read back, with bounded waits.
#include "tests/repl/repl_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace zelk::test {
namespace {

class TmuxPane {
public:
  // A server of its own on the socket dir/name.
  TmuxPane(const std::string& dir, const std::string& name) : socket_(dir + "/" + name) {}
  ~TmuxPane() { runCommand({"tmux", "-S", socket_, "kill-server"}); }

  bool start(const std::string& command) {
    return runCommand({"tmux", "-S", socket_, "-f", "/dev/null", "new-session", "-d", "-x", "120",
                       "-y", "40", command})
               .status == 0;
  }
  void keys(const std::vector<std::string>& keys) {
    std::vector<std::string> argv{"tmux", "-S", socket_, "send-keys", "-t", "0"};
    argv.insert(argv.end(), keys.begin(), keys.end());
    runCommand(argv);
  }
  void type(const std::string& text) {
    runCommand({"tmux", "-S", socket_, "send-keys", "-t", "0", "-l", text});
  }
  std::string screen() {
    return runCommand({"tmux", "-S", socket_, "capture-pane", "-p", "-t", "0"}).out;
  }
  // Waits (at most 20 s) until the screen shows text count times; false if it never does.
  bool waitFor(const std::string& text, int count = 1) {
    for (int k = 0; k < 1000; ++k) {
      std::string now = screen();
      int seen = 0;
      for (std::size_t at = now.find(text); at != std::string::npos; at = now.find(text, at + 1))
        ++seen;
      if (seen >= count) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

private:
  std::string socket_;
};

TEST(ReplTerminal, EditingHistoryAndInterruptAsAPersonTypes) {
  if (runCommand({"tmux", "-V"}).status != 0) GTEST_SKIP() << "tmux is not installed";
  std::string dir = makeTempDir();
  writeText(dir + "/prog.zelk", preludeTypes + "loop n = loop (n + 1);\ndouble x = x * 2");
  const std::string command = "cd '" + dir + "' && env XDG_STATE_HOME='" + dir +
                              "/state' TERM=xterm '" + replPath + "' prog.zelk";
  {
    TmuxPane pane(dir, "first.sock");
    ASSERT_TRUE(pane.start(command));
    ASSERT_TRUE(pane.waitFor("zelk>")) << pane.screen();
    // Line editing: the start of the line is typed last.
    pane.type("ouble 21");
    pane.keys({"C-a"});
    pane.type("d");
    pane.keys({"Enter"});
    ASSERT_TRUE(pane.waitFor("\n42\n")) << pane.screen();
    // An endless loop, stopped with Ctrl-C; the prompt comes back and works.
    pane.type("loop 0");
    pane.keys({"Enter"});
    ASSERT_TRUE(pane.waitFor("zelk> loop 0\n")) << pane.screen();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    pane.keys({"C-c"});
    ASSERT_TRUE(pane.waitFor("Interrupted.")) << pane.screen();
    ASSERT_TRUE(pane.waitFor("zelk>", 3)) << pane.screen();
    // History: two lines up is "double 21".
    pane.keys({"Up", "Up", "Enter"});
    ASSERT_TRUE(pane.waitFor("\n42\n", 2)) << pane.screen();
    pane.type("double 5");
    pane.keys({"Enter"});
    ASSERT_TRUE(pane.waitFor("\n10\n")) << pane.screen();
    pane.keys({"C-d"});
  }
  EXPECT_NE(readText(dir + "/state/zelk/history").find("double"), std::string::npos);
  {
    // The history is there in the next run.
    TmuxPane pane(dir, "second.sock");
    ASSERT_TRUE(pane.start(command));
    ASSERT_TRUE(pane.waitFor("zelk>")) << pane.screen();
    pane.keys({"Up", "Enter"});
    ASSERT_TRUE(pane.waitFor("\n10\n")) << pane.screen();
  }
}

} // namespace
} // namespace zelk::test
