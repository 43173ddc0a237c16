// The playground's program, built to WebAssembly and run by the page in a worker, once per run,
// in a file system of its own that the page fills and reads back:
//   zelk-playground <prog>.zelk [args ...]
//     compiles the source as zelk run does (its messages and warnings on standard error), loads
//     it into the runtime and evaluates main with the arguments, in the current directory (the
//     program's files); after a runtime failure it adds where in the source it stopped.
//   zelk-playground --record LOG FROM STEPS <prog>.zelk [args ...]   (the recording build)
//     the same run, recorded into LOG as zelk trace records it, without that note.
//   zelk-playground --page LOG STATUS PAGE FROM STEPS <prog>.zelk [args ...]  (recording build)
//     writes the trace page of the recorded run that ended with STATUS.
// The compiler's own files go to /tmp/zelk-build, never beside the program's.
#include "compiler/driver.h"
#include "compiler/largestack.h"
#include "compiler/machine/load.h"
#include "compiler/passes.h"
#include "compiler/tool/commands.h"
#include "compiler/tool/messages.h"
#include "compiler/tool/source_map.h"

#include "gm.h"
#include "output.h"

#if defined(ZELK_RECORD)
#include "compiler/trace/module_info.h"
#include "compiler/trace/page.h"
#include "compiler/trace/recording.h"
#include "runtime/record.h"
#endif

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace zelk;

const std::string buildBase = "/tmp/zelk-build/prog";

[[noreturn]] void fail(const std::string& message) {
  std::fputs(("Error: " + message + "\n").c_str(), stderr);
  std::fflush(stderr);
  std::exit(1);
}

