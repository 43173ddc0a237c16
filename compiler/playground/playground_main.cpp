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
#include "compiler/compilation.h"
#include "compiler/driver.h"
#include "compiler/largestack.h"
#include "compiler/machine/load.h"
#include "compiler/passes.h"
#include "compiler/tool/commands.h"
#include "compiler/tool/line_holder.h"
#include "compiler/tool/messages.h"
#include "compiler/tool/show_hook.h"
#include "compiler/tool/source_map.h"
#include "compiler/prelude/prelude.h"

#include "gm.h"
#include "output.h"
#include "show.h"

#if defined(ZELK_RECORD)
#include "compiler/trace/module_info.h"
#include "compiler/trace/page.h"
#include "compiler/trace/recording.h"
#include "runtime/record.h"
#endif

#include <emscripten/emscripten.h>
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

#if defined(ZELK_RECORD)
bool readWhole(const std::string& path, std::string& text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream s;
  s << in.rdbuf();
  text = s.str();
  return !in.bad();
}
#endif

// The source as zelk reads it, compiled as zelk run compiles it (with the prelude's definitions
// in use added by the compilation) or as zelk trace does (the program text with them, compiled
// as it is), up to its code; nothing (after its messages) when it does not compile.
std::optional<Compilation> compile(const std::string& path, bool run) {
  SourceText read = readSource(path);
  if (read.error) {
    writeStderr("Error: " + *read.error + "\n");
    return std::nullopt;
  }
  mkdir("/tmp/zelk-build", 0755);
  endOnOutOfMemory();
  std::string text = tool::editorText(std::move(read.text));
  CompilationHooks hooks;
  if (run) hooks.extend = prelude::addPrelude;
  else text = tool::programText(std::move(text), true);
  Compilation compilation(std::move(text), Stage::none, std::move(hooks));
  const CompileReport report = writeCompilation(buildBase, compilation);
  if (report.status == 0) {
    if (tool::showRefusals(compilation, path)) return std::nullopt;
    if (run) tool::showWarnings(compilation, path);
    compilation.advance(Stage::code);
    return compilation;
  }
  if (!tool::showErrors(compilation, path)) writeStderr(report.err + report.out);
  return std::nullopt;
}

// The program's words with main as the entry, and its source map.
struct Loaded {
  CompiledProgram program;
  std::optional<tool::SourceMap> map;
};

Loaded encode(const Compilation& compilation) {
  Loaded loaded;
  const Program* program = compilation.program();
  const ProgramCode* code = compilation.code();
  if (!program || !code || code->failure) fail("the program has no code");
  runWithLargeStack(stackBytesForSource(compilation.source().size()), [&] {
    loaded.program = encodeProgram(*program, *code);
    loaded.map = tool::makeSourceMap(*program, *code);
  });
  bool entry = false;
  const std::vector<std::string>& names = loaded.program.globalNames;
  for (std::size_t k = 0; k < names.size(); ++k)
    if (names[k] == "main") {
      setEntry(loaded.program, static_cast<int>(k));
      entry = true;
    }
  if (!entry) fail("the program defines no main");
  return loaded;
}

void install(const CompiledProgram& program) {
  const std::optional<std::string> refused =
      installProgram(program, [](std::size_t, const CFunDef& c) { return builtinWrapper(c.name); });
  if (refused) fail(*refused);
}

// What zelk run adds after a runtime failure, from the program's standard error: the machine's
// line of an unmatched pattern is held back, and replaced by the place in the source when that is
// known.
struct FailureNote {
  std::string source, displayName, errTail;
  std::optional<tool::SourceMap> map;
  tool::LineHolder holder{"unmatched pattern "};
  bool finished = false; // main's value was printed
} note;

