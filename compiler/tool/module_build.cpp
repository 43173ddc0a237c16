// scanWrappers, the -include header and the C compiler command lines.
#include "compiler/tool/module_build.h"

#include "compiler/tool/process.h"
#include "compiler/tool/report.h"
#include "compiler/tool/temp_dir.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>
#include <tuple>
#include <utility>

namespace zelk::tool {
namespace {

bool isIdentifierChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

std::string identifierAt(const std::string& text, std::size_t at) {
  std::size_t end = at;
  while (end < text.size() && isIdentifierChar(text[end])) ++end;
  return text.substr(at, end - at);
}

// The type in the wrapper's "\n  <type> result=0;" line, searched up to the wrapper's end.
std::string resultTypeOf(const std::string& text, std::size_t bodyStart) {
  std::size_t bodyEnd = text.find("\n}", bodyStart);
  std::size_t declaration = text.find(" result=0;", bodyStart);
  if (declaration == std::string::npos || declaration > bodyEnd) return "";
  std::size_t lineStart = text.rfind('\n', declaration);
  lineStart = lineStart == std::string::npos ? 0 : lineStart + 1;
  std::size_t typeStart = text.find_first_not_of(' ', lineStart);
  if (typeStart >= declaration) return "";
  return text.substr(typeStart, declaration - typeStart);
}

std::vector<std::string> compilerCommand(const Toolchain& tools) {
  std::vector<std::string> argv = tools.cc;
  argv.insert(argv.end(), tools.flags.begin(), tools.flags.end());
  argv.push_back("-I" + tools.includeDir);
  return argv;
}

void writeStderr(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

// One C compiler command: what it does for the messages ("compiling mine.c", ...), and whether
// it compiles a module that zelk wrote (ours).
struct Step {
  std::vector<std::string> argv;
  std::string what;
  bool ours = false;
};

// Shows how a C compiler command ended. Its messages are shown after it ends: on failure under
// a line that says what failed, on success as they are (warnings). For a module that zelk wrote,
// only with verbose.
bool reportCompiler(const Step& step, const Finished& run, bool verbose) {
  const std::vector<std::string>& argv = step.argv;
  const std::string& what = step.what;
  const bool ours = step.ours;
  if (!run.started) {
    reportError("cannot run the C compiler \"" + argv[0] + "\": " + run.error);
    return false;
  }
  std::string messages = run.err + run.out;
  const bool hidden = ours && !verbose && !messages.empty();
  if (run.status == 0) {
    if (!hidden) writeStderr(messages);
    return true;
  }
  std::string status = run.status > 128 ? "was killed by signal " + std::to_string(run.status - 128)
                                        : "exited with status " + std::to_string(run.status);
  if (hidden) {
    reportError("internal error: " + what + " failed: the C compiler \"" + argv[0] + "\" " +
                status + " on the module zelk wrote (-v shows its messages)");
    return false;
  }
  reportError(what + " failed: the C compiler \"" + argv[0] + "\" " + status +
              (messages.empty() ? ", with no message" : ":"));
  writeStderr(messages);
  return false;
}

bool runCompiler(const std::vector<std::string>& argv, const std::string& what, bool verbose,
                 bool ours = false) {
  if (verbose) note(showCommand(argv));
  return reportCompiler(Step{argv, what, ours}, runCaptured(argv), verbose);
}

// The C compilers running side by side, for the handler of the signals that end the tool: it
// ends them, and the build fails once they are gone.
constexpr unsigned maxJobs = 32;
std::atomic<pid_t> runningCompilers[maxJobs];
volatile sig_atomic_t interruption = 0;

extern "C" void endCompilers(int signal) {
  interruption = signal;
  for (std::atomic<pid_t>& pid : runningCompilers)
    if (const pid_t p = pid.load(); p > 0) kill(-p, SIGTERM);
}

// After the tool's temporary directories went with the functions that made them: ends the tool
// by the signal that interrupted its build.
void endByInterruption() {
  if (interruption == 0) return;
  std::fflush(stdout);
  std::fflush(stderr);
  signal(interruption, SIG_DFL);
  raise(interruption);
}

// Runs steps, at most jobs at once, and shows how they ended in their order, up to the first
// that failed (none is started after a failure). Whether all succeeded.
bool runCompilers(const std::vector<Step>& steps, unsigned jobs, bool verbose) {
  jobs = std::max(1u, std::min({jobs, maxJobs, static_cast<unsigned>(steps.size())}));
  std::vector<Finished> runs(steps.size());
  std::vector<bool> ran(steps.size(), false);
  std::mutex lock;
  std::size_t next = 0;
  bool failed = false;
  // A signal the tool was started ignoring stays ignored.
  struct sigaction handler{}, oldInt{}, oldTerm{}, oldHup{};
  handler.sa_handler = endCompilers;
  sigemptyset(&handler.sa_mask);
  for (auto [signal, old] : {std::pair{SIGINT, &oldInt}, {SIGTERM, &oldTerm}, {SIGHUP, &oldHup}}) {
    sigaction(signal, nullptr, old);
    if (old->sa_handler != SIG_IGN) sigaction(signal, &handler, nullptr);
  }
  static bool registered = false;
  if (!registered) std::atexit(endByInterruption);
  registered = true;
  const auto work = [&](unsigned slot) {
    for (;;) {
      std::size_t k = 0;
      {
        std::lock_guard<std::mutex> hold(lock);
        if (failed || interruption != 0 || next == steps.size()) return;
        k = next++;
      }
      Finished run = runCaptured(steps[k].argv, &runningCompilers[slot]);
      std::lock_guard<std::mutex> hold(lock);
      failed = failed || !run.started || run.status != 0;
      runs[k] = std::move(run);
      ran[k] = true;
    }
  };
  std::vector<std::thread> threads;
  for (unsigned slot = 1; slot < jobs; ++slot) threads.emplace_back(work, slot);
  work(0);
  for (std::thread& t : threads) t.join();
  sigaction(SIGINT, &oldInt, nullptr);
  sigaction(SIGTERM, &oldTerm, nullptr);
  sigaction(SIGHUP, &oldHup, nullptr);
  if (interruption != 0) return false;
  for (std::size_t k = 0; k < steps.size(); ++k) {
    if (verbose) note(showCommand(steps[k].argv));
    if (!ran[k] || !reportCompiler(steps[k], runs[k], verbose)) return false;
  }
  return true;
}

// What identifies a file's content without reading it, to tell whether a command wrote it.
struct FileState {
  bool exists = false, regular = false;
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  timespec modified{};
};

FileState stateOf(const std::string& path) {
  FileState state;
  struct stat info;
  if (stat(path.c_str(), &info) != 0) return state;
  state.exists = true;
  state.regular = S_ISREG(info.st_mode);
  state.device = info.st_dev;
  state.inode = info.st_ino;
  state.size = info.st_size;
  state.modified = info.st_mtim;
  return state;
}

bool sameState(const FileState& a, const FileState& b) {
  return a.exists == b.exists && a.device == b.device && a.inode == b.inode && a.size == b.size &&
         a.modified.tv_sec == b.modified.tv_sec && a.modified.tv_nsec == b.modified.tv_nsec;
}

bool isCSource(const std::string& path) {
  return path.size() > 2 && path.compare(path.size() - 2, 2, ".c") == 0;
}

} // namespace

void writeFileOrFail(const std::string& path, const std::string& text) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) fatal("cannot write file \"" + path + "\": " + std::strerror(errno));
  for (std::size_t done = 0; done < text.size();) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int error = n < 0 ? errno : ENOSPC;
      close(fd);
      fatal("cannot write file \"" + path + "\": " + std::strerror(error));
    }
    done += static_cast<std::size_t>(n);
  }
  if (close(fd) != 0) fatal("cannot write file \"" + path + "\": " + std::strerror(errno));
}

