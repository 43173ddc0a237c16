// The server against clients that misbehave and documents that are large: a client that stops
// reading, one that goes away, and a document of megabytes. The server runs in a child process
// with its own options (a short stall timeout) and a bound on its address space, so that a
// fault shows as a failure, never as a machine out of memory.
#include "compiler/lsp/server.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#define ZELK_TEST_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZELK_TEST_SANITIZED 1
#endif
#endif

namespace {

using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;

// A program of about `bytes` bytes: small functions over lists, a dozen tokens a line.
std::string largeProgram(std::size_t bytes) {
  std::string text = "data List a = Nil | Cons a (List a);\n";
  for (std::size_t k = 0; text.size() < bytes; ++k)
    text += "walk" + std::to_string(k) + " xs = case xs of\n  Nil -> " + std::to_string(k) +
            ";\n  Cons y ys -> y + (walk" + std::to_string(k > 0 ? k - 1 : 0) +
            " ys);\n-- a comment line\n";
  return text + "main = walk0 [1, 2, 3]";
}

std::string framed(const Json& message) {
  const std::string body = message.dump();
  return "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// A field of /proc/<pid>/status in kB, or -1.
long statusKb(pid_t pid, const std::string& field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
  return -1;
}

// The children of a process.
std::vector<pid_t> childrenOf(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
  std::vector<pid_t> children;
  for (pid_t child; in >> child;) children.push_back(child);
  return children;
}

// Whether pid is a live process whose parent is parent (a zombie has ended).
bool runsUnder(pid_t pid, pid_t parent) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  if (!std::getline(in, stat)) return false;
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  char state = 0;
  pid_t ppid = 0;
  fields >> state >> ppid;
  return state != 'Z' && ppid == parent;
}

// serve() in a child process on pipes, its standard error captured.
class ServerProcess {
public:
  explicit ServerProcess(zelk::lsp::ServerOptions options) {
    int in[2], out[2], err[2];
    if (pipe(in) != 0 || pipe(out) != 0 || pipe(err) != 0) std::abort();
    pid_ = fork();
    if (pid_ == 0) {
      dup2(err[1], 2);
      close(in[1]);
      close(out[0]);
      close(err[0]);
#ifndef ZELK_TEST_SANITIZED
      // A bound on what a fault could take; checks raise their own soft limit as they need.
      const rlimit space{rlim_t{4} << 30, RLIM_INFINITY};
      setrlimit(RLIMIT_AS, &space);
#endif
      _exit(zelk::lsp::serve(in[0], out[1], options));
    }
    close(in[0]);
    close(out[1]);
    close(err[1]);
    to_ = in[1];
    from_ = out[0];
    errors_ = err[0];
    signal(SIGPIPE, SIG_IGN);
  }
  ~ServerProcess() {
    closeInput();
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (from_ >= 0) close(from_);
    close(errors_);
  }

  pid_t pid() const { return pid_; }
  int input() const { return to_; }
  void closeInput() {
    if (to_ >= 0) close(to_);
    to_ = -1;
  }
  void closeOutput() {
    if (from_ >= 0) close(from_);
    from_ = -1;
  }

