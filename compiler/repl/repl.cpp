#include "compiler/repl/repl.h"

#include "compiler/diagnose/diagnose.h"
#include "compiler/largestack.h"
#include "compiler/repl/child.h"
#include "gm.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace zelk::repl {
namespace {

// The function that holds an evaluated expression: not a name the grammar reads.
const std::string entryName = "$it";
const std::string promptName = "<prompt>";

std::string trim(const std::string& text) {
  std::size_t start = text.find_first_not_of(" \t\r\n");
  if (start == std::string::npos)
    return {};
  std::size_t end = text.find_last_not_of(" \t\r\n");
  return text.substr(start, end - start + 1);
}

void writeErr(const std::string& text) {
  std::fflush(stdout);
  std::fputs(text.c_str(), stderr);
  std::fflush(stderr);
}

void writeOut(const std::string& text) {
  std::fputs(text.c_str(), stdout);
  std::fflush(stdout);
}

// The control lines of a child that start with key and a blank, without the key.
std::vector<std::string> controlLines(const std::string& control, const std::string& key) {
  std::vector<std::string> lines;
  std::istringstream in(control);
  for (std::string line; std::getline(in, line);)
    if (line.compare(0, key.size() + 1, key + " ") == 0)
      lines.push_back(line.substr(key.size() + 1));
  return lines;
}

std::vector<long long> numbersIn(const std::string& text) {
  std::vector<long long> numbers;
  std::istringstream in(text);
  for (long long n; in >> n;)
    numbers.push_back(n);
  return numbers;
}

// In an evaluation's process: when a runtime error ends it, the places of the machine (the
// program counter, then the saved one of every frame) go to the control pipe.
int placesFd = -1;
void writePlaces() {
  if (placesFd < 0)
    return;
  std::string line = "places " + std::to_string(pc);
  for (int bottom = stackBottom; bottom >= 2; bottom = stack[bottom - 1])
    line += " " + std::to_string(stack[bottom - 2]);
  writeAll(placesFd, line + "\n");
}

// A runaway evaluation meets "cannot allocate" instead of the machine's swap. Not under
// AddressSanitizer, which reserves far more address space than it uses.
#if defined(__SANITIZE_ADDRESS__)
#define ZELK_REPL_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZELK_REPL_SANITIZED 1
#endif
#endif
// The limit is the megabytes beyond what the process has mapped already.
void limitMemory(long megabytes) {
#ifndef ZELK_REPL_SANITIZED
  unsigned long long pages = 0;
  if (std::FILE* statm = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(statm, "%llu", &pages) != 1)
      pages = 0;
    std::fclose(statm);
  }
  struct rlimit limit {};
  limit.rlim_cur = limit.rlim_max =
      static_cast<rlim_t>(pages * static_cast<unsigned long long>(sysconf(_SC_PAGESIZE))) +
      (static_cast<rlim_t>(megabytes) << 20);
  setrlimit(RLIMIT_AS, &limit);
#else
  (void)megabytes;
#endif
}

const char* const helpText =
    "Type an expression to see its value, or a definition to add it to the program\n"
    "(a later definition of a name replaces the earlier one). Commands:\n"
    "  :type EXPR       the type of the expression\n"
    "  :browse          every function loaded, with its type\n"
    "  :load FILE       load a program file (its definitions replace the last file's)\n"
    "  :reload          load the file again (done by itself when it changed)\n"
    "  :set bound N     show values up to N elements (and 100 N characters)\n"
    "  :set gc on|off   show the collector's report lines\n"
    "  :set memory MB   the memory an evaluation may take (default 4096)\n"
    "  :help            this text\n"
    "  :quit            leave (Ctrl-D too); Ctrl-C stops an evaluation\n";

} // namespace

// A parse error of a text of definitions in the words of zelk's diagnostics, when they find
// one; else the plain located message.
static std::string explainedParseError(const std::string& name, const std::string& text,
                                const std::string& plain) {
  for (const Diagnostic& d : diagnoseSource(text))
    if (isError(d))
      return renderDiagnostic(d, name, text, stderrWantsColour());
  return plain;
}