void relayStderr(int stream, const char* text, std::size_t length) {
  if (stream != gmStderr) {
    gmWriteStdio(stream, text, length);
    return;
  }
  const std::string relayed = note.holder.relay(std::string_view(text, length));
  gmWriteStdio(stream, relayed.data(), relayed.size());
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

// The pcs the innermost frames return to (the functions waiting in them), up to 32, as zelk
// run's failure hook reports them.
std::vector<std::uint32_t> heldFrames() {
  std::vector<std::uint32_t> held;
  for (int b = stackBottom, frames = 0; b >= 2 && b <= nextStack && frames < 10000000; ++frames) {
    if (frames < 32 && stack[b - 2] >= 0) held.push_back(static_cast<std::uint32_t>(stack[b - 2]));
    const int below = stack[b - 1];
    if (below >= b) break;
    b = below;
  }
  return held;
}

void explainAtExit() {
  if (note.finished) return;
  std::fflush(stdout);
  const std::string start = note.holder.start;
  if (!start.empty()) gmWriteStdio(gmStderr, start.data(), start.size());
  const std::string held = note.holder.held;
  std::string explanation;
  if (!note.errTail.empty() && note.map && heap) {
    int entered = headCode(stackBottom);
    if (entered < 0) entered = headCode(nextStack - 1);
    std::optional<std::uint32_t> enteredCode;
    if (entered >= 0) enteredCode = static_cast<std::uint32_t>(entered);
    explanation = tool::explainFailure(*note.map, note.errTail, enteredCode, -1, note.source,
                                       note.displayName, heldFrames());
  }
  std::string text;
  if (!held.empty() && explanation.empty()) text = held;
  if (!explanation.empty()) {
    // The unmatched-case message ends without a line break on standard error (its line break
    // goes to standard output).
    if (!text.empty() && text.back() != '\n')
      text += '\n';
    else if (held.empty() && note.errTail.back() != '\n')
      text += '\n';
    text += explanation;
  }
  writeStderr(text);
}

std::vector<std::string> programArgv(const std::string& path, char** first, char** end) {
  std::vector<std::string> argv{path.substr(0, path.size() - 5)};
  for (char** a = first; a < end; ++a) argv.emplace_back(*a);
  return argv;
}

int run(const std::string& path, const std::vector<std::string>& argv) {
  std::optional<Compilation> compilation = compile(path, true);
  if (!compilation) return 1;
  Loaded loaded = encode(*compilation);
  install(loaded.program);
  note.source = compilation->source();
  note.displayName = path;
  note.map = std::move(loaded.map);
  outputHook = relayStderr;
  std::atexit(explainAtExit);
  startMachine(loaded.program, argv);
  // What zelk run prints: main's whole value (a string as its text), without the collector's
  // lines; a main that is a function as its value in source syntax.
  static std::vector<const char*> names;
  for (const std::string& name : loaded.program.globalNames) names.push_back(name.c_str());
  showGlobalNames = names.data();
  showGlobalCount = static_cast<int>(names.size());
  quietCollections = 1;
  if (tool::mainIsAFunction(*compilation)) {
    printHook = showPrint;
  } else {
    printHook = textPrint;
    showElementBound = 0x7fffffffL;
    showCharBound = 0x7fffffffL;
    if (tool::mainIsAString(*compilation)) showTopIsString = 1;
    if (tool::mainIsUnit(*compilation)) showTopIsUnit = 1;
  }
  pc = 0;
  eval();
  note.finished = true;
  return 0;
}

#if defined(ZELK_RECORD)
long long number(const char* text) {
  char* end = nullptr;
  const long long value = std::strtoll(text, &end, 10);
  if (!*text || *end || value < 0) fail(std::string("not a number of steps: ") + text);
  return value;
}

int record(const std::string& log, long long from, long long steps, const std::string& path,
           const std::vector<std::string>& argv) {
  std::optional<Compilation> compilation = compile(path, false);
  if (!compilation) return 1;
  Loaded loaded = encode(*compilation);
  install(loaded.program);
  gm::startRecording(log.c_str(), from, steps, static_cast<long long>(loaded.program.code.size()));
  startMachine(loaded.program, argv);
  pc = 0;
  eval();
  return 0;
}

int page(const std::string& log, int status, const std::string& output, const std::string& path,
         const std::vector<std::string>& arguments, long long from, long long steps) {
  std::optional<Compilation> compilation = compile(path, false);
  if (!compilation) return 1;
  const std::string& source = compilation->source();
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
                    [&] { trace::addSpans(*compilation, module.info, input); });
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

// What every run does first whatever its program (the prelude read): the page calls it in the
// instance it makes ahead of a run, while nothing runs.
extern "C" EMSCRIPTEN_KEEPALIVE void zelkPrepare() {
  (void)prelude::definesFunction("main");
}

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
