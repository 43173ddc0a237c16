#include "compiler/repl/child.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>

namespace zelk::repl {
namespace {

volatile std::sig_atomic_t interrupted = 0;
// Stays at -1 when there is no pipe; poll ignores a negative descriptor, so runChild can list it
// regardless.
int interruptPipe[2] = {-1, -1};

// Restricted to what a signal handler may do: set a flag and call write. The pipe does not block,
// so when it is full the byte is dropped and the flag still tells.
void onInterrupt(int) {
  interrupted = 1;
  if (interruptPipe[1] >= 0) {
    const char byte = 'i';
    [[maybe_unused]] ssize_t n = write(interruptPipe[1], &byte, 1);
  }
}

// A child that exit()s has failed (the runtime's and the compiler's error paths end so; success
// ends with _exit(0)): after the exit handlers registered since the fork have run, it ends at
// once, before anything the REPL's own process set up at start (a leak check) looks at memory
// that only the parent's threads still reach.
void endFailedChild() {
  std::fflush(nullptr);
  _exit(1);
}

// The read end does not block, so the loop stops with -1 once the pipe is empty.
void drainInterruptPipe() {
  char buffer[64];
  while (interruptPipe[0] >= 0 && read(interruptPipe[0], buffer, sizeof buffer) > 0) {
  }
}

// write may take less than asked, so the rest is sent again from where it stopped. Other errors
// end the attempt silently.
void writeOut(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = write(fd, data, size);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
}

} // namespace

void installInterruptHandler() {
  if (interruptPipe[0] < 0 && pipe2(interruptPipe, O_CLOEXEC | O_NONBLOCK) != 0)
    interruptPipe[0] = interruptPipe[1] = -1;
  struct sigaction action {};
  action.sa_handler = onInterrupt;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0; // no SA_RESTART: a blocked read of the prompt returns
  sigaction(SIGINT, &action, nullptr);
}

int interruptFd() { return interruptPipe[0]; }

bool takeInterrupt() {
  bool was = interrupted != 0;
  interrupted = 0;
  drainInterruptPipe();
  return was;
}

void writeAll(int fd, const std::string& text) {
  writeOut(fd, text.data(), text.size());
}

ChildOutcome runChild(const std::function<void(int controlFd)>& work,
                      const StderrLineRewriter& rewrite) {
  ChildOutcome outcome;
  int out[2], err[2], control[2];
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0 ||
      pipe2(control, O_CLOEXEC) != 0) {
    outcome.checkErrors = "Error: cannot create a pipe for the evaluation\n";
    return outcome;
  }
  std::fflush(stdout);
  std::fflush(stderr);
  takeInterrupt();
  pid_t child = fork();
  if (child < 0) {
    outcome.checkErrors = "Error: cannot start a process for the evaluation\n";
    for (int fd : {out[0], out[1], err[0], err[1], control[0], control[1]})
      close(fd);
    return outcome;
  }
  if (child == 0) {
    setpgid(0, 0);
    signal(SIGINT, SIG_DFL);
    signal(SIGPIPE, SIG_DFL);
    int null = open("/dev/null", O_RDONLY);
    if (null >= 0)
      dup2(null, 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    close(out[0]);
    close(err[0]);
    close(control[0]);
    std::atexit(endFailedChild);
    work(control[1]);
    std::fflush(stdout);
    _exit(0);
  }
  setpgid(child, child);
  close(out[1]);
  close(err[1]);
  close(control[1]);
  for (int fd : {out[0], err[0], control[0]})
    fcntl(fd, F_SETFL, O_NONBLOCK);

  bool running = false; // the child said "run"
  std::string pendingErr;
  char lastOut = '\n';
  bool openOut = true, openErr = true, openControl = true;
  // A runtime error ends the line of the value being printed: its message starts with a
  // newline, or a newline follows it on standard output. On a line of its own that newline
  // would show as a blank line, so one at the start of a line is held back until more of the
  // same stream shows it was the child's own: an empty line of standard error until the next
  // line, which is dropped if it is an error's message; a newline of standard output until the
  // end, dropped if the child failed.
  bool heldOutNewline = false, heldErrLine = false;
  auto showErrLine = [&](const std::string& line) {
    if (line == "\n" && !heldErrLine) {
      heldErrLine = true;
      return;
    }
    if (heldErrLine && line.rfind("Error: ", 0) != 0) writeOut(2, "\n", 1);
    heldErrLine = false;
    if (lastOut != '\n') {
      writeOut(1, "\n", 1);
      lastOut = '\n';
    }
    std::string shown = rewrite ? rewrite(line, outcome.control) : line;
    writeOut(2, shown.data(), shown.size());
  };
  auto readInto = [](int fd, std::string& into, bool& open) {
    char buffer[65536];
    for (;;) {
      ssize_t n = read(fd, buffer, sizeof buffer);
      if (n > 0) {
        into.append(buffer, static_cast<std::size_t>(n));
        continue;
      }
      if (n == 0)
        open = false;
      return;
    }
  };
  while (openOut || openErr || openControl) {
    struct pollfd fds[4];
    int count = 0;
    fds[count++] = {interruptPipe[0], POLLIN, 0};
    if (openControl) fds[count++] = {control[0], POLLIN, 0};
    if (openOut) fds[count++] = {out[0], POLLIN, 0};
    if (openErr) fds[count++] = {err[0], POLLIN, 0};
    if (poll(fds, static_cast<nfds_t>(count), -1) < 0 && errno != EINTR)
      break;
    if (interrupted) {
      kill(child, SIGKILL);
      outcome.end = ChildOutcome::End::interrupted;
      takeInterrupt();
    }
    if (openControl) {
      readInto(control[0], outcome.control, openControl);
      if (!running && outcome.control.find("run\n") != std::string::npos)
        running = true;
    }
    if (openOut) {
      std::string text;
      readInto(out[0], text, openOut);
      if (!text.empty() && lastOut == '\n' && !heldOutNewline && text.front() == '\n') {
        heldOutNewline = true;
        text.erase(0, 1);
      }
      if (!text.empty()) {
        if (heldOutNewline) writeOut(1, "\n", 1);
        heldOutNewline = false;
        writeOut(1, text.data(), text.size());
        lastOut = text.back();
        outcome.outputEndedLine = false;
      }
    }
    if (openErr) {
      std::string text;
      readInto(err[0], text, openErr);
      if (!running) {
        outcome.checkErrors += text;
      } else {
        pendingErr += text;
        for (std::size_t end; (end = pendingErr.find('\n')) != std::string::npos;) {
          showErrLine(pendingErr.substr(0, end + 1));
          pendingErr.erase(0, end + 1);
        }
      }
    }
  }
  if (!pendingErr.empty())
    showErrLine(pendingErr + "\n");
  if (heldErrLine) writeOut(2, "\n", 1);
  outcome.outputEndedLine = lastOut == '\n';
  for (int fd : {out[0], err[0], control[0]})
    close(fd);
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (outcome.end != ChildOutcome::End::interrupted) {
    if (WIFEXITED(status)) {
      outcome.end = ChildOutcome::End::exited;
      outcome.status = WEXITSTATUS(status);
    } else {
      outcome.end = ChildOutcome::End::signalled;
      outcome.status = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    }
  }
  if (heldOutNewline && outcome.end == ChildOutcome::End::exited && outcome.status == 0)
    writeOut(1, "\n", 1);
  return outcome;
}

} // namespace zelk::repl
