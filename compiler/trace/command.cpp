// zelk trace: the compiler (in process) and the C compiler as for zelk build, but against the
// recording runtime, in a private directory; then the program, in the current directory with the tool's standard
// streams, with the recorder's log in that directory; then the page.
#include "compiler/trace/command.h"

#include "compiler/tool/commands.h"
#include "compiler/tool/messages.h"
#include "compiler/tool/module_build.h"
#include "compiler/tool/process.h"
#include "compiler/tool/report.h"
#include "compiler/tool/temp_dir.h"
#include "compiler/tool/toolchain.h"
#include "compiler/trace/module_info.h"
#include "compiler/trace/page.h"
#include "compiler/trace/recording.h"
#include "compiler/trace/spans.h"

#include "compiler/codegen/instr.h"
#include "compiler/driver.h"
#include "compiler/largestack.h"
#include "compiler/passes.h"

#include <spawn.h>
#include <unistd.h>
#include <sys/wait.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

// Records one run of a program and turns it into an HTML page. traceMain parses the words into
// TraceOptions and calls traceCommand, which compiles the source in process, builds it against the
// recording library, runs it through runRecorded and reads back the log. Compilation, module and
// log have to belong to the same source text, because the page joins them by code address and text
// offset. The program's exit status goes into the page and the closing note, apart from the tool's
// own result.
extern char** environ;

