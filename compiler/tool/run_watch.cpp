// runWatched: posix_spawn, a pipe for standard error relayed as it comes, and the child's exit
// passed on.
#include "compiler/tool/run_watch.h"

#include "compiler/tool/line_holder.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace zelk::tool {
namespace {

constexpr std::size_t keptTail = 8192;

volatile sig_atomic_t childPid = 0;

long long memoryBound = 0;

void forwardSignal(int signal) {
  if (childPid > 0)
    kill(static_cast<pid_t>(childPid), signal);
}

// Writes all of data to fd; gives up silently if fd fails (the program's output must go on),
// and says whether it failed because its reader is gone.
void writeAll(int fd, const char* data, std::size_t size, bool& broken, bool& readerGone) {
  while (size > 0 && !broken) {
    const ssize_t n = write(fd, data, size);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0) {
      broken = true;
      readerGone = n < 0 && errno == EPIPE;
      return;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
}

} // namespace

Watched runWatched(const std::string& path, const std::vector<std::string>& argv, int keptFd,
                   std::string_view heldPrefix) {
  Watched run;
  int errPipe[2];
  if (pipe2(errPipe, O_CLOEXEC) != 0) {
    run.error = std::strerror(errno);
    return run;
  }
  std::vector<char*> args;
  for (const std::string& a : argv)
    args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  struct sigaction ignore {
  }, forward{}, oldInt{}, oldQuit{}, oldTerm{}, oldHup{}, oldPipe{};
  ignore.sa_handler = SIG_IGN;
  forward.sa_handler = forwardSignal;
  sigaction(SIGINT, &ignore, &oldInt);
  sigaction(SIGQUIT, &ignore, &oldQuit);
  sigaction(SIGPIPE, &ignore, &oldPipe);
  sigaction(SIGTERM, &forward, &oldTerm);
  sigaction(SIGHUP, &forward, &oldHup);

  // posix_spawn: no copy of the tool's address space; the program gets the default actions of
  // the signals the tool handles, and the pipe as its standard error.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, errPipe[1], STDERR_FILENO);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  for (int signal : {SIGINT, SIGQUIT, SIGPIPE, SIGTERM, SIGHUP})
    sigaddset(&defaults, signal);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
  pid_t pid = -1;
  // The program's address space is bounded by a soft limit it inherits; the tool's own comes
  // back as soon as it has started.
  rlimit own{};
  const bool limited = memoryBound > 0 && getrlimit(RLIMIT_AS, &own) == 0;
  if (limited) {
    rlimit bounded = own;
    bounded.rlim_cur = std::min<rlim_t>(static_cast<rlim_t>(memoryBound), own.rlim_cur);
    setrlimit(RLIMIT_AS, &bounded);
  }
  const int spawned = posix_spawn(&pid, path.c_str(), &actions, &attributes, args.data(), environ);
  if (limited)
    setrlimit(RLIMIT_AS, &own);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  close(errPipe[1]);
  if (keptFd >= 0)
    close(keptFd);
  if (spawned != 0) {
    run.error = std::strerror(spawned);
    close(errPipe[0]);
  } else {
    childPid = pid;
    bool broken = false, readerGone = false;
    LineHolder holder{heldPrefix};
    char buffer[16384];
    for (;;) {
      const ssize_t n = read(errPipe[0], buffer, sizeof buffer);
      if (n < 0 && errno == EINTR)
        continue;
      if (n <= 0)
        break;
      const std::string relayed = holder.relay(std::string_view(buffer, static_cast<std::size_t>(n)));
      writeAll(STDERR_FILENO, relayed.data(), relayed.size(), broken, readerGone);
      run.errTail.append(buffer, static_cast<std::size_t>(n));
      if (run.errTail.size() > 2 * keptTail)
        run.errTail.erase(0, run.errTail.size() - keptTail);
      // The reader of the tool's standard error is gone: the program's write there fails as it
      // would have alone. It gets the SIGPIPE of that write, and its standard error is closed,
      // so that one that ignores the signal meets EPIPE at its next write.
      if (readerGone) {
        kill(pid, SIGPIPE);
        break;
      }
    }
    close(errPipe[0]);
    // A line start that matched the prefix when the output ended is written; a held line stays.
    writeAll(STDERR_FILENO, holder.start.data(), holder.start.size(), broken, readerGone);
    run.held = std::move(holder.held);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    childPid = 0;
    run.started = true;
    if (WIFSIGNALED(status))
      run.signal = WTERMSIG(status);
    else
      run.status = WEXITSTATUS(status);
  }
  sigaction(SIGINT, &oldInt, nullptr);
  sigaction(SIGQUIT, &oldQuit, nullptr);
  sigaction(SIGPIPE, &oldPipe, nullptr);
  sigaction(SIGTERM, &oldTerm, nullptr);
  sigaction(SIGHUP, &oldHup, nullptr);
  return run;
}

void boundProgramMemory(long long bytes) { memoryBound = bytes; }

long long defaultProgramMemory() {
  const long pages = sysconf(_SC_PHYS_PAGES), pageSize = sysconf(_SC_PAGESIZE);
  if (pages <= 0 || pageSize <= 0)
    return 0;
  return static_cast<long long>(pages) * pageSize / 2;
}

void endAsProgramEnded(const Watched& run) {
  if (run.signal != 0) {
    std::fflush(nullptr);
    signal(run.signal, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, run.signal);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    raise(run.signal);
    std::_Exit(128 + run.signal); // a signal that does not end a process
  }
  std::exit(run.status);
}

} // namespace zelk::tool
