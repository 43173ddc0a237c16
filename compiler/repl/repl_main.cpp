// zelk-repl [prog.zelk] [mine.c ...]: the REPL that `zelk repl` starts.
#include "compiler/largestack.h"
#include "compiler/repl/child.h"
#include "compiler/repl/line_input.h"
#include "compiler/repl/repl.h"

#include <dlfcn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace {

bool endsWith(const std::string& text, const std::string& suffix) {
  return text.size() > suffix.size() &&
         text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The user's C files built once into a shared library with the C compiler ($CC or cc) and
// loaded, so that evaluations find their C functions. Null (after the compiler's messages) if
// they do not build.
void* buildCFiles(const std::vector<std::string>& files) {
  char directory[] = "/tmp/zelk-repl-XXXXXX";
  if (!mkdtemp(directory)) {
    std::fprintf(stderr, "Error: cannot create a directory for the C files\n");
    return nullptr;
  }
  const std::string library = std::string(directory) + "/cfunctions.so";
  std::vector<std::string> argv;
  const char* cc = std::getenv("CC");
  std::string command = cc && *cc ? cc : "cc";
  for (std::size_t start = 0; start < command.size();) {
    std::size_t end = command.find_first_of(" \t", start);
    if (end == std::string::npos)
      end = command.size();
    if (end > start)
      argv.push_back(command.substr(start, end - start));
    start = end + 1;
  }
  for (const char* flag : {"-shared", "-fPIC", "-std=gnu17", "-w", "-o"})
    argv.push_back(flag);
  argv.push_back(library);
  argv.insert(argv.end(), files.begin(), files.end());
  pid_t child = fork();
  if (child == 0) {
    std::vector<char*> args;
    for (std::string& a : argv)
      args.push_back(a.data());
    args.push_back(nullptr);
    dup2(2, 1);
    execvp(args[0], args.data());
    std::fprintf(stderr, "Error: cannot run the C compiler \"%s\"\n", args[0]);
    _exit(127);
  }
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) < 0 || !WIFEXITED(status) ||
      WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "Error: the C files did not build\n");
    return nullptr;
  }
  void* handle = dlopen(library.c_str(), RTLD_NOW | RTLD_GLOBAL);
  unlink(library.c_str());
  rmdir(directory);
  if (!handle)
    std::fprintf(stderr, "Error: cannot load the C files: %s\n", dlerror());
  return handle;
}

// Whether a line is a :load or :reload (or a prefix of one), which reads the file anyway.
bool loadsAFile(const std::string& line) {
  const std::size_t start = line.find_first_not_of(" \t");
  if (start == std::string::npos)
    return false;
  return line.compare(start, 2, ":l") == 0 || line.compare(start, 2, ":r") == 0;
}

} // namespace

int main(int argc, char** argv) {
  std::string program;
  std::vector<std::string> cFiles;
  bool prelude = true;
  for (int k = 1; k < argc; ++k) {
    std::string a = argv[k];
    if (a == "-h" || a == "--help") {
      std::fputs("usage: zelk repl [--no-prelude] [<prog>.zelk] [mine.c ...]\n"
                 "Loads the program's definitions (and builds its C files once) and evaluates each\n"
                 "expression typed against them, showing its whole value; a definition typed joins\n"
                 "the program, and so do the prelude's definitions as far as they are used\n"
                 "(--no-prelude: none). :help at the prompt lists the commands. Without a terminal\n"
                 "it reads lines from standard input and prints no prompt.\n",
                 stdout);
      return 0;
    }
    if (a == "--no-prelude") {
      prelude = false;
      continue;
    }
    if (endsWith(a, ".zelk") && program.empty())
      program = a;
    else if (endsWith(a, ".c") || endsWith(a, ".o") || endsWith(a, ".so"))
      cFiles.push_back(a);
    else {
      std::fprintf(stderr, "Error: zelk repl takes one <prog>.zelk and C files, not %s\n",
                   a.c_str());
      return 1;
    }
  }
  std::vector<void*> libraries;
  if (!cFiles.empty()) {
    void* library = buildCFiles(cFiles);
    if (!library)
      return 1;
    libraries.push_back(library);
  }
  zelk::repl::installInterruptHandler();
  zelk::repl::LineInput input;
  zelk::repl::Repl repl(libraries);
  repl.usePrelude(prelude);
  if (input.interactive())
    std::fputs("Zelk REPL: :help lists the commands, :quit (or Ctrl-D) leaves.\n", stdout);
  // The compiler's passes recurse as deep as the source nests, and so do the destructors of its
  // trees: everything that handles source runs on a stack sized for the text, as zelkc does.
  // Running out of memory (or of address space for that stack) fails the one input: the
  // session stays as it was.
  zelk::throwWhenStackUnavailable();
  auto onLargeStack = [&](std::size_t newText, const std::function<void()>& work) {
    try {
      zelk::runWithLargeStack(zelk::stackBytesForSource(repl.sourceBytes() + newText), work);
    } catch (const std::bad_alloc& failure) {
      const bool stack = dynamic_cast<const zelk::StackUnavailable*>(&failure) != nullptr;
      std::fprintf(stderr, "Error: out of memory%s; the session is as it was\n",
                   stack ? " (no address space for the compiler's stack)" : "");
      std::fflush(stderr);
    }
  };
  if (!program.empty())
    onLargeStack(0, [&] { repl.load(program); });
  for (bool going = true; going;) {
    std::optional<std::string> line = input.next(repl.continuing() ? "zelk| " : "zelk> ");
    if (!line) {
      onLargeStack(0, [&] { repl.finishPendingInput(); });
      break;
    }
    if (input.interrupted()) {
      repl.dropPendingInput();
      continue;
    }
    onLargeStack(line->size(), [&] {
      if (!repl.continuing() && !loadsAFile(*line))
        repl.reloadIfChanged();
      going = repl.handle(*line);
    });
  }
  std::fflush(stdout);
  std::fflush(stderr);
  // The session's trees are not taken apart on this thread's ordinary stack.
  _exit(0);
}
