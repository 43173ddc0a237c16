#include "compiler/repl/repl.h"

#include "compiler/repl/child.h"
#include "gm.h"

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

bool Repl::readFile(const std::string& path, std::string& text) {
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
  ParsedDefinitions parsed = parseDefinitions(text);
  if (!parsed.ok) {
    writeErr(renderLocated(Origin{path, source, parsed.failureOffset}, parsed.message));
    return false;
  }
  std::vector<SessionEntry> fileEntries, promptEntries;
  for (const PlacedDefinition& placed : parsed.definitions)
    fileEntries.push_back(SessionEntry{placed.definition, Origin{path, source, placed.offset}});
  for (const SessionEntry& entry : session_.entries())
    if (entry.origin.name == promptName)
      promptEntries.push_back(entry);
  Session candidate = Session().with(fileEntries).with(promptEntries);
  std::vector<std::pair<std::string, std::string>> types;
  std::optional<Zelk> typed;
  if (!check(candidate, types, typed))
    return false;
  session_ = candidate;
  types_ = types;
  typed_ = std::move(typed);
  compileSession();
  writeErr("Loaded " + path + " (" + std::to_string(parsed.definitions.size()) +
           " definitions)\n");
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
  if (!file_.empty()) {
    struct stat info {};
    if (stat(file_.c_str(), &info) == 0)
      bytes += static_cast<std::size_t>(info.st_size);
  }
  return bytes;
}

void Repl::reloadIfChanged() {
  if (file_.empty())
    return;
  struct stat info {};
  if (stat(file_.c_str(), &info) != 0)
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
  writeErr(renderLocated(Origin{promptName, text, at},
                         asDefinition ? definitions.message
                                      : "could not parse an expression from here on"));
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
    for (const auto& [function, type] : types_)
      text += function + " :: " + type + "\n";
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
  std::vector<std::pair<std::string, std::string>> types;
  std::optional<Zelk> typed;
  if (check(candidate, types, typed)) {
    session_ = candidate;
    types_ = types;
    typed_ = std::move(typed);
  compileSession();
  }
}

bool Repl::check(const Session& session,
                 std::vector<std::pair<std::string, std::string>>& types,
                 std::optional<Zelk>& typed) {
  const std::vector<Definition> definitions = session.programDefinitions();
  ChildOutcome outcome = runChild(
      [&](int control) {
        const Zelk program = typeProgram(makeProgram(definitions));
        CompileOutcome compiled = compileProgram(program, "");
        if (!compiled.program) {
          std::fprintf(stderr, "Error: %s\n", compiled.failure.c_str());
          _exit(1);
        }
        std::string text;
        for (const FunDef& function : program.functions)
          text += "type " + function.name + "\t" + printType(function.type) + "\n" + "term " +
                  writeType(function.type) + "\n";
        writeAll(control, text);
        _exit(0);
      },
      nullptr);
  if (outcome.end == ChildOutcome::End::exited && outcome.status == 0) {
    types.clear();
    for (const std::string& line : controlLines(outcome.control, "type")) {
      std::size_t tab = line.find('\t');
      types.emplace_back(line.substr(0, tab), line.substr(tab + 1));
    }
    // The checked program cannot fail to group; its types are read back whole or not at all.
    typed = makeProgram(definitions);
    const std::vector<std::string> terms = controlLines(outcome.control, "term");
    if (terms.size() != typed->functions.size()) {
      typed.reset();
    } else {
      for (std::size_t k = 0; k < terms.size() && typed; ++k) {
        std::optional<TypePtr> type = readType(terms[k]);
        if (type)
          typed->functions[k].type = *type;
        else
          typed.reset();
      }
    }
    return true;
  }
  if (outcome.end == ChildOutcome::End::interrupted)
    writeErr("Interrupted.\n");
  else if (outcome.end == ChildOutcome::End::signalled)
    writeErr("Error: the compiler crashed (signal " + std::to_string(outcome.status) + ")\n");
  else
    showCheckErrors(session, outcome.checkErrors, nullptr);
  return false;
}

void Repl::showCheckErrors(const Session& session, const std::string& errors,
                           const Origin* prompt) {
  std::istringstream in(errors);
  std::string shown;
  const std::string marker = "  in function ";
  for (std::string line; std::getline(in, line);) {
    if (line.compare(0, marker.size(), marker) == 0) {
      const std::string name = line.substr(marker.size());
      if (name == entryName) {
        shown += prompt ? "  in the expression at " + placeOf(*prompt) + "\n"
                        : "  in the expression\n";
        continue;
      }
      const SessionEntry* found = nullptr;
      for (const SessionEntry& entry : session.entries())
        if (kindOf(entry.definition) == DefinitionKind::Function &&
            definedName(entry.definition) == name)
          found = &entry;
      shown += found ? marker + name + ", defined at " + placeOf(found->origin) + "\n"
                     : line + "\n";
      continue;
    }
    shown += line + "\n";
  }
  writeErr(shown);
}

void Repl::compileSession() {
  compiled_.reset();
  if (!typed_)
    return;
  CompileOutcome compiled = compileProgram(*typed_, "");
  if (compiled.program)
    compiled_ = std::move(*compiled.program);
}