std::vector<Wrapper> scanWrappers(const std::string& moduleText) {
  static const std::string opening = "void cfunction_";
  std::vector<Wrapper> wrappers;
  std::set<std::string> seen;
  for (std::size_t at = moduleText.find(opening); at != std::string::npos;
       at = moduleText.find(opening, at + 1)) {
    if (at > 0 && moduleText[at - 1] != '\n') continue;
    std::size_t nameStart = at + opening.size();
    std::string name = identifierAt(moduleText, nameStart);
    std::size_t after = nameStart + name.size();
    if (name.empty() || moduleText.compare(after, 3, "(){") != 0) continue;
    if (!seen.insert(name).second) continue;
    wrappers.push_back({name, resultTypeOf(moduleText, after + 3)});
  }
  return wrappers;
}

std::string makeWrapperHeader(const std::vector<Wrapper>& wrappers, bool registration) {
  std::ostringstream h;
  h << "/* Generated by zelk build: the module's C function wrappers as a table for CCALL. */\n"
       "#include \"gm.h\"\n\n";
  for (const Wrapper& w : wrappers) {
    // Only the two C types of the language are declared; a wrapper of any other type name is
    // left to the module text, where the C compiler reports it.
    if (w.resultType == "int" || w.resultType == "string")
      h << w.resultType << " " << w.name << "();\n";
  }
  h << "\n";
  for (const Wrapper& w : wrappers)
    h << "#define cfunction_" << w.name << "() zelk_wrapper_" << w.name << "()\n";
  h << "\nenum {";
  for (std::size_t k = 0; k < wrappers.size(); ++k)
    h << (k == 0 ? "\n  " : ",\n  ") << "cfunction_" << wrappers[k].name << " = " << k;
  h << "\n};\n\n";
  for (const Wrapper& w : wrappers) h << "void zelk_wrapper_" << w.name << "(void);\n";
  if (!registration) return h.str();
  h << "\nstatic CWrapper zelkModuleWrappers[] = {";
  for (std::size_t k = 0; k < wrappers.size(); ++k)
    h << (k == 0 ? "\n  " : ",\n  ") << "zelk_wrapper_" << wrappers[k].name;
  h << "\n};\n\n"
       "__attribute__((constructor)) static void zelkRegisterWrappers(void) {\n"
       "  cWrappers = zelkModuleWrappers;\n"
       "  cWrapperCount = "
    << wrappers.size()
    << ";\n"
       "}\n";
  return h.str();
}