void writeStderr(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

// The source as zelk reads it, compiled as zelk run compiles it; false (after its messages) when
// it does not compile.
bool compile(const std::string& path, std::string& source, bool warnings) {
  SourceText read = readSource(path);
  if (read.error) {
    writeStderr("Error: " + *read.error + "\n");
    return false;
  }
  source = tool::editorText(std::move(read.text));
  mkdir("/tmp/zelk-build", 0755);
  endOnOutOfMemory();
  Compilation compilation(source, Stage::none);
  const CompileReport report = writeCompilation(buildBase, compilation);
  if (report.status == 0) {
    if (tool::showRefusals(compilation, path)) return false;
    if (warnings) tool::showWarnings(compilation, path);
    return true;
  }
  if (!tool::showErrors(compilation, path)) writeStderr(report.err + report.out);
  return false;
}

// The program's words with main as the entry, and its source map.
struct Loaded {
  CompiledProgram program;
  std::optional<tool::SourceMap> map;
};

Loaded encode(const std::string& source) {
  Loaded loaded;
  runWithLargeStack(stackBytesForSource(source.size()), [&] {
    Result<Program> grouped = readProgram(source);
    if (!grouped.ok()) fail("the program compiled once but not again");
    const ProgramCode compilation = compileProgram(grouped.value());
    if (compilation.failure) fail("the program compiled once but not again");
    loaded.program = encodeProgram(grouped.value(), compilation);
    loaded.map = tool::makeSourceMap(grouped.value(), compilation);
  });
  const std::vector<std::string>& names = loaded.program.globalNames;
  for (std::size_t k = 0; k < names.size(); ++k)
    if (names[k] == "main") setEntry(loaded.program, static_cast<int>(k));
  return loaded;
}

void install(const CompiledProgram& program) {
  const std::optional<std::string> refused =
      installProgram(program, [](std::size_t, const CFunDef& c) { return builtinWrapper(c.name); });
  if (refused) fail(*refused);
}

// What zelk run adds after a runtime failure: kept from the program's standard error.
struct FailureNote {
  std::string source, displayName, errTail;
  std::optional<tool::SourceMap> map;
  bool finished = false; // main's value was printed
} note;

void keepStderrTail(int stream, const char* text, std::size_t length) {
  gmWriteStdio(stream, text, length);
  if (stream != gmStderr) return;
  note.errTail.append(text, length);
  if (note.errTail.size() > 16384) note.errTail.erase(0, note.errTail.size() - 8192);
}

// The code address of the global at the head of the graph at stack entry k, or -1.
int headCode(int k) {
  if (k < 0 || k >= nextStack || k >= maxStackSize) return -1;
  int a = stack[k];
  for (int steps = 0; steps < 100000 && a >= 0 && a + 2 < heapSize; ++steps) {
    const int kind = heap[a];
    if (kind == 4 || kind == 3 || kind == 8) { // App: its function; Ind, Idn: the target
      a = heap[a + 1];
      continue;
    }
    return kind == 6 ? heap[a + 2] : -1; // Glb: arity, code address
  }
  return -1;
}

void explainAtExit() {
  if (note.finished || note.errTail.empty() || !note.map || !heap) return;
  std::fflush(stdout);
  int entered = headCode(stackBottom);
  if (entered < 0) entered = headCode(nextStack - 1);
  std::optional<std::uint32_t> enteredCode;
  if (entered >= 0) enteredCode = static_cast<std::uint32_t>(entered);
  const std::string explanation = tool::explainFailure(*note.map, note.errTail, enteredCode, -1,
                                                       note.source, note.displayName);
  if (explanation.empty()) return;
  const bool ended = note.errTail.back() == '\n';
  writeStderr((ended ? "" : "\n") + explanation);
}

std::vector<std::string> programArgv(const std::string& path, char** first, char** end) {
  std::vector<std::string> argv{path.substr(0, path.size() - 5)};
  for (char** a = first; a < end; ++a) argv.emplace_back(*a);
  return argv;
}

int run(const std::string& path, const std::vector<std::string>& argv) {
  std::string source;
  if (!compile(path, source, true)) return 1;
  Loaded loaded = encode(source);
  install(loaded.program);
  note.source = source;
  note.displayName = path;
  note.map = std::move(loaded.map);
  outputHook = keepStderrTail;
  std::atexit(explainAtExit);
  startMachine(loaded.program, argv);
  pc = 0;
  eval();
  note.finished = true;
  return 0;
}

#if defined(ZELK_RECORD)
bool readWhole(const std::string& path, std::string& text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream s;
  s << in.rdbuf();
  text = s.str();
  return !in.bad();
}

long long number(const char* text) {
  char* end = nullptr;
  const long long value = std::strtoll(text, &end, 10);
  if (!*text || *end || value < 0) fail(std::string("not a number of steps: ") + text);
  return value;
}

int record(const std::string& log, long long from, long long steps, const std::string& path,
           const std::vector<std::string>& argv) {
  std::string source;
  if (!compile(path, source, false)) return 1;
  Loaded loaded = encode(source);
  install(loaded.program);
  gm::startRecording(log.c_str(), from, steps, static_cast<long long>(loaded.program.code.size()));
  startMachine(loaded.program, argv);
  pc = 0;
  eval();
  return 0;
}

int page(const std::string& log, int status, const std::string& output, const std::string& path,
         const std::vector<std::string>& arguments, long long from, long long steps) {
  std::string source;
  if (!compile(path, source, false)) return 1;
  std::string moduleText;
  if (!readWhole(buildBase + ".c", moduleText)) fail("cannot read the module");
  trace::ModuleParse module = trace::readModule(moduleText);
  if (!module.error.empty()) fail("cannot read the module: " + module.error);
  trace::PageInput input;
  input.file = path;
  input.source = source;
  input.arguments = arguments;
  input.module = module.info;
  input.status = status;
  input.from = from;
  input.steps = steps;
  runWithLargeStack(stackBytesForSource(source.size()),
                    [&] { trace::addSpans(source, module.info, input); });
  if (!readWhole(log, input.log)) fail("the program left no recording");
  const trace::Recording recording = trace::readRecording(input.log);
  if (recording.finished && !recording.error.empty())
    fail("the recording is malformed: " + recording.error);
  std::ofstream out(output, std::ios::binary);
  out << trace::makePage(input);
  out.close();
  if (!out) fail("cannot write the page");
  return 0;
}
#endif

bool isSource(const std::string& path) {
  return path.size() > 5 && path.compare(path.size() - 5, 5, ".zelk") == 0;
}

} // namespace

int main(int argc, char** argv) {
  char** end = argv + argc;
#if defined(ZELK_RECORD)
  // --record LOG FROM STEPS prog.zelk args... and --page LOG STATUS PAGE FROM STEPS prog.zelk args...
  if (argc >= 6 && std::strcmp(argv[1], "--record") == 0 && isSource(argv[5]))
    return record(argv[2], number(argv[3]), number(argv[4]), argv[5],
                  programArgv(argv[5], argv + 6, end));
  if (argc >= 8 && std::strcmp(argv[1], "--page") == 0 && isSource(argv[7]))
    return page(argv[2], static_cast<int>(number(argv[3])), argv[4], argv[7],
                std::vector<std::string>(argv + 8, end), number(argv[5]), number(argv[6]));
#endif
  if (argc >= 2 && isSource(argv[1])) return run(argv[1], programArgv(argv[1], argv + 2, end));
  fail("usage: zelk-playground <prog>.zelk [args ...]");
}
