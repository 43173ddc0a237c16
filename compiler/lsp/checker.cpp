// fork, a pipe for the report and one for standard error, resource limits in the child, and
// non-blocking reads in the server.
#include "compiler/lsp/checker.h"

#include "compiler/largestack.h"

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
// The address sanitizer reserves a huge range of shadow addresses, so a limit on address space
// would stop the child at once. Such builds run without RLIMIT_AS and keep the time limits.
#define ZELK_LSP_NO_ADDRESS_LIMIT 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZELK_LSP_NO_ADDRESS_LIMIT 1
#endif
#endif

namespace zelk::lsp {
namespace {

using Json = nlohmann::json;

// Output beyond this is dropped: a report is far smaller, and the traces only count.
constexpr std::size_t maxChildOutput = std::size_t{64} << 20;

Json encodeNames(const std::vector<TypedName>& names) {
  Json list = Json::array();
  for (const TypedName& n : names)
    list.push_back({{"name", n.name}, {"type", n.type}, {"parameters", n.parameters}});
  return list;
}

#ifndef ZELK_LSP_NO_ADDRESS_LIMIT
std::size_t mappedBytes() {
  // The first number in statm is the total mapped size in pages. If the file cannot be read, pages
  // stays 0 and the result is 0.
  std::ifstream statm("/proc/self/statm");
  std::size_t pages = 0;
  statm >> pages;
  return pages * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}
#endif

// A pipe may take only part of the text, so the loop goes on from done. An error ends it silently:
// the reader then finds a line without its newline.
void writeAll(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

// Runs in the forked process and never returns to the constructor's code. The redirections and
// limits must be in place before the compiler starts, since they apply to all that it does.
[[noreturn]] void runChild(std::string_view source, const CheckLimits& limits, int resultFd,
                           int errorFd) {
  // The kernel kills this child when the thread that forked it ends, so a check does not outlive
  // its server.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  const int null = open("/dev/null", O_RDWR);
  // Standard input and output are still the parent's after fork. Pointing them at /dev/null keeps
  // the check from reading the parent's input or mixing its own output into the parent's.
  dup2(null, 0);
  dup2(null, 1);
  dup2(errorFd, 2);
  const std::size_t stack = stackBytesForSource(source.size());
#ifndef ZELK_LSP_NO_ADDRESS_LIMIT
  // Room for two large stacks: the check's own and one that a pass may start for itself.
  const rlim_t space = static_cast<rlim_t>(mappedBytes() + 2 * stack + limits.memoryBytes);
  // RLIMIT_AS counts mappings inherited through fork and stacks that are only reserved, so both
  // are added to the memory allowed. With a source of 1 MiB and a frameScale of 1, each stack is
  // 256 + 512 = 768 MiB, and the two add 1536 MiB.
  const rlimit addressSpace{space, space};
  setrlimit(RLIMIT_AS, &addressSpace);
#endif
  // A second bound on time, should the server be gone.
  const auto seconds = static_cast<rlim_t>(limits.time.count() / 1000 + 2);
  // The limit counts processor time in whole seconds: a time limit of 5000 ms gives 5000 / 1000 +
  // 2 = 7 seconds.
  const rlimit cpu{seconds, seconds};
  setrlimit(RLIMIT_CPU, &cpu);
  CompilerReport report;
  runWithLargeStack(stack, [&] {
    try {
      // The callback sends a preliminary report on its own line. If the compiler later stops the
      // process, collect can still use those names and types.
      report = checkWithCompiler(source, [&](const CompilerReport& known) {
        writeAll(resultFd, encodeReport(known) + "\n");
      });
    } catch (const std::bad_alloc&) {
      // Written to the error pipe in the form of a compiler failure, so that collect takes it
      // through failureFromRun like any other.
      std::fputs("Error: the check ran out of memory\n", stderr);
      std::fflush(stderr);
      // Ends the whole process from the worker thread. Unlike exit, _exit runs no exit handlers or
      // static destructors copied from the parent.
      _exit(1);
    }
  });
  writeAll(resultFd, encodeReport(report) + "\n");
  _exit(0);
}

// Only the parent's read ends get this flag; the child's write ends still block, so writeAll can
// wait for room in the pipe.
void setNonBlocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

// What is kept of the child's standard error: its end, where its last "Error: " line is.
constexpr std::size_t keptErrorOutput = std::size_t{64} << 10;

// Reads what fd has; false at its end (or on an error). Past keepTail bytes only the last
// keepTail stay; past maxChildOutput the rest is dropped.
bool drain(int fd, std::string& into, std::size_t keepTail = 0) {
  char buffer[65536];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n > 0) {
      // Reading goes on after the cap is reached, because a child facing a full pipe would block
      // and never finish.
      if (into.size() < maxChildOutput) into.append(buffer, static_cast<std::size_t>(n));
      // Trimming waits until twice keepTail is held, so that the text is not moved on every read.
      // With 64 KiB to keep, it grows past 128 KiB before it is cut back to its last 64 KiB.
      if (keepTail > 0 && into.size() > 2 * keepTail) into.erase(0, into.size() - keepTail);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // Nothing more to read for now, but the write end is still open: the caller must come back.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    return false;
  }
}

// Drops every report but the last complete one (and what has come of a later one): the child
// sends what it knows before inference, then all of it.
void keepLastReport(std::string& text) {
  const std::size_t lastEnd = text.rfind('\n');
  if (lastEnd == std::string::npos || lastEnd == 0) return;
  // For "A\nB\nC" the last newline is at 3 and the one before it at 1, so "A\n" goes and "B\nC"
  // stays. With only one newline nothing is dropped.
  const std::size_t previousEnd = text.rfind('\n', lastEnd - 1);
  if (previousEnd != std::string::npos) text.erase(0, previousEnd + 1);
}

// The last complete line of the child's reports (each is one line of JSON).
std::string lastLine(const std::string& text) {
  if (text.empty() || text.back() != '\n') return "";
  const std::size_t end = text.size() - 1;
  // For "A\nB\n" end is 3, the earlier newline is at 1, and the result is "B". The test for end ==
  // 0 keeps end - 1 from wrapping around when the text is a lone newline.
  const std::size_t newline = end == 0 ? std::string::npos : text.rfind('\n', end - 1);
  const std::size_t start = newline == std::string::npos ? 0 : newline + 1;
  return text.substr(start, end - start);
}

// A report whose fields are not what the child writes.
struct BadReport {};

CompilerReport failed(std::string message) {
  CompilerReport report;
  report.failure =
      CompilerFailure{std::move(message), std::nullopt, std::nullopt, std::nullopt, "", ""};
  return report;
}

} // namespace

// Optional fields without a value and empty pass and name strings are left out; decodeReport tests
// for them or supplies defaults. A field added here must be read there too.
std::string encodeReport(const CompilerReport& report) {
  Json json{{"functions", encodeNames(report.functions)},
            {"constructors", encodeNames(report.constructors)},
            {"cfunctions", encodeNames(report.cfunctions)}};
  if (report.failure) {
    const CompilerFailure& f = *report.failure;
    Json failure{{"message", f.message}};
    if (f.begin) failure["begin"] = *f.begin;
    if (f.end) failure["end"] = *f.end;
    if (f.function) failure["function"] = *f.function;
    if (!f.pass.empty()) failure["pass"] = f.pass;
    if (!f.name.empty()) failure["name"] = f.name;
    json["failure"] = failure;
  }
  Json messages = Json::array();
  for (const CompilerMessage& m : report.messages) {
    Json fix = Json::array();
    for (const CompilerMessage::Replacement& r : m.fix)
      fix.push_back({{"begin", r.begin}, {"end", r.end}, {"text", r.text}});
    messages.push_back({{"severity", static_cast<int>(m.severity)},
                        {"message", m.message},
                        {"hint", m.hint},
                        {"begin", m.begin},
                        {"end", m.end},
                        {"fix", fix}});
  }
  json["messages"] = messages;
  // An indent of -1 puts everything on one line, and newlines inside strings are escaped, so a raw
  // newline can mark the end of a report. Bytes that are not valid UTF-8 are replaced; the default
  // handler would throw on them.
  return json.dump(-1, ' ', false, Json::error_handler_t::replace);
}

CompilerReport decodeReport(const std::string& text) {
  try {
    // The lists' elements are decoded as the parser finishes each and left out of the tree: a
    // large document's report is never held as a whole tree.
    CompilerReport report;
    std::string list; // the top-level field being read
    auto element = [&](int depth, Json::parse_event_t event, Json& parsed) {
      if (depth == 1 && event == Json::parse_event_t::key) list = parsed.get<std::string>();
      // Depth 0 is the report, 1 its lists and the failure object, 2 the elements of the lists.
      // The replacements in a message's fix lie deeper, so they are still in the tree when their
      // message ends.
      if (depth != 2 || event != Json::parse_event_t::object_end) return true;
      if (list == "functions" || list == "constructors" || list == "cfunctions") {
        std::vector<TypedName>& names = list == "functions"      ? report.functions
                                        : list == "constructors" ? report.constructors
                                                                 : report.cfunctions;
        names.push_back(TypedName{parsed.at("name").get<std::string>(),
                                  parsed.at("type").get<std::string>(),
                                  parsed.at("parameters").get<std::vector<std::string>>()});
        // Returning false discards the element just copied, leaving its array empty in the tree.
        return false;
      }
      if (list == "messages") {
        const Json& m = parsed;
        // Clamped to 0 through 2 before the cast: a severity of 7 becomes 2.
        const int severity = std::clamp(m.at("severity").get<int>(), 0, 2);
        CompilerMessage message{static_cast<CompilerMessage::Severity>(severity),
                                m.at("message").get<std::string>(), m.at("hint").get<std::string>(),
                                m.at("begin").get<std::size_t>(), m.at("end").get<std::size_t>()};
        for (const Json& r : m.value("fix", Json::array()))
          message.fix.push_back({r.at("begin").get<std::size_t>(), r.at("end").get<std::size_t>(),
                                 r.at("text").get<std::string>()});
        report.messages.push_back(std::move(message));
        return false;
      }
      return true;
    };
    const Json json = Json::parse(text, element);
    // The arrays are empty by now; this checks only that each field was there and was a list. A
    // missing field makes at() throw a Json exception, caught below.
    for (const char* field : {"functions", "constructors", "cfunctions"})
      if (!json.at(field).is_array()) throw BadReport{};
    if (json.contains("failure")) {
      const Json& f = json.at("failure");
      CompilerFailure failure{f.at("message").get<std::string>(), std::nullopt, std::nullopt,
                              std::nullopt, f.value("pass", std::string()),
                              f.value("name", std::string())};
      if (f.contains("begin")) failure.begin = f.at("begin").get<std::size_t>();
      if (f.contains("end")) failure.end = f.at("end").get<std::size_t>();
      if (f.contains("function")) failure.function = f.at("function").get<std::size_t>();
      report.failure = std::move(failure);
    }
    return report;
  } catch (const Json::exception&) {
    // Empty text ends here as well, since it is not valid JSON: a child that exits with 0 but sent
    // no complete line is reported as a failure.
    return failed("the check sent back a report that cannot be read");
  } catch (const BadReport&) {
    return failed("the check sent back a report that cannot be read");
  }
}

Check::Check(std::string_view source, CheckLimits limits)
    : deadline_(std::chrono::steady_clock::now() + limits.time), limits_(limits) {
  int resultPipe[2], errorPipe[2];
  // With O_CLOEXEC the descriptors do not leak into programs that the process may later execute.
  if (pipe2(resultPipe, O_CLOEXEC) != 0) {
    report_ = failed("cannot start a check: no pipe");
    done_ = true;
    return;
  }
  if (pipe2(errorPipe, O_CLOEXEC) != 0) {
    close(resultPipe[0]);
    close(resultPipe[1]);
    report_ = failed("cannot start a check: no pipe");
    done_ = true;
    return;
  }
  // Output still buffered at the fork would exist in both processes and could be written twice.
  std::fflush(nullptr);
  child_ = fork();
  if (child_ == 0) {
    close(resultPipe[0]);
    close(errorPipe[0]);
    runChild(source, limits, resultPipe[1], errorPipe[1]);
  }
  // The parent must give up its write ends. While it held them, read would never report the end of
  // the pipe, and advance would wait for the deadline even after the child had exited.
  close(resultPipe[1]);
  close(errorPipe[1]);
  resultFd_ = resultPipe[0];
  errorFd_ = errorPipe[0];
  if (child_ < 0) {
    close(resultFd_);
    close(errorFd_);
    resultFd_ = errorFd_ = -1;
    report_ = failed("cannot start a check: no process");
    done_ = true;
    return;
  }
  setNonBlocking(resultFd_);
  setNonBlocking(errorFd_);
}

Check::~Check() {
  // Above 0 only while a child has not been collected. The test matters: kill with -1 would signal
  // every process this user may signal. The waitpid leaves no zombie behind.
  if (child_ > 0) {
    kill(child_, SIGKILL);
    waitpid(child_, nullptr, 0);
  }
  if (resultFd_ >= 0) close(resultFd_);
  if (errorFd_ >= 0) close(errorFd_);
}

// Empty once the check is done. The set can shrink after any advance, so ask again before each
// poll.
std::vector<int> Check::descriptors() const {
  std::vector<int> fds;
  if (resultFd_ >= 0) fds.push_back(resultFd_);
  if (errorFd_ >= 0) fds.push_back(errorFd_);
  return fds;
}

// Does not wait for output, so an event loop can call it whenever a descriptor is ready or the
// deadline has come. The end of both pipes is tested before the deadline: a child that finished
// just in time still has its report used.
bool Check::advance() {
  if (done_) return true;
  if (resultFd_ >= 0 && !drain(resultFd_, result_)) {
    close(resultFd_);
    resultFd_ = -1;
  }
  keepLastReport(result_);
  if (errorFd_ >= 0 && !drain(errorFd_, errors_, keptErrorOutput)) {
    close(errorFd_);
    errorFd_ = -1;
  }
  if (resultFd_ < 0 && errorFd_ < 0) {
    collect(false);
  } else if (std::chrono::steady_clock::now() >= deadline_) {
    collect(true);
  }
  return done_;
}

void Check::collect(bool timedOut) {
  if (timedOut) kill(child_, SIGKILL);
  int status = 0;
  // A signal can interrupt the wait, which is then repeated; otherwise status would still be 0 and
  // read as a normal exit.
  while (waitpid(child_, &status, 0) < 0 && errno == EINTR) {
  }
  // The process id may be reused once the child is reaped, so the destructor must not find it
  // here.
  child_ = -1;
  done_ = true;
  if (timedOut) {
    report_ = failed("the check of this document took longer than " +
                     std::to_string(limits_.time.count()) + " ms and was stopped");
  } else if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
    report_ = decodeReport(lastLine(result_));
  } else if (WIFEXITED(status)) {
    // What was known before the compiler stopped, and why it stopped.
    if (!lastLine(result_).empty()) report_ = decodeReport(lastLine(result_));
    // Set after decoding, which replaces the whole report. The names from the preliminary report
    // stay beside the failure.
    report_.failure = failureFromRun(errors_);
  } else if (WIFSIGNALED(status) && WTERMSIG(status) == SIGXCPU) {
    report_ = failed("the check of this document took too long and was stopped");
  } else {
    report_ = failed("the check of this document stopped (signal " +
                     std::to_string(WIFSIGNALED(status) ? WTERMSIG(status) : 0) +
                     "); it may have run out of memory");
  }
  // After a timeout one or both pipes are still open; otherwise advance has closed them already.
  if (resultFd_ >= 0) close(resultFd_);
  if (errorFd_ >= 0) close(errorFd_);
  resultFd_ = errorFd_ = -1;
}

CompilerReport checkSource(std::string source, CheckLimits limits) {
  Check check(std::move(source), limits);
  while (!check.advance()) {
    std::vector<pollfd> fds;
    for (int fd : check.descriptors()) fds.push_back(pollfd{fd, POLLIN, 0});
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        check.deadline() - std::chrono::steady_clock::now());
    // The cast drops fractions of a millisecond, so 0.4 ms left becomes 0; the added 1 keeps poll
    // from returning at once and the loop from spinning. A poll that fails or is interrupted just
    // leads to another advance.
    poll(fds.data(), fds.size(), static_cast<int>(std::max<long>(left.count(), 0) + 1));
  }
  return check.report();
}

} // namespace zelk::lsp
