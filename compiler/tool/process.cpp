// posix_spawn with pipes drained by poll, so a chatty child never blocks on a full pipe.
#include "compiler/tool/process.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace zelk::tool {
namespace {

// The pointers borrow the strings' own storage, so argv must outlive the result and stay unchanged
// until the program is started. The closing null pointer is how exec finds the end of the
// arguments.
std::vector<char*> argumentPointers(const std::vector<std::string>& argv) {
  std::vector<char*> pointers;
  for (const std::string& a : argv) pointers.push_back(const_cast<char*>(a.c_str()));
  pointers.push_back(nullptr);
  return pointers;
}

// Folds both ways of ending into one number, as a shell does: exit status 3 gives 3, death by
// signal 9 gives 137. A signal arriving during the wait only restarts it; -1 means that no status
// could be had.
int waitFor(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return -1;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

void drain(int outFd, int errFd, Finished& result) {
  char buffer[65536];
  while (outFd >= 0 || errFd >= 0) {
    pollfd fds[2];
    nfds_t n = 0;
    if (outFd >= 0) fds[n++] = {outFd, POLLIN, 0};
    if (errFd >= 0) fds[n++] = {errFd, POLLIN, 0};
    if (poll(fds, n, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (nfds_t k = 0; k < n; ++k) {
      // Anything reported counts, not just POLLIN: when the writer has gone, poll may give POLLHUP
      // alone, and only the read returning 0 shows the end.
      if (fds[k].revents == 0) continue;
      int fd = fds[k].fd;
      ssize_t got = read(fd, buffer, sizeof buffer);
      if (got > 0) {
        (fd == outFd ? result.out : result.err).append(buffer, static_cast<std::size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        // Setting the descriptor to -1 keeps it out of the next poll; the loop ends once both are
        // -1.
        close(fd);
        (fd == outFd ? outFd : errFd) = -1;
      }
    }
  }
}

// Spawns argv; when capture is true, its standard output and error are read into the result,
// otherwise its standard output is joined to the tool's standard error.
Finished spawnAndWait(const std::vector<std::string>& argv, bool capture,
                      std::atomic<pid_t>* running = nullptr) {
  Finished result;
  int out[2] = {-1, -1}, err[2] = {-1, -1};
  // Close-on-exec keeps the pipe ends themselves out of the program. It has only the copies that
  // dup2 makes as 1 and 2, which do not carry the flag.
  if (capture && (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0)) {
    result.error = std::strerror(errno);
    return result;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (capture) {
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  } else {
    posix_spawn_file_actions_adddup2(&actions, 2, 1);
  }
  std::vector<char*> args = argumentPointers(argv);
  // One that a handler may end runs in a process group of its own, which the handler ends whole
  // (a compiler driver and the programs it started).
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  if (running) {
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    // Group 0 stands for the child's own process id, so one number names both the program and its
    // group.
    posix_spawnattr_setpgroup(&attributes, 0);
  }
  pid_t pid = 0;
  int failed = posix_spawnp(&pid, args[0], &actions, &attributes, args.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (capture) {
    // The tool's write ends must be closed before drain: while one is open, the pipes never report
    // their end and drain would wait forever.
    close(out[1]);
    close(err[1]);
  }
  if (failed != 0) {
    if (capture) {
      close(out[0]);
      close(err[0]);
    }
    // posix_spawnp returns the error number itself rather than setting errno.
    result.error = std::strerror(failed);
    return result;
  }
  result.started = true;
  if (running) running->store(pid);
  // Output is read before the wait, since a program blocked on a full pipe would never exit.
  if (capture) drain(out[0], err[0], result);
  result.status = waitFor(pid);
  if (running) running->store(0);
  return result;
}

} // namespace

Finished runCaptured(const std::vector<std::string>& argv, std::atomic<pid_t>* running) {
  return spawnAndWait(argv, true, running);
}

Finished runToStderr(const std::vector<std::string>& argv) { return spawnAndWait(argv, false); }

std::string execProgram(const std::string& path, const std::vector<std::string>& argv) {
  std::vector<char*> args = argumentPointers(argv);
  // No PATH search here, and a successful execv does not return, so the next line is reached only
  // on failure.
  execv(path.c_str(), args.data());
  return std::strerror(errno);
}

std::string showCommand(const std::vector<std::string>& argv) {
  std::string line;
  for (const std::string& a : argv) {
    if (!line.empty()) line += ' ';
    // An empty argument is not plain, so it shows as '' instead of vanishing.
    bool plain = !a.empty() && a.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTU"
                                                   "VWXYZ0123456789-_./=+,:@%") == std::string::npos;
    if (plain) {
      line += a;
      continue;
    }
    line += '\'';
    // A quote cannot be escaped inside single quotes, so it closes them, adds \' and reopens them:
    // it's becomes 'it'\''s'.
    for (char c : a) line += c == '\'' ? std::string("'\\''") : std::string(1, c);
    line += '\'';
  }
  return line;
}

} // namespace zelk::tool