void Repl::evaluate(const std::string& text, bool typeOnly) {
  ParsedExpression parsed = parseExpression(text);
  const FunDef expressionFunction{nullptr, entryName, {}, parsed.expression};
  const ReplSettings settings = settings_;
  const std::vector<void*> libraries = libraries_;
  ChildOutcome outcome = runChild(
      [&](int control) {
        const bool appended = typed_ && compiled_;
        TypePtr entryType;
        Zelk whole;
        if (appended) {
          entryType = typeAppended(*typed_, expressionFunction);
        } else {
          std::vector<Definition> definitions = session_.programDefinitions();
          definitions.push_back(expressionFunction);
          whole = typeProgram(makeProgram(definitions));
          entryType = whole.functions.back().type;
        }
        const std::string type = printType(entryType);
        writeAll(control, "type " + type + "\n");
        if (typeOnly)
          _exit(0);
        FunDef typedEntry = expressionFunction;
        typedEntry.type = entryType;
        const std::size_t functions =
            appended ? typed_->functions.size() : whole.functions.size() - 1;
        const std::size_t cfunctions =
            appended ? typed_->cfunctions.size() : whole.cfunctions.size();
        CompileOutcome compiled = appended ? compileAppended(*compiled_, functions, typedEntry)
                                           : compileProgram(whole, entryName);
        if (!compiled.program) {
          std::fprintf(stderr, "Error: %s\n", compiled.failure.c_str());
          _exit(1);
        }
        std::string layout = "layout";
        for (int address : compiled.program->addresses)
          layout += " " + std::to_string(address);
        writeAll(control, layout + "\n" + "names " + std::to_string(functions) + " " +
                              std::to_string(cfunctions) + " " +
                              (appended ? "last" : "functions") + "\nrun\n");
        ShowSettings show = settings.show;
        show.stringLevel = type == "List Char" ? 1 : type == "List (List Char)" ? 2 : 0;
        limitMemory(settings.memoryLimitMegabytes);
        placesFd = control;
        std::atexit(writePlaces);
        evaluateLoaded(*compiled.program, show, libraries);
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
  if (outcome.status == 0) {
    if (typeOnly) {
      std::vector<std::string> types = controlLines(outcome.control, "type");
      writeOut(text + " :: " + (types.empty() ? "?" : types[0]) + "\n");
    }
    return;
  }
  auto promptText = std::make_shared<const std::string>(text);
  const Origin prompt{promptName, promptText, 0};
  if (!ran) {
    showCheckErrors(session_, outcome.checkErrors, &prompt);
    return;
  }
  // A runtime error: its message is shown; its place is the innermost program counter that
  // lies in a function's code (not in a C function's stub, not a frame's sentinel).
  std::vector<std::string> layouts = controlLines(outcome.control, "layout");
  std::vector<std::string> counts = controlLines(outcome.control, "names");
  std::vector<std::string> places = controlLines(outcome.control, "places");
  if (layouts.empty() || counts.empty() || places.empty())
    return;
  const std::vector<long long> addresses = numbersIn(layouts[0]);
  const std::vector<long long> sizes = numbersIn(counts[0]);
  if (sizes.size() < 2)
    return;
  const std::size_t functions = static_cast<std::size_t>(sizes[0]);
  const std::size_t cfunctions = static_cast<std::size_t>(sizes[1]);
  const bool entryLast = counts[0].find("last") != std::string::npos;
  // Global k's kind: a function of the session, a C function, or the expression.
  auto describe = [&](std::size_t k, std::string& cfunction) -> std::string {
    std::size_t entry = entryLast ? functions + cfunctions : functions;
    if (k == entry)
      return "  in the expression at " + placeOf(prompt) + "\n";
    std::size_t function = k, c = k;
    bool isC = entryLast ? (k >= functions) : (k > functions);
    if (isC) {
      c = k - functions - (entryLast ? 0 : 1);
      std::size_t seen = 0;
      if (cfunction.empty())
        for (const SessionEntry& e : session_.entries())
          if (kindOf(e.definition) == DefinitionKind::CFunction && seen++ == c)
            cfunction = definedName(e.definition);
      return {};
    }
    std::size_t seen = 0;
    for (const SessionEntry& e : session_.entries())
      if (kindOf(e.definition) == DefinitionKind::Function && seen++ == function)
        return "  in function " + definedName(e.definition) + ", defined at " +
               placeOf(e.origin) + "\n";
    return {};
  };
  std::string cfunction;
  for (long long place : numbersIn(places[0])) {
    // The global whose code starts last at or before the place.
    std::size_t best = addresses.size();
    for (std::size_t k = 0; k < addresses.size(); ++k)
      if (addresses[k] <= place && (best == addresses.size() || addresses[k] > addresses[best]))
        best = k;
    if (best == addresses.size())
      continue;
    std::string where = describe(best, cfunction);
    if (!where.empty()) {
      writeErr(where);
      return;
    }
  }
  if (!cfunction.empty())
    writeErr("  in C function " + cfunction + "\n");
}

} // namespace zelk::repl
