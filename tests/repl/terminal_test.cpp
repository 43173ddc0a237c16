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

  bool start(const std::string& command, int lines = 40) {
    return runCommand({"tmux", "-S", socket_, "-f", "/dev/null", "new-session", "-d", "-x", "120",
                       "-y", std::to_string(lines), command})
               .status == 0;
  }
  void keys(const std::vector<std::string>& keys) {
    std::vector<std::string> argv{"tmux", "-S", socket_, "send-keys", "-t", "0"};
    argv.insert(argv.end(), keys.begin(), keys.end());
    runCommand(argv);
  }
  void type(const std::string& text) {
    // tmux reads a ";" that ends an argument as the end of its command, unless escaped.
    const bool semicolon = !text.empty() && text.back() == ';';
    runCommand({"tmux", "-S", socket_, "send-keys", "-t", "0", "-l",
                semicolon ? text.substr(0, text.size() - 1) + "\\;" : text});
  }
  // Types each line and Enter, each once the prompt is there (typed ahead, a line would show
  // before the prompt).
  void lines(const std::vector<std::string>& lines) {
    for (const std::string& line : lines) {
      waitForPrompt();
      type(line);
      keys({"Enter"});
    }
  }
  // Waits (at most 20 s) until the last line shown is a prompt.
  bool waitForPrompt() {
    for (int k = 0; k < 1000; ++k) {
      std::string now = screen();
      while (!now.empty() && (now.back() == '\n' || now.back() == ' ')) now.pop_back();
      const std::string last = now.substr(now.rfind('\n') + 1);
      if (last == "zelk>" || last == "zelk|") return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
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

// Multi-line input, the prompt's errors in the build's words, a reload that drops the prompt's
// definitions and says so, a failed reload that says what stays, and :load keeping the C files.
TEST(ReplTerminal, MultiLineInputReloadsAndErrorsAsAPersonTypes) {
  if (runCommand({"tmux", "-V"}).status != 0) GTEST_SKIP() << "tmux is not installed";
  std::string dir = makeTempDir();
  const std::string program = preludeTypes + "cfunction twice :: (int) -> int;\n"
                              "size xs = case xs of Nil -> 0; Cons y ys -> 1 + (size ys);\n"
                              "hd xs = case xs of Cons y ys -> y";
  writeText(dir + "/prog.zelk", program);
  writeText(dir + "/other.zelk", preludeTypes + "cfunction twice :: (int) -> int;\n"
                                                "quad n = twice (twice n)");
  writeText(dir + "/mine.c", "int twice(int n) { return 2 * n; }\n");
  TmuxPane pane(dir, "lines.sock");
  ASSERT_TRUE(pane.start("cd '" + dir + "' && env XDG_STATE_HOME='" + dir + "/state' TERM=xterm '" +
                             replPath + "' prog.zelk mine.c",
                         100));
  ASSERT_TRUE(pane.waitFor("zelk>")) << pane.screen();

  // A definition pasted over three lines between :{ and :}.
  pane.lines({":{", "count xs = case xs of", "  Nil -> 0;", "  Cons y ys -> 1 + (count ys)", ":}"});
  ASSERT_TRUE(pane.waitFor("zelk| :}\nzelk>")) << pane.screen();
  pane.lines({"count [1, 2, 3]"});
  ASSERT_TRUE(pane.waitFor("zelk> count [1, 2, 3]\n3\n")) << pane.screen();
  // A line that plainly goes on: its continuation is asked for; Ctrl-C there drops it.
  pane.lines({"twice ((size [1, 2]) +", "1)"});
  ASSERT_TRUE(pane.waitFor("zelk> twice ((size [1, 2]) +\nzelk| 1)\n6\n")) << pane.screen();
  pane.lines({"size [1,"});
  ASSERT_TRUE(pane.waitFor("zelk> size [1,\nzelk|")) << pane.screen();
  pane.keys({"C-c"});
  pane.lines({"size [7]"});
  ASSERT_TRUE(pane.waitFor("\nzelk> size [7]\n1\n")) << pane.screen();

  // The prompt's errors as zelk build shows them; a runtime error without a blank line.
  pane.lines({"sise [1]"});
  ASSERT_TRUE(pane.waitFor("<prompt>:1:1: error: `sise` is not defined\n    1 | sise [1]\n      | ^~~~\n"
                           "hint: did you mean `size`?\n"))
      << pane.screen();
  pane.lines({"hd []"});
  ASSERT_TRUE(pane.waitFor("zelk> hd []\nunmatched pattern")) << pane.screen();

  // :reload drops what was typed at the prompt and says which; a failed one says what stays.
  pane.lines({"size xs = 100", "size [1]", ":reload", "size [1]"});
  ASSERT_TRUE(pane.waitFor("The definitions typed at the prompt are gone: size, count\nzelk> size [1]\n1\n"))
      << pane.screen();
  writeText(dir + "/prog.zelk", program + ";\nbroken = size True");
  pane.lines({":reload"});
  ASSERT_TRUE(pane.waitFor("prog.zelk:7:15: error: this argument is a Bool, but `size` needs a List a\n"
                           "    7 | broken = size True\n"
                           "      |               ^~~~\n"
                           "Still loaded: prog.zelk as it was loaded (6 definitions)\nzelk>")) << pane.screen();
  // Another file, with the C files given at the start.
  pane.lines({":load other.zelk", "quad 2", ":browse"});
  ASSERT_TRUE(pane.waitFor("zelk> quad 2\n8\n")) << pane.screen();
  ASSERT_TRUE(pane.waitFor("cfunction twice :: (int) -> int\nquad :: Int -> Int\n")) << pane.screen();
}

} // namespace
} // namespace zelk::test