std::string commandPath(const std::string& path) {
  return !path.empty() && (path[0] == '-' || path[0] == '@') ? "./" + path : path;
}

namespace {

unsigned jobsAsked() {
  const char* text = std::getenv("ZELK_JOBS");
  if (!text || !*text) return 0;
  char* end = nullptr;
  errno = 0;
  const unsigned long n = std::strtoul(text, &end, 10);
  if (*end != '\0' || errno != 0 || n < 1 || text[0] == '-') return 0;
  return static_cast<unsigned>(std::min<unsigned long>(n, maxJobs));
}

} // namespace

unsigned compilerJobs() {
  if (const unsigned asked = jobsAsked()) return asked;
  cpu_set_t cpus;
  if (sched_getaffinity(0, sizeof cpus, &cpus) != 0) return 1;
  return static_cast<unsigned>(std::max(1, std::min(CPU_COUNT(&cpus), static_cast<int>(maxJobs))));
}

namespace {

// The machine's time in jiffies so far, idle and in all, from the first line of /proc/stat (all
// zero where it cannot be read).
std::pair<unsigned long long, unsigned long long> processorTimes() {
  std::ifstream stat("/proc/stat");
  std::string cpu;
  unsigned long long field = 0, idle = 0, total = 0;
  if (!(stat >> cpu) || cpu != "cpu") return {0, 0};
  // user nice system idle iowait irq softirq steal
  for (int k = 0; k < 8 && stat >> field; ++k) {
    total += field;
    if (k == 3 || k == 4) idle += field;
  }
  return {idle, total};
}

} // namespace

IdleProcessors::IdleProcessors() { std::tie(idle_, total_) = processorTimes(); }

unsigned IdleProcessors::count() const {
  const unsigned mine = compilerJobs();
  if (jobsAsked() != 0) return mine;
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  const auto [idle, total] = processorTimes();
  double free = 0;
  // Ten jiffies a processor: a tenth of a second.
  if (online > 0 && total >= total_ + 10ull * static_cast<unsigned long long>(online)) {
    free = static_cast<double>(online) * static_cast<double>(idle - idle_) /
           static_cast<double>(total - total_);
  } else {
    double load = 0;
    if (getloadavg(&load, 1) != 1) return mine;
    free = static_cast<double>(online > 0 ? online : mine) - load;
  }
  const long whole = std::lround(free);
  return whole < 1 ? 1u : std::min(mine, static_cast<unsigned>(whole));
}