  void send(const Json& message) {
    const std::string bytes = framed(message);
    ASSERT_EQ(write(to_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  // Sends a request and waits for its answer (30 s at most), passing over notifications.
  Json request(const std::string& method, Json params) {
    const int id = ++lastId_;
    send({{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", std::move(params)}});
    for (;;) {
      Json m = read();
      if (m.is_null() || (m.contains("id") && m["id"] == id)) return m;
    }
  }
  Json read() {
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    for (;;) {
      const std::size_t end = buffer_.find("\r\n\r\n");
      if (end != std::string::npos) {
        const std::size_t length = std::stoul(buffer_.substr(buffer_.find(':') + 1));
        if (buffer_.size() >= end + 4 + length) {
          Json m = Json::parse(buffer_.substr(end + 4, length));
          buffer_.erase(0, end + 4 + length);
          return m;
        }
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      pollfd p{from_, POLLIN, 0};
      if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) {
        ADD_FAILURE() << "no message from the server within 30 s";
        return nullptr;
      }
      char chunk[1 << 16];
      const ssize_t n = ::read(from_, chunk, sizeof chunk);
      if (n <= 0) {
        ADD_FAILURE() << "the server closed its output";
        return nullptr;
      }
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }
  void initialize() {
    ASSERT_TRUE(request("initialize", {{"capabilities", Json::object()}}).contains("result"));
  }
  void open(const std::string& uri, const std::string& text) {
    send({{"jsonrpc", "2.0"},
          {"method", "textDocument/didOpen"},
          {"params", {{"textDocument", {{"uri", uri}, {"languageId", "zelk"}, {"version", 1}, {"text", text}}}}}});
  }
  // The exit status once the process has ended (-1 if it has not within the time).
  int waitExit(std::chrono::milliseconds within) {
    const auto deadline = Clock::now() + within;
    while (Clock::now() < deadline) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
  }
  std::string errorOutput() {
    std::string text;
    char chunk[4096];
    fcntl(errors_, F_SETFL, O_NONBLOCK);
    for (ssize_t n; (n = ::read(errors_, chunk, sizeof chunk)) > 0;) text.append(chunk, static_cast<std::size_t>(n));
    return text;
  }

private:
  pid_t pid_ = -1;
  int to_ = -1, from_ = -1, errors_ = -1;
  int lastId_ = 0;
  std::string buffer_;
};

const char* const uri = "file:///work/large.zelk";

Json textDocument() { return {{"textDocument", {{"uri", uri}}}}; }
Json at(int line, int character) {
  return {{"textDocument", {{"uri", uri}}}, {"position", {{"line", line}, {"character", character}}}};
}

// A client that asks for large answers and reads none: the server takes no more requests once
// a few megabytes wait for the client, stays small, and ends after the stall timeout with a
// message instead of waiting for good.
TEST(LanguageServerClients, AClientThatStopsReadingHoldsTheServerBackThenEndsIt) {
  zelk::lsp::ServerOptions options;
  options.stallTimeout = std::chrono::milliseconds(1500);
  ServerProcess server(options);
  server.initialize();
  server.open(uri, largeProgram(20000)); // semantic tokens of about 60 KB
  ASSERT_TRUE(server.request("textDocument/semanticTokens/full", textDocument()).contains("result"));
  // 3,000 requests would queue 180 MB of answers; they are written while the server reads.
  fcntl(server.input(), F_SETFL, O_NONBLOCK);
  std::string requests;
  for (int k = 0; k < 3000; ++k)
    requests += framed({{"jsonrpc", "2.0"}, {"id", 1000 + k}, {"method", "textDocument/semanticTokens/full"},
                        {"params", textDocument()}});
  std::size_t sent = 0;
  for (auto idle = Clock::now(); sent < requests.size() && Clock::now() - idle < std::chrono::milliseconds(500);) {
    const ssize_t n = write(server.input(), requests.data() + sent, requests.size() - sent);
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
      idle = Clock::now();
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  EXPECT_LT(sent, requests.size()) << "the server read every request while its answers waited";
#ifndef ZELK_TEST_SANITIZED // whose allocator holds freed blocks back
  const long peakKb = statusKb(server.pid(), "VmHWM");
  EXPECT_GT(peakKb, 0);
  EXPECT_LT(peakKb, 64 * 1024) << "kB held for a client that reads nothing";
#endif
  EXPECT_EQ(server.waitExit(std::chrono::seconds(10)), 1) << "the server ends after the stall";
  EXPECT_NE(server.errorOutput().find("the client has read none of the server's output for 1500 ms"),
            std::string::npos);
}

// A client that goes away while checks run: the server ends, and its checks with it.
TEST(LanguageServerClients, AClientThatExitsEndsTheServerAndItsChecks) {
  ServerProcess server(zelk::lsp::ServerOptions{});
  server.initialize();
  for (const char* name : {"file:///work/a.zelk", "file:///work/b.zelk"}) server.open(name, largeProgram(1000000));
  // Answered once both documents are open, and so both checks started.
  ASSERT_TRUE(server.request("textDocument/foldingRange", textDocument()).contains("result"));
  const std::vector<pid_t> checks = childrenOf(server.pid());
  EXPECT_FALSE(checks.empty()) << "the checks of two large documents ended at once";
  const pid_t parent = server.pid();
  server.closeInput();
  server.closeOutput();
  EXPECT_EQ(server.waitExit(std::chrono::seconds(5)), 1) << "the input ended without an exit";
  for (pid_t check : checks) EXPECT_FALSE(runsUnder(check, parent)) << "check " << check << " runs on";
}

// A document of a megabyte: the server's own memory for it, its index, its answers (the semantic
// tokens, the symbols, a completion, an edit) and its check's report, is a small multiple of
// the text. (Before, the answers' trees and the versions each edit kept took some 70 times.)
TEST(LanguageServerClients, KeepsItsMemoryASmallMultipleOfALargeDocument) {
#ifdef ZELK_TEST_SANITIZED
  GTEST_SKIP() << "the sanitizer's allocator says nothing of the server's own";
#endif
  ServerProcess server(zelk::lsp::ServerOptions{});
  server.initialize();
  const long before = statusKb(server.pid(), "VmHWM");
  const std::string text = largeProgram(1000000);
  server.open(uri, text);
  const Json tokens = server.request("textDocument/semanticTokens/full", textDocument());
  ASSERT_TRUE(tokens.contains("result"));
  EXPECT_GT(tokens["result"]["data"].size(), 5 * 100000u);
  const Json symbols = server.request("textDocument/documentSymbol", textDocument());
  EXPECT_GT(symbols["result"].size(), 10000u);
  const Json completion = server.request("textDocument/completion", at(5, 3)); // after the check
  EXPECT_GT(completion["result"]["items"].size(), 10000u);
  const Json start{{"line", 5}, {"character", 0}};
  Json change{{"range", {{"start", start}, {"end", start}}}, {"text", " "}};
  server.send({{"jsonrpc", "2.0"},
               {"method", "textDocument/didChange"},
               {"params", {{"textDocument", {{"uri", uri}, {"version", 2}}},
                           {"contentChanges", Json::array({change})}}}});
  EXPECT_GT(server.request("textDocument/references", at(5, 3))["result"].size(), 0u);
  const long grown = statusKb(server.pid(), "VmHWM") - before;
  EXPECT_LT(grown * 1024, static_cast<long>(30 * text.size()))
      << "the server's peak grew by " << grown << " kB for a text of " << text.size() << " bytes";
}

} // namespace