namespace {

// What a file that is not a regular file (a pipe, a device) may give a :load.
constexpr std::size_t unboundedFileLimit = std::size_t{64} << 20;

// Reads a pipe or a device to its end, up to the limit, waiting for its data in a way that an
// interrupt ends (a FIFO without a writer may never give any); false with the reason if not.
bool readStream(int fd, std::string& text, std::string& why) {
  char buffer[65536];
  for (;;) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {interruptFd(), POLLIN, 0}};
    if (poll(fds, fds[1].fd >= 0 ? 2 : 1, -1) < 0) {
      if (errno == EINTR && !takeInterrupt()) continue;
      why = errno == EINTR ? "interrupted" : std::strerror(errno);
      return false;
    }
    if (fds[1].fd >= 0 && (fds[1].revents & POLLIN) && takeInterrupt()) {
      why = "interrupted";
      return false;
    }
    if (fds[0].revents == 0) continue;
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (got < 0) {
      why = std::strerror(errno);
      return false;
    }
    if (got == 0) return true;
    text.append(buffer, static_cast<std::size_t>(got));
    if (text.size() > unboundedFileLimit) {
      why = "it is not a regular file and gives more than " +
            std::to_string(unboundedFileLimit >> 20) + " MiB";
      return false;
    }
  }
}

} // namespace

bool Repl::readFile(const std::string& path, std::string& text) {
  struct stat info {};
  if (stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
    writeErr("Error: \"" + path + "\" is a directory, not a file\n");
    return false;
  }
  if (stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
    // Opened without waiting for a writer; the wait is in the reading, which Ctrl-C ends.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    std::string why;
    const bool read = fd >= 0 && readStream(fd, text, why);
    if (fd < 0) why = std::strerror(errno);
    if (fd >= 0) close(fd);
    if (!read) {
      text.clear();
      writeErr("Error: cannot read file \"" + path + "\": " + why + "\n");
    }
    return read;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    writeErr("Error: cannot read file \"" + path + "\": " + std::strerror(errno) + "\n");
    return false;
  }
  std::ostringstream s;
  s << in.rdbuf();
  text = s.str();
  return true;
}

bool Repl::load(const std::string& path) {
  std::string text;
  struct stat info {};
  bool stamped = stat(path.c_str(), &info) == 0;
  if (!readFile(path, text))
    return false;
  file_ = path;
  if (stamped) {
    fileTime_ = info.st_mtim;
    fileSize_ = static_cast<long long>(info.st_size);
  }
  auto source = std::make_shared<const std::string>(text);
  // The file's text is read now: its passes run on a stack sized for it.
  bool loaded = false;
  std::size_t definitionCount = 0;
  runWithLargeStack(stackBytesForSource(sourceBytes() + text.size()), [&] {
    ParsedDefinitions parsed = parseDefinitions(text);
    if (!parsed.ok) {
      writeErr(explainedParseError(path, text,
                                   renderLocated(Origin{path, source, parsed.failureOffset},
                                                 parsed.message)));
      return;
    }
    definitionCount = parsed.definitions.size();
    std::vector<SessionEntry> fileEntries, promptEntries;
    for (const PlacedDefinition& placed : parsed.definitions)
      fileEntries.push_back(SessionEntry{placed.definition, Origin{path, source, placed.offset}});
    for (const SessionEntry& entry : session_.entries())
      if (entry.origin.name == promptName)
        promptEntries.push_back(entry);
    Session candidate = Session().with(fileEntries).with(promptEntries);
    std::shared_ptr<const CheckedProgram> checked = check(candidate);
    if (!checked)
      return;
    session_ = candidate;
    checked_ = std::move(checked);
    loaded = true;
  });
  if (!loaded)
    return false;
  writeErr("Loaded " + path + " (" + std::to_string(definitionCount) + " definitions)\n");
  return true;
}

std::size_t Repl::sourceBytes() const {
  std::size_t bytes = 0;
  const std::string* last = nullptr;
  for (const SessionEntry& entry : session_.entries())
    if (entry.origin.text && entry.origin.text.get() != last) {
      last = entry.origin.text.get();
      bytes += last->size();
    }
  return bytes; // a file (re)loaded sizes the stack of its passes itself
}

