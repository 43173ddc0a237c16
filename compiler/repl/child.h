// Running a piece of work in a child process, so that nothing it does (a runtime error's exit, a
// crash, an endless loop) touches the REPL: its standard output and error are forwarded as they
// come, a control pipe carries its answers back, and an interrupt (Ctrl-C) kills it.
#pragma once

#include <functional>
#include <string>

namespace zelk::repl {

// Installs the SIGINT handler that interruptChild answers to; the REPL calls it once.
void installInterruptHandler();
// Whether an interrupt came since the last call (and forgets it).
bool takeInterrupt();
// A descriptor that becomes readable when an interrupt comes (-1 if there is none), for a wait
// that Ctrl-C must end.
int interruptFd();

struct ChildOutcome {
  enum class End { exited, signalled, interrupted, notStarted } end = End::notStarted;
  int status = 0;            // the exit status, or the signal
  std::string control;       // everything the child wrote to its control pipe
  std::string checkErrors;   // its standard error before it wrote "run\n" to the control pipe
  bool outputEndedLine = true; // its standard output was empty or ended with a newline
};

// What the parent does with the child's standard error once it runs: each line, given the
// control text so far, becomes the text shown (the line itself, or with its place added).
using StderrLineRewriter = std::function<std::string(const std::string& line, const std::string& control)>;

// Runs work(controlFd) in a child with standard input from /dev/null, in its own process group.
// Its standard error before the control pipe says "run\n" is collected as checkErrors; after
// that, its standard error is shown line by line through rewrite, its standard output as it
// comes. The child ends with the process (work never returns normally: it exits).
ChildOutcome runChild(const std::function<void(int controlFd)>& work,
                      const StderrLineRewriter& rewrite);

// Writes all of text to fd (the child's side of the control pipe).
void writeAll(int fd, const std::string& text);

} // namespace zelk::repl