namespace {

// The module's parts compiled side by side with the user's C files, then one link.
bool buildParts(const Toolchain& tools, const BuildRequest& request,
                const std::vector<Wrapper>& wrappers, const std::string& dir,
                const std::string& output, const std::string& name) {
  std::vector<std::string> compile = compilerCommand(tools), rest = compile;
  if (!wrappers.empty()) {
    const std::string header = dir + "/zelk_wrappers.h", names = dir + "/zelk_wrapper_names.h";
    writeFileOrFail(header, makeWrapperHeader(wrappers));
    writeFileOrFail(names, makeWrapperHeader(wrappers, false));
    compile.insert(compile.end(), {"-include", header});
    rest.insert(rest.end(), {"-include", names});
  }
  const std::string what =
      request.extras.empty() ? "building " + name : "compiling the module of " + name;
  std::vector<Step> steps;
  std::vector<std::string> link = compilerCommand(tools);
  for (std::size_t k = 0; k < request.parts.size(); ++k) {
    const std::string part = commandPath(dir + "/part" + std::to_string(k));
    writeFileOrFail(part + ".c", request.parts[k]);
    std::vector<std::string> argv = k == 0 ? compile : rest;
    argv.insert(argv.end(), {"-c", part + ".c", "-o", part + ".o"});
    steps.push_back({argv, what, request.generated});
    link.push_back(part + ".o");
  }
  for (std::size_t k = 0; k < request.extras.size(); ++k) {
    const std::string& extra = request.extras[k];
    if (!isCSource(extra)) {
      link.push_back(commandPath(extra));
      continue;
    }
    std::vector<std::string> own = compilerCommand(tools);
    std::string extraObject = dir + "/c" + std::to_string(k) + ".o";
    own.insert(own.end(), {"-c", commandPath(extra), "-o", extraObject});
    steps.push_back({own, "compiling " + extra, false});
    link.push_back(extraObject);
  }
  if (!runCompilers(steps, compilerJobs(), request.verbose)) return false;
  link.insert(link.end(), {"-o", output, tools.library});
  return request.extras.empty()
             ? runCompiler(link, "building " + name, request.verbose, request.generated)
             : runCompiler(link, "linking " + name, request.verbose);
}

} // namespace

int buildModule(const Toolchain& tools, const BuildRequest& request) {
  std::string moduleText;
  if (request.parts.empty()) {
    std::ifstream in(request.module, std::ios::binary);
    if (!in) fatal("cannot read file \"" + request.module + "\"");
    std::ostringstream text;
    text << in.rdbuf();
    moduleText = text.str();
  } else {
    moduleText = request.parts.front();
  }
  std::vector<Wrapper> wrappers = scanWrappers(moduleText);
  const FileState before = stateOf(request.output);
  const std::string output = commandPath(request.output);
  const std::string name = request.name.empty() ? request.output : request.name;

  TempDir work("zelk-build");
  std::vector<std::string> compile = compilerCommand(tools);
  if (!wrappers.empty()) {
    std::string header = work.path() + "/zelk_wrappers.h";
    writeFileOrFail(header, makeWrapperHeader(wrappers));
    compile.insert(compile.end(), {"-include", header});
  }
  bool built = true;
  if (!request.parts.empty()) {
    built = buildParts(tools, request, wrappers, work.path(), output, name);
  } else if (request.extras.empty()) {
    // The module alone: one command compiles and links it.
    compile.push_back(commandPath(request.module));
    compile.insert(compile.end(), {"-o", output, tools.library});
    built = runCompiler(compile, "building " + name, request.verbose, request.generated);
  } else {
    // The module (with the header, which belongs to it alone) and each of the user's C files
    // are compiled on their own, so that a failure names its file; then one link.
    std::vector<std::string> link = compilerCommand(tools);
    std::string object = work.path() + "/module.o";
    compile.insert(compile.end(), {"-c", commandPath(request.module), "-o", object});
    built = runCompiler(compile, "compiling the module of " + name, request.verbose,
                        request.generated);
    link.push_back(object);
    for (std::size_t k = 0; built && k < request.extras.size(); ++k) {
      const std::string& extra = request.extras[k];
      if (!isCSource(extra)) {
        link.push_back(commandPath(extra)); // an object or a library: for the link
        continue;
      }
      std::vector<std::string> own = compilerCommand(tools);
      std::string extraObject = work.path() + "/c" + std::to_string(k) + ".o";
      own.insert(own.end(), {"-c", commandPath(extra), "-o", extraObject});
      built = runCompiler(own, "compiling " + extra, request.verbose);
      link.push_back(extraObject);
    }
    if (built) {
      link.insert(link.end(), {"-o", output, tools.library});
      built = runCompiler(link, "linking " + name, request.verbose);
    }
  }
  if (!built) return 1;
  // A C compiler that ends with success must have written the executable (`true` as $CC).
  FileState after = stateOf(request.output);
  if (!after.exists || !after.regular || sameState(before, after)) {
    reportError("the C compiler \"" + tools.cc[0] + "\" succeeded but wrote no executable \"" +
                request.output + "\"" + (request.name.empty() ? "" : " for " + request.name) + (after.exists ? " (it is unchanged)" : ""));
    return 1;
  }
  return 0;
}

} // namespace zelk::tool