namespace zelk::trace {
namespace {

// The suffix alone does not match, so a source that passes has at least one character left when
// traceCommand cuts off ".zelk".
bool endsWith(const std::string& text, const std::string& suffix) {
  return text.size() > suffix.size() &&
         text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Runs the program with the recorder's settings added to the environment; returns its exit
// status (128 + signal), or -1 if it could not be started.
int runRecorded(const std::string& program, const std::vector<std::string>& arguments,
                const std::vector<std::string>& settings, std::string& why) {
  // argv and env own the text, while args and envp point into it. Each pointer list is built only
  // once its strings are complete, since a growing vector may move them. Both lists end in a null
  // pointer, as posix_spawn requires.
  std::vector<std::string> argv{program};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  std::vector<char*> args;
  for (std::string& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  std::vector<std::string> env;
  // Drops inherited variables with this prefix, so that the settings appended below have no
  // duplicates from the tool's own environment.
  for (char** e = environ; *e; ++e)
    if (std::strncmp(*e, "ZELK_RECORD", 11) != 0) env.emplace_back(*e);
  env.insert(env.end(), settings.begin(), settings.end());
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  // Buffered text has to leave the tool before the program writes to the same streams, or the
  // order of the output would change.
  std::fflush(stdout);
  std::fflush(stderr);
  // The program gets the terminal's Ctrl-C; the tool outlives it to write the page of what
  // was recorded. The program starts with the default dispositions.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGTERM);
  // An ignored signal stays ignored in a spawned program, so the SIG_IGN set below would be
  // inherited without this set and the flag that puts it into effect.
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
  // Set before the spawn, so there is no moment when the program runs and a Ctrl-C would still end
  // the tool.
  auto oldInt = std::signal(SIGINT, SIG_IGN);
  auto oldTerm = std::signal(SIGTERM, SIG_IGN);
  pid_t pid = 0;
  // posix_spawn returns its error number instead of setting errno, so error can go straight to
  // strerror.
  int error = posix_spawn(&pid, program.c_str(), nullptr, &attributes, args.data(), envp.data());
  posix_spawnattr_destroy(&attributes);
  int status = 0;
  // An interrupted wait is repeated; another failure is stored in error, which also ends the loop.
  while (error == 0 && waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) error = errno;
  std::signal(SIGINT, oldInt);
  std::signal(SIGTERM, oldTerm);
  if (error != 0) {
    why = std::strerror(error);
    return -1;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // A program ended by SIGINT, signal 2, gives 130.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// Takes plain digits only, with no sign or blanks. Fifteen digits fit in a long long, so stoll
// cannot overflow, and value keeps its old content when the text is refused.
bool number(const std::string& text, long long& value) {
  if (text.empty() || text.size() > 15) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  value = std::stoll(text);
  return true;
}

} // namespace

int traceCommand(const TraceOptions& options) {
  std::string source;
  if (!readWhole(options.source, source))
    tool::fatal("cannot read file \"" + options.source + "\": " + std::strerror(errno));
  // The text the compiler reads, as for zelk build: the page's offsets are into it, and it
  // shows the prelude's definitions in use behind the program's own.
  source = tool::programText(tool::editorText(std::move(source)), options.prelude);
  tool::Toolchain tools = tool::findToolchain();
  // The recording library is looked up in the directory of the ordinary runtime and takes its
  // place in the build.
  tools.library = (std::filesystem::path(tools.library).parent_path() / "libruntime_record.a").string();
  if (!std::filesystem::exists(tools.library))
    tool::fatal("cannot find the recording runtime " + tools.library);
  tool::TempDir work("zelk-trace");
  const std::string base = work.path() + "/prog";
  if (options.verbose) tool::note("compiling " + options.source);
  endOnOutOfMemory();
  // This one object serves the module, the error reports and, after the run, the page's spans, so
  // their offsets refer to the same text.
  Compilation compilation(source, Stage::none);
  const CompileReport compiled = writeCompilation(base, compilation);
  if (compiled.status != 0) {
    // When showErrors returns false, the compiler's collected text is printed instead.
    if (!tool::showErrors(compilation, options.source))
      std::fputs((compiled.err + compiled.out).c_str(), stderr);
    return 1;
  }
  if (tool::showRefusals(compilation, options.source)) return 1;
  std::string moduleText;
  if (!readWhole(base + ".c", moduleText)) tool::fatal("cannot read the module " + base + ".c");
  // Parsed before the run because the length of the code array is one of the recorder's settings.
  ModuleParse module = readModule(moduleText);
  if (!module.error.empty()) tool::fatal("cannot read the module " + base + ".c: " + module.error);
  tool::BuildRequest request{base + ".c", {}, base, options.verbose, options.source, true};
  if (tool::buildModule(tools, request) != 0) return 1;

  const std::string log = work.path() + "/run.log";
  std::string why;
  // The settings travel in the environment, so the program sees just its own arguments.
  int status = runRecorded(base, options.arguments,
                           {"ZELK_RECORD_LOG=" + log,
                            "ZELK_RECORD_FROM=" + std::to_string(options.from),
                            "ZELK_RECORD_STEPS=" + std::to_string(options.steps),
                            "ZELK_RECORD_CODE_WORDS=" + std::to_string(module.info.codeWords)},
                           why);
  // Only a negative status means the run itself failed. A non-zero exit or a signal goes on to the
  // page.
  if (status < 0) tool::fatal("cannot run the program: " + why);

  PageInput page;
  page.file = options.source;
  page.source = source;
  page.arguments = options.arguments;
  page.module = module.info;
  page.status = status;
  page.from = options.from;
  page.steps = options.steps;
  // addSpans needs a stack sized for the source, and takes the functions' code addresses from
  // module.info.
  runWithLargeStack(stackBytesForSource(source.size()),
                    [&] { addSpans(compilation, module.info, page); });
  if (!readWhole(log, page.log)) tool::fatal("the program left no recording");
  Recording recording = readRecording(page.log);
  // An unfinished log is tested first and only noted, so a run that was cut short still gets its
  // page. The replay is checked only if the window reached the end of the run, since an earlier
  // window has no final state to arrive at.
  if (!recording.finished)
    tool::note("the run ended before its recording was complete (exit status " +
               std::to_string(status) + ")");
  else if (!recording.error.empty())
    tool::fatal("the recording is malformed: " + recording.error);
  else if (recording.endRecorded && !recording.replayed)
    tool::fatal("the recording does not replay to the run's final state");

  std::string output = options.output;
  // The five characters are ".zelk": "a/p.zelk" becomes "a/p.trace.html".
  if (output.empty()) output = options.source.substr(0, options.source.size() - 5) + ".trace.html";
  std::string text = makePage(page);
  // Opening truncates the file, so it comes after the checks, and a recording they reject leaves
  // an earlier page as it was.
  std::ofstream out(output, std::ios::binary);
  out << text;
  // Closed before the test, because a write error may show only when the buffer is flushed.
  out.close();
  if (!out) tool::fatal("cannot write file \"" + output + "\"");
  // The program's result, without a newline of its own, would run into the note on a terminal.
  std::string printed;
  // Keeps the last non-empty text written to stdout; its final character tells whether the line
  // was ended.
  for (const Output& o : recording.outputs)
    if (o.stream == 1) printed = o.text.empty() ? printed : o.text;
  // The newline goes to stderr and only when both streams are terminals, so redirected output
  // stays as the program wrote it.
  if (!printed.empty() && printed.back() != '\n' && isatty(1) && isatty(2)) std::fputc('\n', stderr);
  std::string summary = "wrote " + output + ": " + std::to_string(recording.steps.size()) +
                        " steps";
  // With 100000 steps recorded from a run of 250000, the note says "100000 steps of 250000".
  if (recording.finished && !recording.endRecorded)
    summary += " of " + std::to_string(recording.totalSteps) + " (the run went on past them)";
  if (status != 0) summary += "; the program's exit status was " + std::to_string(status);
  tool::note(summary);
  return 0;
}

// Printed for --help; usage errors print the text that traceMain's caller passes in.
const char* const traceUsage =
    "usage: zelk trace [options] <prog>.zelk [args ...] [-o <page>.html]\n"
    "Builds <prog>.zelk against the recording runtime and runs it with the arguments, as zelk run\n"
    "would (same output, same files), recording every step of the machine, then writes the page\n"
    "that replays them (default <prog>.trace.html beside the source): one HTML file that any\n"
    "browser opens from the file system. The exit status is 0 when the page is written, whatever\n"
    "the program's (the page shows it). A final \"-o <page>\" names the page; the words between\n"
    "the program and it are the program's arguments. Ctrl-C ends a run that does not end and\n"
    "keeps the page of the steps recorded.\n"
    "options:\n"
    "  --steps M      record M steps (default 100000)\n"
    "  --from N       from step N on (default 0): a window of a longer run\n"
    "  -o <page>      the page\n"
    "  -v, --verbose  show the C compiler's command lines\n"
    "  --no-prelude   add none of the prelude's definitions to the program\n"
    "  -h, --help     this text\n"
    "  --             ends the options: the next word is the program\n";

// Narrows the words from both ends: a final -o pair lowers end, the leading options raise k, and
// what lies between is the program and its arguments. For "--steps 50 p.zelk a b -o q.html" end
// drops from 7 to 5 and k stops at 2, leaving p.zelk with {a, b}.
int traceMain(const std::vector<std::string>& args, const char* usage) {
  auto usageError = [&](const std::string& message) {
    std::fprintf(stderr, "Error: %s\n%s", message.c_str(), usage);
    return 1;
  };
  TraceOptions options;
  std::size_t k = 0;
  std::size_t end = args.size();
  // A final `-o <page>` names the page; the arguments before it are the program's.
  if (end >= 2 && args[end - 2] == "-o") {
    options.output = args[end - 1];
    end -= 2;
    // Refusing an empty name lets the loop below recognise a second -o by a non-empty output.
    if (options.output.empty()) return usageError("-o needs the name of the page");
  }
  for (; k < end && !args[k].empty() && args[k][0] == '-'; ++k) {
    const std::string& a = args[k];
    if (a == "--") {
      ++k;
      break;
    }
    if (a == "--verbose" || a == "-v") {
      options.verbose = true;
      continue;
    }
    if (a == "--no-prelude") {
      options.prelude = false;
      continue;
    }
    if (a == "--help" || a == "-h") {
      std::fputs(traceUsage, stdout);
      return 0;
    }
    if (a == "-o" || a == "--from" || a == "--steps") {
      // The limit is end, not args.size(), so an option cannot take the final -o as its value:
      // "--steps -o p.html" is an error.
      if (k + 1 >= end) return usageError(a + " needs a value");
      // a still refers to the option's own word after k moves on, so the messages below name the
      // option.
      const std::string& value = args[++k];
      if (a == "-o") {
        if (!options.output.empty()) return usageError("-o given twice");
        options.output = value;
      } else if (!number(value, a == "--from" ? options.from : options.steps)) {
        return usageError(a + " takes a number of steps, not " + value);
      }
      continue;
    }
    return usageError("unknown option " + a);
  }
  if (k == end) return usageError("trace needs a program");
  options.source = args[k];
  if (!endsWith(options.source, ".zelk"))
    return usageError("trace takes a <prog>.zelk, not " + options.source +
                      tool::meantProgram(options.source));
  // A start of 0 is valid, but a window of 0 steps is refused.
  if (options.steps == 0) return usageError("--steps takes a number of steps above 0");
  options.arguments.assign(args.begin() + static_cast<std::ptrdiff_t>(k) + 1,
                           args.begin() + static_cast<std::ptrdiff_t>(end));
  // Options placed after the program are passed to it, not applied here. The second list holds
  // those that take a value.
  tool::noteOptionsAfterProgram("trace", options.source, options.arguments,
                                {"-v", "--verbose", "--no-prelude", "-h", "--help"},
                                {"--steps", "--from"});
  return traceCommand(options);
}

} // namespace zelk::trace
