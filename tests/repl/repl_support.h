// Driving zelk-repl from the build tree through its standard input, on a program written into a
// private directory.
#pragma once

#include "tests/support/subprocess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace zelk::test {

inline const std::string replPath = ZELK_BINARY_DIR "/bin/zelk-repl";

// True in the sanitizer build, where the REPL cannot limit an evaluation's memory (the
// sanitizer reserves a vast shadow memory).
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool replSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool replSanitized = true;
#else
inline constexpr bool replSanitized = false;
#endif
#else
inline constexpr bool replSanitized = false;
#endif

// The lines typed, one per line, into `zelk-repl args...` run in dir.
inline Outcome runRepl(const std::vector<std::string>& args, const std::vector<std::string>& lines,
                       const std::string& dir = "") {
  std::string input;
  for (const std::string& line : lines) input += line + "\n";
  std::vector<std::string> argv{replPath};
  argv.insert(argv.end(), args.begin(), args.end());
  return runCommand(argv, input, dir);
}

// zelk-repl run in dir with pipes, for a conversation: a line is sent, its answer read back
// before the next (so that something can change between them). Its standard error goes to
// dir/repl.err.
class ReplProcess {
public:
  ReplProcess(const std::vector<std::string>& args, const std::string& dir) {
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      if (chdir(dir.c_str()) != 0) _exit(126);
      dup2(in[0], 0);
      dup2(out[1], 1);
      int err = open("repl.err", O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (err >= 0) dup2(err, 2);
      close(in[1]);
      close(out[0]);
      std::vector<std::string> argv{replPath};
      argv.insert(argv.end(), args.begin(), args.end());
      std::vector<char*> raw;
      for (std::string& a : argv) raw.push_back(a.data());
      raw.push_back(nullptr);
      execv(raw[0], raw.data());
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    toRepl_ = in[1];
    fromRepl_ = out[0];
  }
  ~ReplProcess() {
    if (toRepl_ >= 0) close(toRepl_);
    if (fromRepl_ >= 0) close(fromRepl_);
    if (pid_ > 0) {
      int status = 0;
      waitpid(pid_, &status, 0);
    }
  }
  void send(const std::string& line) {
    std::string text = line + "\n";
    if (write(toRepl_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) return;
  }
  // The next line of standard output (without its newline); empty after 30 s without one.
  std::string readLine() {
    for (;;) {
      std::size_t newline = buffer_.find('\n');
      if (newline != std::string::npos) {
        std::string line = buffer_.substr(0, newline);
        buffer_.erase(0, newline + 1);
        return line;
      }
      struct pollfd p{fromRepl_, POLLIN, 0};
      if (poll(&p, 1, 30000) <= 0) return {};
      char chunk[4096];
      ssize_t n = read(fromRepl_, chunk, sizeof chunk);
      if (n <= 0) return {};
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }
  std::string ask(const std::string& line) {
    send(line);
    return readLine();
  }

private:
  pid_t pid_ = -1;
  int toRepl_ = -1, fromRepl_ = -1;
  std::string buffer_;
};

// The standard types every program with literals declares.
inline const std::string preludeTypes = "data List a = Nil | Cons a (List a);\n"
                                        "data Bool = True | False;\n"
                                        "data Pair a b = Pair a b;\n";

} // namespace zelk::test
