// zelk: builds Zelk programs and generated modules into executables, and runs programs from a
// build cache. main dispatches with one line per command; each command reads its own options.
#include "compiler/driver.h"
#include "compiler/lsp/server.h"
#include "compiler/playground/serve.h"
#include "compiler/tool/cache.h"
#include "compiler/tool/commands.h"
#include "compiler/tool/fmt_command.h"
#include "compiler/tool/repl_command.h"
#include "compiler/tool/report.h"
#include "compiler/tool/version.h"
#include "compiler/trace/command.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Turns the words of the command line into filled option structures and passes them to the code
// that does the work, or stops with a usage error. build and run walk their words once from left
// to right, check the program's name after the walk, and only then call buildCommand or
// runCommand. What a command function returns becomes the exit status of the process. So the
// helpers that print a message also return a status, 1 for an error on standard error and 0 for
// requested help on standard output, and a caller can return their result directly.
const char* const usage =
    "usage: zelk build [options] <prog>.zelk|<prog>.c [more.c ...] [-o <exe>]\n"
    "       zelk run [options] <prog>.zelk [more.c ...] [-- args ...]\n"
    "       zelk trace [options] <prog>.zelk [args ...] [-o <page>.html]\n"
    "       zelk fmt [--check] [<prog>.zelk ...]\n"
    "       zelk lsp\n"
    "       zelk playground [--port N]\n"
    "       zelk repl [<prog>.zelk] [mine.c ...]\n"
    "       zelk cache [clean]\n"
    "       zelk help [<command>] | zelk --help | zelk --version\n"
    "build: compiles <prog>.zelk and builds the module with the C compiler\n"
    "run:   builds <prog>.zelk into the cache, then runs it with the arguments\n"
    "trace: runs <prog>.zelk recording its steps into a page that replays them\n"
    "fmt:   lays out programs in the canonical layout, in place or from standard input\n"
    "lsp:   the language server for editors, on standard input and output\n"
    "playground: serves the page that compiles and runs programs in the browser\n"
    "repl:  evaluates expressions against the program's definitions (:help there)\n"
    "cache: shows the build cache of run, its size and entries; clean empties it\n"
    "zelk <command> --help tells more about a command and its options.\n";

// Shown for build --help and for help build. A mistake in build's options shows the general usage
// text instead, through usageError.
const char* const buildUsage =
    "usage: zelk build [options] <prog>.zelk|<prog>.c [more.c ...] [-o <exe>]\n"
    "Compiles <prog>.zelk into the interface <exe>.zelki and the C module <exe>.c beside the\n"
    "executable, then builds the module (or a module <prog>.c given first) with the C compiler\n"
    "($CC, or cc) and links it with the runtime and the further C files, objects and libraries\n"
    "into <exe>. No input and no C file of the user's is ever overwritten: when <exe>.c\n"
    "would be one, the interface and the module are made in a temporary directory instead\n"
    "(--verbose says where). The program gets the prelude's definitions that it uses and does\n"
    "not define itself. By default the executable prints as every module zelkc writes does: main's\n"
    "head in the machine's form, and the collector's gc: lines (zelk run prints otherwise).\n"
    "options:\n"
    "  -o <exe>       the executable (default: <prog>, beside the source)\n"
    "  -O             an optimised build: native code, the same output (README: -O)\n"
    "  -v, --verbose  show the compiler's traces and the C compiler's command lines\n"
    "  -w             show no warnings\n"
    "  --no-prelude   add none of the prelude's definitions to the program\n"
    "  --text         the executable prints as zelk run does: main's whole value, a string as\n"
    "                 its text\n"
    "  --show         the executable prints main's whole value as source text\n"
    "  -q, --quiet    the executable leaves out the collector's gc: lines\n"
    "  --stack N      the executable's machine stack holds N entries (default 100000)\n"
    "  -h, --help     this text\n"
    "  --             ends the options: every further word is a file, also one that begins\n"
    "                 with '-'\n";

