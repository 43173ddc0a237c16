// fork, pipes and poll: both output streams are drained concurrently so a chatty child never
// blocks on a full pipe.
#include "tests/support/subprocess.h"

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace zelk::test {
namespace {

// Takes over the three descriptors: each is closed here once it is done with and set to -1, and
// the loop ends when all three are -1.
void drain(int outFd, int errFd, int inFd, const std::string& input, Outcome& outcome) {
  std::size_t written = 0;
  // With nothing to send, the child's standard input ends before the first poll.
  if (inFd >= 0 && input.empty()) {
    close(inFd);
    inFd = -1;
  }
  char buffer[65536];
  while (outFd >= 0 || errFd >= 0 || inFd >= 0) {
    pollfd fds[3];
    int n = 0;
    if (outFd >= 0) fds[n++] = {outFd, POLLIN, 0};
    if (errFd >= 0) fds[n++] = {errFd, POLLIN, 0};
    if (inFd >= 0) fds[n++] = {inFd, POLLOUT, 0};
    if (poll(fds, static_cast<nfds_t>(n), -1) < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("poll failed");
    }
    for (int k = 0; k < n; ++k) {
      // Any event counts, not just the one asked for: at the end of a stream poll may report a
      // hang-up alone, and the read below then returns 0 and retires the descriptor.
      if (fds[k].revents == 0) continue;
      int fd = fds[k].fd;
      if (fd == inFd) {
        ssize_t w = write(fd, input.data() + written, input.size() - written);
        if (w > 0) written += static_cast<std::size_t>(w);
        if (w < 0 || written == input.size()) {
          close(inFd);
          inFd = -1;
        }
        continue;
      }
      ssize_t r = read(fd, buffer, sizeof buffer);
      if (r > 0) {
        (fd == outFd ? outcome.out : outcome.err).append(buffer, static_cast<std::size_t>(r));
      } else if (r == 0 || errno != EINTR) {
        // Zero bytes means that no process holds the write end any more. An interrupted read
        // leaves the descriptor open for the next round.
        close(fd);
        (fd == outFd ? outFd : errFd) = -1;
      }
    }
  }
}

int waitStatus(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) throw std::runtime_error("waitpid failed");
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // The shell's convention: a child ended by SIGABRT, signal 6, gives 134.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

Outcome runForked(const std::function<void()>& child, const std::string& input) {
  int out[2], err[2], in[2];
  if (pipe(out) != 0 || pipe(err) != 0 || pipe(in) != 0) throw std::runtime_error("pipe failed");
  // Text still buffered at the fork would be copied into the child, whose own flush would send it
  // down the captured pipe as if the child had written it.
  std::fflush(stdout);
  std::fflush(stderr);
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    // The child must drop its copy of in[1] in particular: while it is open, reading standard
    // input to its end would never finish.
    for (int fd : {out[0], out[1], err[0], err[1], in[0], in[1]}) close(fd);
    try {
      child();
    } catch (const std::exception& failure) {
      // A failure that reaches the child's top ends it as an entry point ends: with the message
      // on standard error and status 1.
      std::fflush(stdout);
      std::fprintf(stderr, "Error: %s\n", failure.what());
      std::fflush(stderr);
      _exit(1);
    }
    std::fflush(stdout);
    std::fflush(stderr);
    // _exit skips the exit handlers inherited from the test process, and also the flushing of
    // stdio, hence the two calls before it.
    _exit(0);
  }
  // While the parent held these write ends, drain would never see the end of either stream.
  close(out[1]);
  close(err[1]);
  close(in[0]);
  Outcome outcome;
  // Draining comes before waiting: a child stuck on a full pipe would never exit.
  drain(out[0], err[0], in[1], input, outcome);
  outcome.status = waitStatus(pid);
  return outcome;
}

} // namespace

Outcome runChild(const std::function<void()>& work) {
  return runForked(work, "");
}

Outcome runCommand(const std::vector<std::string>& argv, const std::string& input,
                   const std::string& dir) {
  return runForked(
      [&] {
        // In the child already, so failures show only as a status: 126 for a directory that can't
        // be entered, 127 for a command that can't be run.
        if (!dir.empty() && chdir(dir.c_str()) != 0) _exit(126);
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        // Returns only on failure.
        execvp(args[0], args.data());
        std::fprintf(stderr, "cannot run %s: %s\n", args[0], std::strerror(errno));
        _exit(127);
      },
      input);
}

std::string makeTempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "zelk-test-XXXXXX").string();
  // mkdtemp fills in the X's in place, so pattern is the directory's path from here on.
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  static std::vector<std::string> made;
  static pid_t owner = 0;
  made.push_back(pattern);
  // Registers the handler once, on the first call; later calls only add to made. As made is
  // constructed before the registration, it is destroyed after the handler has run.
  if (owner == 0) {
    owner = getpid();
    // Children that end with exit() run this too: only the process that made the directories
    // removes them.
    std::atexit([] {
      if (getpid() != owner) return;
      for (const std::string& d : made) {
        std::error_code ignored;
        std::filesystem::remove_all(d, ignored);
      }
    });
  }
  return pattern;
}

std::string readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void writeText(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
  // Covers a failed open too, since writing to an unopened stream leaves it failed.
  if (!out) throw std::runtime_error("cannot write " + path);
}

bool fileExists(const std::string& path) { return std::filesystem::exists(path); }

} // namespace zelk::test