void Repl::reloadIfChanged() {
  if (file_.empty())
    return;
  struct stat info {};
  // A pipe or a device gives its text once: it is read again only when asked (:reload).
  if (stat(file_.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
    return;
  if (info.st_mtim.tv_sec == fileTime_.tv_sec && info.st_mtim.tv_nsec == fileTime_.tv_nsec &&
      static_cast<long long>(info.st_size) == fileSize_)
    return;
  writeErr("Reloading " + file_ + ": it changed since it was loaded\n");
  load(file_);
}

bool Repl::handle(const std::string& input) {
  const std::string line = trim(input);
  if (line.empty())
    return true;
  if (line[0] == ':')
    return command(line);
  auto text = std::make_shared<const std::string>(line);
  ParsedDefinitions definitions = parseDefinitions(line);
  if (definitions.ok) {
    define(definitions.definitions, text);
    return true;
  }
  ParsedExpression expression = parseExpression(line);
  if (expression.ok) {
    evaluate(line, false);
    return true;
  }
  const bool asDefinition = definitions.failureOffset > expression.failureOffset;
  const std::size_t at = asDefinition ? definitions.failureOffset : expression.failureOffset;
  const std::string plain =
      renderLocated(Origin{promptName, text, at}, asDefinition
                                                      ? definitions.message
                                                      : "could not parse an expression from here on");
  writeErr(asDefinition ? explainedParseError(promptName, line, plain) : plain);
  return true;
}

bool Repl::command(const std::string& line) {
  std::size_t space = line.find_first_of(" \t");
  const std::string word = line.substr(1, space == std::string::npos ? std::string::npos : space - 1);
  const std::string rest = space == std::string::npos ? std::string() : trim(line.substr(space));
  static const std::vector<std::string> names{"browse", "help", "load", "quit",
                                              "reload", "set",  "type", "?"};
  std::vector<std::string> matches;
  for (const std::string& name : names)
    if (!word.empty() && name.compare(0, word.size(), word) == 0)
      matches.push_back(name);
  if (matches.size() != 1) {
    writeErr("Error: " + std::string(matches.empty() ? "unknown" : "ambiguous") + " command :" +
             word + " (:help lists the commands)\n");
    return true;
  }
  const std::string& name = matches[0];
  if (name == "quit")
    return false;
  if (name == "help" || name == "?") {
    writeOut(helpText);
  } else if (name == "type") {
    if (rest.empty())
      writeErr("Error: :type needs an expression\n");
    else if (ParsedExpression e = parseExpression(rest); !e.ok)
      writeErr(renderLocated(Origin{promptName, std::make_shared<const std::string>(rest),
                                    e.failureOffset},
                             "could not parse an expression from here on"));
    else
      evaluate(rest, true);
  } else if (name == "browse") {
    std::string text;
    if (checked_)
      for (std::size_t k = 0; k < checked_->types.size(); ++k)
        text += checked_->program.functions[k].name + " :: " + printType(checked_->types[k]) +
                "\n";
    writeOut(text);
  } else if (name == "load") {
    if (rest.empty())
      writeErr("Error: :load needs a file name\n");
    else
      load(rest);
  } else if (name == "reload") {
    if (file_.empty())
      writeErr("Error: no file is loaded\n");
    else
      load(file_);
  } else if (name == "set") {
    setOption(rest);
  }
  return true;
}

void Repl::setOption(const std::string& arguments) {
  std::istringstream in(arguments);
  std::string option, value;
  in >> option >> value;
  if (option == "bound") {
    char* end = nullptr;
    long n = std::strtol(value.c_str(), &end, 10);
    if (value.empty() || *end != '\0' || n <= 0 || n > 1000000000L) {
      writeErr("Error: :set bound needs a number from 1 to 1000000000\n");
      return;
    }
    settings_.show.elementBound = n;
    settings_.show.charBound = n > 10000000L ? 1000000000L : 100 * n;
  } else if (option == "memory") {
    char* end = nullptr;
    long n = std::strtol(value.c_str(), &end, 10);
    if (value.empty() || *end != '\0' || n < 16 || n > 1L << 30) {
      writeErr("Error: :set memory needs a number of megabytes, at least 16\n");
      return;
    }
    settings_.memoryLimitMegabytes = n;
  } else if (option == "gc" && (value == "on" || value == "off")) {
    settings_.show.showCollections = value == "on";
  } else {
    writeErr("Error: :set takes \"bound N\", \"memory MB\", \"gc on\" or \"gc off\"\n");
  }
}

void Repl::define(const std::vector<PlacedDefinition>& definitions,
                  const std::shared_ptr<const std::string>& text) {
  std::vector<SessionEntry> entries;
  for (const PlacedDefinition& placed : definitions)
    entries.push_back(SessionEntry{placed.definition, Origin{promptName, text, placed.offset}});
  Session candidate = session_.with(entries);
  if (std::shared_ptr<const CheckedProgram> checked = check(candidate)) {
    session_ = candidate;
    checked_ = std::move(checked);
  }
}

std::shared_ptr<const CheckedProgram> Repl::check(const Session& session) {
  CheckOutcome outcome = checkProgram(session.programDefinitions());
  if (outcome.problem) {
    showProblem(session, *outcome.problem, nullptr);
    return nullptr;
  }
  return std::make_shared<const CheckedProgram>(std::move(*outcome.checked));
}

void Repl::showProblem(const Session& session, const Problem& problem, const Origin* prompt) {
  const Origin* origin = nullptr;
  if (problem.definition == addedDefinition)
    origin = prompt;
  else if (problem.definition)
    origin = session.originOf(*problem.definition);
  if (!origin) {
    writeErr("Error: " + problem.message + "\n");
    return;
  }
  Origin at = *origin;
  if (problem.offset)
    at.offset = *problem.offset;
  writeErr(renderLocated(at, problem.message, problem.length));
}

void Repl::evaluate(const std::string& text, bool typeOnly) {
  auto promptText = std::make_shared<const std::string>(text);
  const Origin prompt{promptName, promptText, 0};
  ParsedExpression parsed = parseExpression(text);
  if (!checked_) {
    // The session has no checked program (its file did not load): the prelude's types alone.
    checked_ = check(Session());
    if (!checked_)
      return;
  }
  FunDef expressionFunction;
  expressionFunction.name = entryName;
  expressionFunction.body = parsed.expression;
  expressionFunction.span = parsed.expression->span;
  AddedFunction added = addFunction(*checked_, expressionFunction, !typeOnly);
  if (added.problem) {
    showProblem(session_, *added.problem, &prompt);
    return;
  }
  const std::string type = printType(added.type);
  if (typeOnly) {
    writeOut(text + " :: " + type + "\n");
    return;
  }
  const CompiledProgram& compiled = *added.compiled;
  const std::size_t functions = checked_->program.functions.size();
  const std::size_t cfunctions = checked_->program.cfunctions.size();
  ShowSettings show = settings_.show;
  show.stringLevel = type == "List Char" ? 1 : type == "List (List Char)" ? 2 : 0;
  const long memory = settings_.memoryLimitMegabytes;
  ChildOutcome outcome = runChild(
      [&](int control) {
        std::string layout = "layout";
        for (int address : compiled.addresses)
          layout += " " + std::to_string(address);
        writeAll(control, layout + "\nnames " + std::to_string(functions) + " " +
                              std::to_string(cfunctions) + " last\nrun\n");
        limitMemory(memory);
        placesFd = control;
        std::atexit(writePlaces);
        evaluateLoaded(compiled, show, libraries_);
      },
      nullptr);
  const bool ran = outcome.control.find("\nrun\n") != std::string::npos;
  if (!outcome.outputEndedLine)
    writeOut("\n");
  switch (outcome.end) {
  case ChildOutcome::End::notStarted:
    writeErr(outcome.checkErrors);
    return;
  case ChildOutcome::End::interrupted:
    writeErr("Interrupted.\n");
    return;
  case ChildOutcome::End::signalled:
    writeErr("Error: the evaluation crashed (signal " + std::to_string(outcome.status) + ": " +
             strsignal(outcome.status) + ")\n");
    return;
  case ChildOutcome::End::exited:
    break;
  }
  if (outcome.status == 0 || !ran)
    return;
  // A runtime error: its message is shown; its place is the innermost program counter that
  // lies in a function's code (not in a C function's stub, not a frame's sentinel). Globals:
  // the session's functions, its C functions, then the expression.
  std::vector<std::string> places = controlLines(outcome.control, "places");
  if (places.empty())
    return;
  const std::vector<int>& addresses = compiled.addresses;
  std::string cfunction;
  for (long long place : numbersIn(places[0])) {
    std::size_t best = addresses.size();
    for (std::size_t k = 0; k < addresses.size(); ++k)
      if (addresses[k] <= place && (best == addresses.size() || addresses[k] > addresses[best]))
        best = k;
    if (best == addresses.size())
      continue;
    if (best == functions + cfunctions) {
      writeErr("  in the expression at " + placeOf(prompt) + "\n");
      return;
    }
    if (best >= functions) {
      if (cfunction.empty())
        cfunction = checked_->program.cfunctions[best - functions].name;
      continue;
    }
    std::size_t seen = 0;
    for (const SessionEntry& e : session_.entries())
      if (kindOf(e.definition) == DefinitionKind::Function && seen++ == best) {
        writeErr("  in function " + definedName(e.definition) + ", defined at " +
                 placeOf(e.origin) + "\n");
        return;
      }
    return;
  }
  if (!cfunction.empty())
    writeErr("  in C function " + cfunction + "\n");
}

} // namespace zelk::repl