// The two forms in the first lines mirror the loop in run, where the presence of a "--" decides
// whether words after the program are C files and options or the program's own arguments.
const char* const runUsage =
    "usage: zelk run [options] <prog>.zelk [more.c ...] [-- args ...]\n"
    "       zelk run [options] <prog>.zelk [args ...]\n"
    "Builds <prog>.zelk (with the C files, objects and libraries given before \"--\") into the\n"
    "build cache, unless it is there already, and runs it with the arguments after \"--\". Without\n"
    "\"--\", every word after the program is one of its arguments. \"--\" before the program ends\n"
    "the options: the next word is the program, the rest are its arguments.\n"
    "The cache is $XDG_CACHE_HOME/zelk (or ~/.cache/zelk); an entry is keyed by the source, the C\n"
    "files and the toolchain, and a damaged entry is built again.\n"
    "The program gets the prelude's definitions that it uses and does not define itself\n"
    "(share/zelk/prelude.zelk). It prints main's whole value and a newline, a string as its\n"
    "text (and a newline unless it ends with one), without the collector's gc: lines.\n"
    "options:\n"
    "  -O             an optimised build: native code, the same output (README: -O)\n"
    "  -v, --verbose  show the compiler's traces and the C compiler's command lines\n"
    "  -w             show no warnings\n"
    "  --no-prelude   add none of the prelude's definitions to the program\n"
    "  --show         print main's whole value as source text, a string in quotes too\n"
    "  --gc           keep the collector's gc: lines on standard error\n"
    "  --exact        run the program exactly as zelk build makes it: main's head only, in the\n"
    "                 machine's form (a string prints as \"(Cons h\"), and every gc: line\n"
    "  -q, --quiet    with --exact: leave out the gc: lines\n"
    "  --stack N      a machine stack of N entries (default 100000), for deep recursion\n"
    "  --memory N     bound the program's memory (address space) to N bytes, or with K, M or G:\n"
    "                 512M, 4G; 0 for no bound. By default half the machine's memory: a heap\n"
    "                 that grows past it stops with \"cannot allocate a heap\"\n"
    "  -h, --help     this text\n";

// The words of run's options, for the note on those given after the program.
const std::vector<std::string> runOptionWords{"-O",     "-v",      "--verbose", "-w",
                                              "--no-prelude", "--show", "-q", "--quiet",
                                              "--exact", "--gc",   "--memory", "--stack", "-h", "--help"};

// The result is the exit status for a failed command, so callers write return usageError(...).
// stackOption is the exception: it drops the 1 and reports failure with its own 0.
int usageError(const std::string& message) {
  std::fprintf(stderr, "Error: %s\n%s", message.c_str(), usage);
  return 1;
}

// --stack N or --stack=N at args[k] (k moves past a separate value): the entries, or 0 with a
// usage error shown.
int stackOption(const std::vector<std::string>& args, std::size_t& k) {
  // The caller must have checked the word with isStackOption, because the else branch cuts off
  // eight characters without looking at them.
  std::string value;
  if (args[k] == "--stack") {
    if (k + 1 == args.size()) {
      usageError("--stack needs a number of entries (the default is 100000)");
      return 0;
    }
    // k is the caller's loop index, so advancing it here keeps the number from being read again as
    // a file or an option.
    value = args[++k];
  } else {
    // "--stack=" has eight characters, so "--stack=5000" leaves "5000" and a bare "--stack="
    // leaves an empty value, which is refused below.
    value = args[k].substr(8);
  }
  char* end = nullptr;
  const long long n = std::strtoll(value.c_str(), &end, 10);
  // Every rejection needs its own test: strtoll stops at the 'k' of "12k", so *end is not the
  // terminator; an empty value would pass that test with n = 0 and is refused explicitly; a number
  // too large for long long is clamped to the largest one and fails the upper bound. That bound,
  // 2^28 = 268435456, also makes the narrowing to int below lossless.
  if (value.empty() || *end != '\0' || n < 1 || n > (1LL << 28)) {
    usageError("--stack takes a number of entries from 1 to 268435456, not " + value);
    return 0;
  }
  return static_cast<int>(n);
}

// The second form tests for the prefix with its equals sign, so a word such as "--stacks" is not
// taken for this option and ends in unknownOption.
bool isStackOption(const std::string& a) { return a == "--stack" || a.rfind("--stack=", 0) == 0; }

int showUsage(const char* text) {
  std::fputs(text, stdout);
  return 0;
}

bool endsWith(const std::string& text, const std::string& suffix) {
  // The comparison is strict, so a name that is nothing but the suffix, such as ".zelk", does not
  // count as a program. It also keeps the subtraction below from wrapping around for a text
  // shorter than the suffix.
  return text.size() > suffix.size() &&
         text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// A file whose name begins with '-' is named after "--" or as ./-name.
int unknownOption(const std::string& a) {
  // For "-x.c" the message proposes ./-x.c, which no longer begins with '-' and is therefore read
  // as a file.
  if (endsWith(a, ".zelk") || endsWith(a, ".c"))
    return usageError("unknown option " + a + " (for the file, write ./" + a + " or put it after --)");
  return usageError("unknown option " + a);
}

bool isVerbose(const std::string& a) { return a == "-v" || a == "--verbose"; }
bool isHelp(const std::string& a) { return a == "-h" || a == "--help"; }

bool isDirectory(const std::string& path) {
  struct stat info;
  // A path that stat cannot examine, for instance one that does not exist, counts as no directory
  // and goes on to the later checks. stat follows symbolic links, so a link to a directory is one.
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

int build(const std::vector<std::string>& args) {
  zelk::tool::BuildOptions options;
  std::vector<std::string> files;
  bool optionsEnded = false;
  for (std::size_t k = 0; k < args.size(); ++k) {
    const std::string& a = args[k];
    // Options and files may be mixed in any order; a word is a file if it does not begin with '-'
    // or if "--" came before it. An empty word is also collected as a file.
    if (optionsEnded || a.empty() || a[0] != '-') {
      files.push_back(a);
    } else if (a == "--") {
      optionsEnded = true;
    } else if (isVerbose(a)) {
      options.verbose = true;
    } else if (a == "-O") {
      options.optimise = true;
    } else if (a == "-w") {
      options.warnings = false;
    } else if (a == "--no-prelude") {
      options.prelude = false;
    } else if (a == "--show") {
      options.showFlags.show = true;
    } else if (a == "--text") {
      options.showFlags.text = true;
    } else if (isStackOption(a)) {
      options.showFlags.stack = stackOption(args, k);
      // stackOption has already printed the error, and 0 cannot be a valid size since the smallest
      // accepted is 1.
      if (options.showFlags.stack == 0) return 1;
    } else if (a == "-q" || a == "--quiet") {
      options.showFlags.quiet = true;
    } else if (isHelp(a)) {
      // Help ends the command at once, so the words after it are not examined and no program is
      // needed.
      return showUsage(buildUsage);
    } else if (a.compare(0, 2, "-o") == 0) {
      // A non-empty output is the sign of an earlier -o. That works because an empty name is
      // refused below and so can never be stored and passed over.
      if (!options.output.empty()) return usageError("-o given twice");
      if (a.size() > 2) {
        options.output = a.substr(2); // -o<exe>, as with cc
      } else {
        if (k + 1 == args.size()) return usageError("-o needs the name of the executable");
        options.output = args[++k];
      }
      // Catches an empty separate word, as in -o "", which the test for a missing word lets
      // through.
      if (options.output.empty()) return usageError("-o needs the name of the executable");
    } else {
      return unknownOption(a);
    }
  }
  if (files.empty()) return usageError("build needs a program or a module");
  // The order of the files matters: the first is the program or module to build, the others become
  // extras.
  options.input = files[0];
  // Tested before the suffix, since a directory named "x.zelk" would pass the suffix test.
  if (isDirectory(options.input))
    return usageError("\"" + options.input + "\" is a directory, not a program");
  if (!endsWith(options.input, ".zelk") && !endsWith(options.input, ".c"))
    return usageError("build takes a <prog>.zelk or a module <prog>.c first, not " +
                      options.input + zelk::tool::meantProgram(options.input));
  options.extras.assign(files.begin() + 1, files.end());
  return zelk::tool::buildCommand(options);
}

// Up to the first "--" the words are zelk's: options, the program and its C files; after it,
// the program's arguments. Without a "--", the words after the program are its arguments.
int run(const std::vector<std::string>& args) {
  zelk::tool::RunOptions options;
  bool haveSource = false, dashes = false;
  bool show = false, quiet = false, exact = false, collections = false;
  // 0 stands for no --stack given; it cannot be confused with a given size, as stackOption uses it
  // only for errors.
  int stack = 0;
  std::size_t k = 0;
  for (; k < args.size(); ++k) {
    const std::string& a = args[k];
    if (a == "--") {
      dashes = true;
      ++k;
      // This is the form with "--" before the program: in "-- p.zelk -x" the program is p.zelk and
      // k ends at "-x". If nothing follows the "--", haveSource stays false and the check after
      // the loop reports it.
      if (!haveSource && k < args.size()) {
        options.source = args[k++];
        haveSource = true;
      }
      break;
    }
    // Before the program is known, each word belongs to zelk. Afterwards it does only if a "--" is
    // still to come: in "p.zelk a.c -- x" the word a.c is an extra and x an argument, while in
    // "p.zelk a.c x" both are arguments. The search starts at k, so it looks only at words not yet
    // consumed.
    const bool zelks =
        !haveSource || std::find(args.begin() + static_cast<std::ptrdiff_t>(k), args.end(),
                                 "--") != args.end();
    if (!zelks) break; // the program's first argument
    // An option added to this chain also belongs in runOptionWords, the list used for the note on
    // options given after the program.
    if (isVerbose(a)) {
      options.verbose = true;
    } else if (a == "-O") {
      options.optimise = true;
    } else if (a == "-w") {
      options.warnings = false;
    } else if (a == "--no-prelude") {
      options.prelude = false;
    } else if (a == "--show") {
      show = true;
    } else if (a == "-q" || a == "--quiet") {
      quiet = true;
    } else if (a == "--exact") {
      exact = true;
    } else if (isStackOption(a)) {
      stack = stackOption(args, k);
      if (stack == 0) return 1;
    } else if (a == "--gc") {
      collections = true;
    } else if (a == "--memory" || a.rfind("--memory=", 0) == 0) {
      // "--memory" alone has eight characters and "--memory=" nine, so the length tells the two
      // forms apart: "--memory=4G" gives "4G", and the bare word takes its size from the next one.
      std::string size = a.size() > 8 ? a.substr(9) : "";
      if (a.size() == 8) {
        if (k + 1 == args.size()) return usageError("--memory needs a size (512M, 4G)");
        size = args[++k];
      }
      options.memory = zelk::tool::parseSize(size);
      // A negative result marks a size that could not be read; 0 is a valid answer and means no
      // bound.
      if (options.memory < 0)
        return usageError("--memory takes a size (a number of bytes, or with K, M or G: 512M, "
                          "4G; 0 for no bound), not " + size);
    } else if (isHelp(a)) {
      return showUsage(runUsage);
    } else if (!a.empty() && a[0] == '-') {
      return unknownOption(a);
    } else if (!haveSource) {
      options.source = a;
      haveSource = true;
    } else {
      // Reached only for a word between the program and a later "--", because without one the loop
      // has already ended.
      options.extras.push_back(a);
    }
  }
  // Checked after the loop, so that options alone, a lone "--" and no words at all end in the same
  // message.
  if (!haveSource) return usageError("run needs a program");
  if (exact && collections) return usageError("--exact and --gc: --exact keeps the gc: lines");
  // By default main's whole value, a string as its text, without the collector's lines;
  // --exact: the program as zelk build makes it.
  options.showFlags.show = show;
  // Both --exact and --show turn the text form off, so a string is shown as plain text only when
  // neither is given.
  options.showFlags.text = !exact && !show;
  // -q counts only together with --exact. Otherwise the gc: lines are left out unless --gc asks
  // for them.
  options.showFlags.quiet = exact ? quiet : !collections;
  options.showFlags.stack = stack;
  if (isDirectory(options.source))
    return usageError("\"" + options.source + "\" is a directory, not a program");
  if (!endsWith(options.source, ".zelk"))
    return usageError("run takes a <prog>.zelk, not " + options.source +
                      zelk::tool::meantProgram(options.source));
  // However the loop ended, k is at the first argument of the program or at args.size(), which
  // gives an empty list. A second "--" is not treated specially: "p.zelk -- a -- b" passes a, --
  // and b.
  options.arguments.assign(args.begin() + static_cast<std::ptrdiff_t>(k), args.end());
  // After a "--" the arguments were separated on purpose, so the note is left out there. Without
  // one, in "p.zelk -O" the -O goes to the program, though it may have been meant for zelk.
  if (!dashes)
    zelk::tool::noteOptionsAfterProgram("run", options.source, options.arguments, runOptionWords);
  return zelk::tool::runCommand(options);
}

int version() {
  // ZELK_VERSION has to be a string literal, since it is joined with its neighbours at compile
  // time.
  std::fputs("zelk " ZELK_VERSION "\n", stdout);
  return 0;
}

const char* const helpUsage =
    "usage: zelk help [<command>]\n"
    "Without a command, the list of commands; with one, what it does and its options, the\n"
    "same text as zelk <command> --help. The commands: build, run, trace, fmt, lsp,\n"
    "playground, repl, cache, help. man zelk has all of them.\n";

// zelk help <command>: that command's usage.
int help(const std::string& command) {
  if (command == "lsp") {
    // runLanguageServer takes a count and an array of char*, as main does, but without a program
    // name in front. The word is a local array because a string literal cannot be bound to a
    // char*.
    char name[] = "--help";
    char* arguments[] = {name, nullptr};
    return zelk::lsp::runLanguageServer(1, arguments);
  }
  if (command == "help") return showUsage(helpUsage);
  if (command == "build") return showUsage(buildUsage);
  if (command == "run") return showUsage(runUsage);
  // Commands whose help text is not held here are called as if the user had typed --help, so both
  // spellings give the same text.
  if (command == "trace") return zelk::trace::traceMain({"--help"}, usage);
  if (command == "repl") return zelk::tool::replCommand({"--help"});
  if (command == "cache") return zelk::tool::cacheCommand({"--help"});
  if (command == "fmt") return zelk::tool::fmtCommand({"--help"});
  if (command == "playground") return zelk::playground::playgroundMain({"--help"});
  return usageError("no help for " + command + ": there is no such command");
}

} // namespace

int main(int argc, char** argv) {
  zelk::endOnOutOfMemory(); // every command ends an exhausted memory with "Error: out of memory"
  // argc can be 0 when a process is started with an empty argument list; skipping a program name
  // then would put the start of the range past its end.
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  if (args.empty()) return usageError("no command given");
  // A copy, not a reference: the erase below moves the next word into args[0].
  const std::string command = args[0];
  args.erase(args.begin());
  if (command == "--version") return version();
  // A bare help has no word to look up and falls through to the general usage further down.
  if (command == "help" && !args.empty()) return help(args[0]);
  if (command == "build") return build(args);
  if (command == "run") return run(args);
  if (command == "trace") return zelk::trace::traceMain(args, usage);
  if (command == "fmt") return zelk::tool::fmtCommand(args);
  // Hands on the words after "lsp" in their original form. The subtraction cannot go below zero,
  // because args held at least the command, so argc is 2 or more.
  if (command == "lsp") return zelk::lsp::runLanguageServer(argc - 2, argv + 2);
  if (command == "repl") return zelk::tool::replCommand(args);
  if (command == "playground") return zelk::playground::playgroundMain(args);
  if (command == "cache") return zelk::tool::cacheCommand(args);
  if (command == "help" || command == "--help" || command == "-h") {
    std::fputs(usage, stdout);
    return 0;
  }
  return usageError("unknown command " + command);
}
