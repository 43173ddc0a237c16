/*
 * Turns the lines typed at the prompt into commands, definitions or evaluated expressions, and
 * keeps the program they build up. Lines are gathered until an input is whole, and then it is
 * tried as a command, as definitions and as an expression, in that order. Loading and defining
 * both build a candidate session, which takes in the prelude definitions it uses, is checked, and
 * only then replaces session_ and checked_ together, so a failed input leaves the earlier program
 * in force. An expression is compiled as one more function after the checked program and run in a
 * child process, whose control pipe tells where a runtime error arose. Since indexes from the
 * checked program are looked up in the session, the two must be replaced together.
 */
#include "compiler/repl/repl.h"

#include "compiler/diagnose/diagnose.h"
#include "compiler/diagnose/sound_diagnosis.h"
#include "compiler/passes.h"
#include "compiler/largestack.h"
#include "compiler/prelude/prelude.h"
#include "compiler/repl/child.h"
#include "gm.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

namespace zelk::repl {
namespace {

// The function that holds an evaluated expression: not a name the grammar reads.
const std::string entryName = "$it";

// The session with the prelude's definitions that it (and extra) uses and does not define,
// each placed in the prelude file.
struct PreludeFile {
  // browse recognises the prelude's entries by this very pointer, so an Origin of a prelude
  // definition must share it and not hold a copy of the text.
  std::shared_ptr<const std::string> text;
  ParsedDefinitions definitions;
  std::string name;
};
// The prelude is read and parsed at the first call and kept for the life of the process, so its
// text pointer stays the same.
const PreludeFile& preludeFile() {
  static const PreludeFile file = [] {
    auto text = std::make_shared<const std::string>(prelude::preludeText());
    ParsedDefinitions definitions = parseDefinitions(*text);
    return PreludeFile{text, std::move(definitions), prelude::installedPreludeName()};
  }();
  return file;
}

// extra only widens the search for names in use; it does not become part of the session returned.
// If nothing is missing, the session comes back with as many entries as before, which is how
// evaluate tells whether it has to check again.
Session withPrelude(const Session& session, const std::vector<Definition>& extra) {
  const auto& [text, definitions, name] = preludeFile();
  std::vector<Definition> program = session.programDefinitions();
  program.insert(program.end(), extra.begin(), extra.end());
  std::vector<Definition> preludeDefinitions;
  for (const PlacedDefinition& placed : definitions.definitions)
    preludeDefinitions.push_back(placed.definition);
  std::vector<SessionEntry> added;
  // The indexes refer to preludeDefinitions, which has the same order as definitions.definitions,
  // so they serve for the offsets too.
  for (std::size_t k : prelude::definitionsUsed(program, preludeDefinitions))
    added.push_back(SessionEntry{definitions.definitions[k].definition,
                                 Origin{name, text, definitions.definitions[k].offset}});
  return added.empty() ? session : session.with(added);
}
const std::string promptName = "<prompt>";

std::string trim(const std::string& text) {
  std::size_t start = text.find_first_not_of(" \t\r\n");
  if (start == std::string::npos)
    return {};
  std::size_t end = text.find_last_not_of(" \t\r\n");
  return text.substr(start, end - start + 1);
}

// Standard output is flushed first, so that a message comes after the output written before it
// even when both go to one terminal.
void writeErr(const std::string& text) {
  std::fflush(stdout);
  std::fputs(text.c_str(), stderr);
  std::fflush(stderr);
}

// Flushing at once also leaves nothing in the buffer for a child process to inherit.
void writeOut(const std::string& text) {
  std::fputs(text.c_str(), stdout);
  std::fflush(stdout);
}

// The control lines of a child that start with key and a blank, without the key.
std::vector<std::string> controlLines(const std::string& control, const std::string& key) {
  // The blank after the key is part of the comparison, so a longer word that starts with the key
  // does not match. "places 40 25" with the key "places" gives "40 25".
  std::vector<std::string> lines;
  std::istringstream in(control);
  for (std::string line; std::getline(in, line);)
    if (line.compare(0, key.size() + 1, key + " ") == 0)
      lines.push_back(line.substr(key.size() + 1));
  return lines;
}

// Reading stops at the first thing that is not a number: "12 40 x 7" gives 12 and 40.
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
// Runs from atexit, so it takes no arguments and finds the pipe in placesFd; -1 makes it do
// nothing.
void writePlaces() {
  if (placesFd < 0)
    return;
  std::string line = "places " + std::to_string(pc);
  // Below each frame's bottom lie the bottom of the frame outside it, at bottom - 1, and the saved
  // program counter, at bottom - 2. With pc 40, stackBottom 10, stack[9] = 4, stack[8] = 25,
  // stack[3] = 0 and stack[2] = 7 the line is "places 40 25 7". A bottom below 2 ends the walk and
  // keeps both indexes from going negative.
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
  // The first number in statm is the size of the address space in pages. If it cannot be read,
  // pages stays 0 and the limit is the given megabytes alone.
  unsigned long long pages = 0;
  if (std::FILE* statm = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(statm, "%llu", &pages) != 1)
      pages = 0;
    std::fclose(statm);
  }
  struct rlimit limit {};
  // With 25000 pages of 4096 bytes mapped and 4096 megabytes allowed, the limit is 102400000 +
  // 4294967296 = 4397367296 bytes. The hard limit is lowered along with the soft one, so this
  // belongs in the child and must not run in the REPL's own process.
  limit.rlim_cur = limit.rlim_max =
      static_cast<rlim_t>(pages * static_cast<unsigned long long>(sysconf(_SC_PAGESIZE))) +
      (static_cast<rlim_t>(megabytes) << 20);
  setrlimit(RLIMIT_AS, &limit);
#else
  (void)megabytes;
#endif
}

// The text repeats rules that live in the code: the endings plainlyUnfinished looks for and the
// 100 characters per element that setOption computes. A change there needs one here.
const char* const helpText =
    "Type an expression to see its value, or a definition to add it to the program\n"
    "(a later definition of a name replaces the earlier one). A line that is plainly\n"
    "unfinished (ending in \"=\", \"->\", \"of\", \";\", an operator, or with a bracket open)\n"
    "goes on on the next; an empty line ends it. Commands:\n"
    "  :{ ... :}        the lines between, as one input\n"
    "  :type EXPR       the type of the expression\n"
    "  :info NAME       the type or declaration of a function, constructor or data type,\n"
    "                   and where it is defined\n"
    "  :browse          every data type, C function and function loaded or typed, with its\n"
    "                   type (the prelude's in use counted)\n"
    "  :load FILE       load a program file (its definitions replace the last file's, and\n"
    "                   those typed at the prompt go)\n"
    "  :reload          load the file again (done by itself when it changed)\n"
    "  :set bound N     show values up to N elements (and 100 N characters)\n"
    "  :set gc on|off   show the collector's report lines\n"
    "  :set memory MB   the memory an evaluation may take (default 4096)\n"
    "  :help            this text\n"
    "  :quit            leave (Ctrl-D too); Ctrl-C stops an evaluation\n";

// The text with its comments (from "--" to the end of the line, inside literals too) left out.
std::string withoutComments(const std::string& text) {
  std::string kept;
  for (std::size_t i = 0; i < text.size();) {
    if (text.compare(i, 2, "--") == 0) {
      // i stops at the newline and not after it, so the newline is copied in the next round and
      // the words of two lines stay apart: "a -- b" followed by "c" on the next line keeps its
      // line break.
      i = text.find('\n', i);
      if (i == std::string::npos)
        break;
    } else {
      kept.push_back(text[i++]);
    }
  }
  return kept;
}

// Whether an input plainly goes on: a bracket or a string is open, or it ends in a token that
// something must follow.
bool plainlyUnfinished(const std::string& input) {
  // Compared with the last token as a whole, so a name that merely ends in "of" does not make an
  // input unfinished.
  static const std::set<std::string> openEnds{"=",  "->", "of", "case", "|", "::", ",", ";",
                                              "+",  "-",  "*",  "/",    "<", ">",  "<=", ">=",
                                              "data", "cfunction"};
  const std::string text = withoutComments(input);
  // Round and square brackets share one count and are not matched by kind. Too many closing ones
  // make it negative, which counts as finished, so that the parser gets to report them.
  int depth = 0;
  std::string last;
  auto isWordChar = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  };
  for (std::size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      ++i;
    } else if (c == '"') {
      // A backslash takes the next character with it, so an escaped quote does not end the string.
      // That step can carry j past the end, hence the test with >= below.
      std::size_t j = i + 1;
      while (j < text.size() && text[j] != '"')
        j += text[j] == '\\' ? 2 : 1;
      if (j >= text.size())
        return true;
      last = "\"";
      i = j + 1;
    } else if (c == '\'') {
      last = "'";
      // A character literal takes three characters, or four with a backslash after the quote.
      // Skipping it whole keeps a bracket inside it, as in '(', out of the depth. i may pass the
      // end of the text, which just ends the loop.
      i += i + 1 < text.size() && text[i + 1] == '\\' ? 4 : 3;
    } else if (isWordChar(c)) {
      std::size_t j = i;
      while (j < text.size() && isWordChar(text[j]))
        ++j;
      last = text.substr(i, j - i);
      i = j;
    } else {
      // Tokens of two characters are taken together, so "->" is compared as an arrow and not as
      // "-" and then ">".
      std::size_t n = 1;
      for (const char* pair : {"->", "<=", ">=", "::"})
        if (text.compare(i, 2, pair) == 0)
          n = 2;
      last = text.substr(i, n);
      if (c == '(' || c == '[')
        ++depth;
      if (c == ')' || c == ']')
        --depth;
      i += n;
    }
  }
  return depth > 0 || openEnds.count(last) > 0;
}

std::string plural(std::size_t n, const std::string& what) {
  return std::to_string(n) + " " + what + (n == 1 ? "" : "s");
}

std::string joined(const std::vector<std::string>& names, const std::string& separator) {
  std::string text;
  for (const std::string& name : names)
    text += (text.empty() ? "" : separator) + name;
  return text;
}

// A field type as it is written in a data declaration: an atom unless it is the result of an
// arrow.
std::string typeText(const TypeExpr& type, bool atom) {
  return std::visit(Overloaded{
                        [](const TypeVarName& var) { return var.name; },
                        [&](const TypeApplication& app) {
                          std::string text = app.name;
                          for (const TypeExprPtr& argument : app.arguments)
                            text += " " + typeText(*argument, true);
                          return atom ? "(" + text + ")" : text;
                        },
                        [&](const TypeArrow& arrow) {
                          // Only the left side needs parentheses, because arrows group to the
                          // right: a function from (a -> b) to c prints as "(a -> b) -> c", while
                          // a -> (b -> c) prints as "a -> b -> c".
                          std::string text = typeText(*arrow.argument, true) + " -> " +
                                             typeText(*arrow.result, false);
                          return atom ? "(" + text + ")" : text;
                        },
                    },
                    type.node);
}

std::string declarationText(const DataTypeDef& data) {
  std::string text = "data " + data.name;
  for (const std::string& parameter : data.parameters)
    text += " " + parameter;
  // Kept apart from the head of the declaration, so that its being empty tells whether a " | " is
  // due.
  std::string alternatives;
  for (const DataTypeAlt& alternative : data.alternatives) {
    alternatives += (alternatives.empty() ? "" : " | ") + alternative.name;
    for (const TypeExprPtr& field : alternative.fieldTypes)
      alternatives += " " + typeText(*field, true);
  }
  return text + " = " + alternatives;
}

std::string declarationText(const CFunDef& cfunction) {
  return "cfunction " + cfunction.name + " :: (" + joined(cfunction.parameterTypes, ", ") +
         ") -> " + cfunction.resultType;
}

} // namespace

// A diagnostic of a text typed at the prompt, which is a line rather than a file.
static Diagnostic atThePrompt(Diagnostic d) {
  const std::string file = "the end of the file", line = "the end of the line";
  for (std::string* text : {&d.message, &d.hint})
    for (std::size_t at = text->find(file); at != std::string::npos; at = text->find(file, at))
      text->replace(at, file.size(), line);
  return d;
}

// A parse error of a text of definitions in the words of zelk's diagnostics, when they find
// one; else the plain located message.
static std::string explainedParseError(const std::string& name, const std::string& text,
                                const std::string& plain) {
  // Only the first error is shown and diagnostics that are not errors are passed over. With no
  // error among them, the caller's plain message is used.
  for (const Diagnostic& d : diagnoseSource(text))
    if (isError(d))
      return renderDiagnostic(name == promptName ? atThePrompt(d) : d, name, text,
                              stderrWantsColour());
  return plain;
}

// A parse error of an expression typed at the prompt in the words of zelk's diagnostics, read as
// the body of a definition; else the plain located message.
static std::string explainedExpressionError(const std::string& text, std::size_t at) {
  // The diagnostics expect definitions, so the expression is given a head of five characters that
  // is taken off every place again. In "1 + )" an error at the bracket is found at 9 and shown at
  // 4.
  const std::string head = "it = ";
  for (const Diagnostic& d : diagnoseSource(head + text)) {
    if (!isError(d))
      continue;
    // An error inside the head has no place in what was typed, so the plain message is used.
    if (d.span.begin < head.size())
      break;
    Diagnostic placed = d;
    // The larger of end and begin is taken before the subtraction, since the numbers are unsigned
    // and an end below the head's length would wrap round.
    placed.span = Span{static_cast<std::uint32_t>(d.span.begin - head.size()),
                       static_cast<std::uint32_t>(std::max(d.span.end, d.span.begin) - head.size())};
    // A fix was worked out for the text with the head in front, not for the text shown here.
    placed.fix.clear();
    return renderDiagnostic(atThePrompt(placed), promptName, text, stderrWantsColour());
  }
  return renderLocated(Origin{promptName, std::make_shared<const std::string>(text), at},
                       "could not parse an expression from here on");
}

namespace {

// What a file that is not a regular file (a pipe, a device) may give a :load.
constexpr std::size_t unboundedFileLimit = std::size_t{64} << 20;

// Reads a pipe or a device to its end, up to the limit, waiting for its data in a way that an
// interrupt ends (a FIFO without a writer may never give any); false with the reason if not.
bool readStream(int fd, std::string& text, std::string& why) {
  char buffer[65536];
  for (;;) {
    // Without an interrupt descriptor only the first entry is handed to poll, and the wait cannot
    // be ended through the second.
    pollfd fds[2] = {{fd, POLLIN, 0}, {interruptFd(), POLLIN, 0}};
    if (poll(fds, fds[1].fd >= 0 ? 2 : 1, -1) < 0) {
      // A wait broken off by a signal other than an interrupt simply starts again. takeInterrupt
      // also forgets the interrupt, so it is asked once and the answer is acted on at once.
      if (errno == EINTR && !takeInterrupt()) continue;
      why = errno == EINTR ? "interrupted" : std::strerror(errno);
      return false;
    }
    if (fds[1].fd >= 0 && (fds[1].revents & POLLIN) && takeInterrupt()) {
      why = "interrupted";
      return false;
    }
    // Only the interrupt descriptor woke the wait and no interrupt was pending, so there is
    // nothing to read yet.
    if (fds[0].revents == 0) continue;
    const ssize_t got = read(fd, buffer, sizeof buffer);
    // The descriptor comes from readFile in non-blocking mode, so EAGAIN means only that no data
    // is there now.
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (got < 0) {
      why = std::strerror(errno);
      return false;
    }
    if (got == 0) return true;
    text.append(buffer, static_cast<std::size_t>(got));
    // Tested after the append, so text can exceed the limit by up to one buffer before reading
    // stops; readFile then clears it.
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
  // Directories are sorted out first because on Linux opening one for reading can succeed and only
  // the read fails, which would give a less clear message.
  if (stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
    writeErr("Error: \"" + path + "\" is a directory, not a file\n");
    return false;
  }
  if (stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
    // Opened without waiting for a writer; the wait is in the reading, which Ctrl-C ends.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    std::string why;
    // readStream appends to text, so text has to be empty when it comes in. After a failure it is
    // cleared, and no half-read text gets out.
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
  // Copying from an empty file sets the fail bit of s but leaves its text empty, so an empty file
  // still counts as read.
  s << in.rdbuf();
  text = s.str();
  return true;
}

// Replaces the whole session by the file's definitions, or leaves session_ and checked_ as they
// were and says what is still loaded.
bool Repl::load(const std::string& path) {
  std::string text;
  struct stat info {};
  // The stamp is taken before the text is read. If the file changes in between, the recorded stamp
  // is the older one and reloadIfChanged notices the difference.
  bool stamped = stat(path.c_str(), &info) == 0;
  if (!readFile(path, text)) {
    sayWhatStays();
    return false;
  }
  // Set before the text is parsed and checked, so a file with an error in it remains the one that
  // :reload and reloadIfChanged work on. Its stamp is recorded too, so the same error is not
  // reported again until the file changes.
  file_ = path;
  if (stamped) {
    fileTime_ = info.st_mtim;
    fileSize_ = static_cast<long long>(info.st_size);
  }
  auto source = std::make_shared<const std::string>(text);
  // The file's text is read now: its passes run on a stack sized for it.
  bool loaded = false;
  std::size_t definitionCount = 0;
  std::vector<std::string> dropped;
  // A return inside the lambda leaves only the lambda, so success is passed out through loaded,
  // and the other results through variables declared before it.
  runWithLargeStack(stackBytesForSource(sourceBytes() + text.size()), [&] {
    ParsedDefinitions parsed = parseDefinitions(text);
    if (!parsed.ok) {
      writeErr(explainedParseError(path, text,
                                   renderLocated(Origin{path, source, parsed.failureOffset},
                                                 parsed.message)));
      return;
    }
    definitionCount = parsed.definitions.size();
    // A later definition replaces an earlier one at the prompt; a file defines each name once.
    std::vector<Definition> definitions;
    for (const PlacedDefinition& placed : parsed.definitions)
      definitions.push_back(placed.definition);
    // This grouping serves only the search for duplicates. If it fails nothing is said here, since
    // check below groups the definitions again and reports the failure.
    if (Result<Program> program = groupProgram(std::move(definitions)); program.ok()) {
      const std::vector<Diagnostic> twice = duplicateDefinitions(text, program.value());
      for (const Diagnostic& d : twice)
        writeErr(renderDiagnostic(d, path, text, stderrWantsColour()));
      if (!twice.empty())
        return;
    }
    // As in GHCi, a load starts from the file alone: the definitions typed at the prompt go.
    std::vector<SessionEntry> fileEntries;
    for (const PlacedDefinition& placed : parsed.definitions)
      fileEntries.push_back(SessionEntry{placed.definition, Origin{path, source, placed.offset}});
    Session candidate = Session().with(fileEntries);
    std::shared_ptr<const CheckedProgram> checked = check(candidate);
    if (!checked)
      return;
    // Has to be read before session_ is replaced, which is what removes these names.
    dropped = session_.namesFrom(promptName);
    session_ = candidate;
    checked_ = std::move(checked);
    loaded = true;
  });
  if (!loaded) {
    sayWhatStays();
    return false;
  }
  writeErr("Loaded " + path + " (" + std::to_string(definitionCount) + " definitions)\n");
  if (!dropped.empty())
    writeErr("The definitions typed at the prompt are gone: " + joined(dropped, ", ") + "\n");
  return true;
}

// For a file and one definition typed later the line reads like "Still loaded: FILE as it was
// loaded (3 definitions) and 1 definition typed at the prompt (x)". Entries from the prelude are
// left out, so a session that holds nothing else counts as empty.
void Repl::sayWhatStays() {
  std::vector<std::string> origins;
  for (const SessionEntry& entry : session_.entries())
    if (entry.origin.name != prelude::installedPreludeName() &&
        std::find(origins.begin(), origins.end(), entry.origin.name) == origins.end())
      origins.push_back(entry.origin.name);
  std::vector<std::string> parts;
  for (const std::string& origin : origins) {
    const std::vector<std::string> names = session_.namesFrom(origin);
    parts.push_back(origin == promptName
                        ? plural(names.size(), "definition") + " typed at the prompt (" +
                              joined(names, ", ") + ")"
                        : origin + " as it was loaded (" + plural(names.size(), "definition") + ")");
  }
  writeErr(parts.empty() ? "Nothing is loaded\n"
                         : "Still loaded: " + joined(parts, " and ") + "\n");
}

// Entries next to each other that share a text count it once. A text that comes up again after
// another is counted again, which only makes the stack larger than needed.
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
  // If the new text has an error, load has already recorded the new stamp, so this message does
  // not come again until the next change.
  writeErr("Reloading " + file_ + ": it changed since it was loaded\n");
  load(file_);
}

// Leaves an open :{ block as well; otherwise the next line would still be taken as part of it.
void Repl::dropPendingInput() {
  pending_.clear();
  inBlock_ = false;
}

void Repl::finishPendingInput() {
  if (!continuing())
    return;
  // The state is reset before the input is handled, so the handling starts with nothing pending.
  // The clear after the move is needed because a moved-from string may hold anything.
  inBlock_ = false;
  const std::string text = std::move(pending_);
  pending_.clear();
  handleInput(text);
}

// The result is false only when the input was :quit.
bool Repl::handle(const std::string& input) {
  const std::string line = trim(input);
  // Inside a block lines are kept as typed, and a blank line or one starting with ":" is text like
  // any other. Only ":}" ends the block.
  if (inBlock_) {
    if (line == ":}") {
      inBlock_ = false;
      const std::string text = std::move(pending_);
      pending_.clear();
      return handleInput(text);
    }
    pending_ += pending_.empty() ? input : "\n" + input;
    return true;
  }
  // Looked at before pending_, so a block opened after an unfinished line carries on from that
  // line's text.
  if (line == ":{") {
    inBlock_ = true;
    return true;
  }
  if (pending_.empty()) {
    if (line.empty())
      return true;
    // Commands are recognised only at the start of an input. A line starting with ":" that follows
    // an unfinished one is joined to it.
    if (line[0] == ':')
      return handleInput(line);
    pending_ = input;
  } else if (!line.empty()) {
    pending_ += "\n" + input;
  }
  // After "f x =" the last token is "=", so the input waits; with "x + 1" added the last token is
  // "1" and it is handled. An empty line skips this test and hands over whatever is there.
  if (!line.empty() && plainlyUnfinished(pending_))
    return true;
  const std::string text = std::move(pending_);
  pending_.clear();
  return handleInput(text);
}

namespace {

// Whether word stands in text as a word of its own (not part of a longer name).
bool hasWord(std::string_view text, std::string_view word) {
  auto nameChar = [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '\'';
  };
  // The search moves on by one character after a match inside a longer name: "in" is passed over
  // in "int", since "t" follows it.
  for (std::size_t at = text.find(word); at != std::string_view::npos;
       at = text.find(word, at + 1)) {
    const std::size_t end = at + word.size();
    if ((at == 0 || !nameChar(text[at - 1])) && (end == text.size() || !nameChar(text[end])))
      return true;
  }
  return false;
}

} // namespace

// Definitions are tried before expressions, so a text that can be read as both changes the
// program. Only a command can make the result false.
bool Repl::handleInput(const std::string& input) {
  const std::string line = trim(input);
  if (line.empty())
    return true;
  if (line[0] == ':')
    return command(line);
  // `let x = 5`, as other languages' sessions take it: the definition of x (not of a function
  // called let, which is what it reads as). `let ... in` stays whole, for its message.
  if (line.size() > 4 && line.compare(0, 3, "let") == 0 && (line[3] == ' ' || line[3] == '\t') &&
      !hasWord(line, "in")) {
    // Read with the word blanked, so that every place in it is a place in the line as typed.
    ParsedDefinitions definitions = parseDefinitions("   " + line.substr(3));
    if (definitions.ok) {
      define(definitions.definitions, std::make_shared<const std::string>(line));
      return true;
    }
  }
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
  // The reading that got further is taken as the one meant, and a tie goes to the expression. In
  // "x = 1 )" the expression stops at 2 and the definition at 6, so the error is explained as one
  // in a definition.
  const bool asDefinition = definitions.failureOffset > expression.failureOffset;
  const std::size_t at = asDefinition ? definitions.failureOffset : expression.failureOffset;
  if (!asDefinition) {
    writeErr(explainedExpressionError(line, at));
    return true;
  }
  writeErr(explainedParseError(promptName, line,
                               renderLocated(Origin{promptName, text, at}, definitions.message)));
  return true;
}

bool Repl::command(const std::string& line) {
  std::size_t space = line.find_first_of(" \t");
  // For ":load a" the blank is at 5, and the word is the four characters from 1 on.
  const std::string word = line.substr(1, space == std::string::npos ? std::string::npos : space - 1);
  const std::string rest = space == std::string::npos ? std::string() : trim(line.substr(space));
  static const std::vector<std::string> names{"browse", "help", "info", "load", "quit",
                                              "reload", "set",  "type", "?"};
  std::vector<std::string> matches;
  // Any beginning of a name that fits just one command will do, so :l is :load. A new name sharing
  // its first letter with another makes that short form ambiguous. An empty word, as in a lone
  // ":", matches nothing.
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
      writeErr(explainedExpressionError(rest, e.failureOffset));
    else
      evaluate(rest, true);
  } else if (name == "browse") {
    browse();
  } else if (name == "info") {
    info(rest);
  } else if (name == "load") {
    // All of rest is the file name, so blanks inside it belong to it.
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
    // strtol gives the largest long for a number that does not fit, so the upper bound catches
    // overflow too. A tail such as the x in "12x" leaves *end at that character.
    if (value.empty() || *end != '\0' || n <= 0 || n > 1000000000L) {
      writeErr("Error: :set bound needs a number from 1 to 1000000000\n");
      return;
    }
    settings_.show.elementBound = n;
    // The product is cut off at 1000000000: a bound of 10000000 just reaches it, and a larger one
    // stays there.
    settings_.show.charBound = n > 10000000L ? 1000000000L : 100 * n;
  } else if (option == "memory") {
    char* end = nullptr;
    long n = std::strtol(value.c_str(), &end, 10);
    // With at most 2^30 megabytes, the shift by 20 bits in limitMemory gives at most 2^50 bytes.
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
  // check may add prelude definitions to candidate, so candidate is stored only afterwards. If the
  // check fails, it has already written the message and nothing changes.
  Session candidate = session_.with(entries);
  if (std::shared_ptr<const CheckedProgram> checked = check(candidate)) {
    session_ = candidate;
    checked_ = std::move(checked);
  }
}

void Repl::browse() {
  std::map<std::string, std::string> types;
  // Without a checked program there are no types, and the functions below are then left out of the
  // list.
  if (checked_)
    for (std::size_t k = 0; k < checked_->types.size() && k < checked_->program.functions.size(); ++k)
      types.emplace(checked_->program.functions[k].name, printType(checked_->types[k]));
  std::string text;
  const std::vector<Definition> definitions = session_.programDefinitions();
  std::size_t fromPrelude = 0;
  for (std::size_t k = 0; k < definitions.size(); ++k) {
    // The prelude's definitions that the session took in are not the user's: :info shows one.
    const Origin* origin = session_.originOf(k);
    // Compares the pointers, not the texts.
    if (origin && origin->text == preludeFile().text) {
      ++fromPrelude;
      continue;
    }
    const Definition& definition = definitions[k];
    std::visit(Overloaded{
                   [&](const DataTypeDef& data) { text += declarationText(data) + "\n"; },
                   [&](const CFunDef& cfunction) { text += declarationText(cfunction) + "\n"; },
                   [&](const FunDef& function) {
                     auto type = types.find(function.name);
                     if (type != types.end())
                       text += function.name + " :: " + type->second + "\n";
                   },
                   [](const auto&) {},
               },
               definition);
  }
  if (fromPrelude > 0)
    text += "-- and " + std::to_string(fromPrelude) + " definition" + (fromPrelude == 1 ? "" : "s") +
            " of the prelude in use (:info NAME shows one)\n";
  writeOut(text);
}

namespace {

// Whether definition defines name: a function, a C function, a data type or its constructor.
bool defines(const Definition& definition, const std::string& name) {
  return std::visit(Overloaded{
                        [&](const FunDef& f) { return f.name == name; },
                        [&](const CFunDef& c) { return c.name == name; },
                        [&](const DataTypeDef& d) {
                          if (d.name == name)
                            return true;
                          for (const DataTypeAlt& alt : d.alternatives)
                            if (alt.name == name)
                              return true;
                          return false;
                        },
                        [](const auto&) { return false; },
                    },
                    definition);
}

} // namespace

void Repl::info(const std::string& name) {
  // Only letters and digits pass, which keeps operators and whole expressions out. An empty name
  // fails here, so the test below does not look at its first character.
  const bool isName = !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0;
  });
  if (!isName || std::isdigit(static_cast<unsigned char>(name[0]))) {
    writeErr("Error: :info needs the name of a function, a constructor or a data type\n");
    return;
  }
  // Where the name is defined: in the session, else in the prelude.
  std::optional<Definition> found;
  std::optional<Origin> origin;
  const std::vector<Definition> definitions = session_.programDefinitions();
  for (std::size_t k = 0; k < definitions.size() && !found; ++k)
    if (defines(definitions[k], name)) {
      found = definitions[k];
      if (const Origin* o = session_.originOf(k))
        origin = *o;
    }
  // Covers prelude definitions the session has not taken in because nothing uses them yet.
  if (!found && prelude_)
    for (const PlacedDefinition& placed : preludeFile().definitions.definitions)
      if (defines(placed.definition, name)) {
        found = placed.definition;
        origin = Origin{preludeFile().name, preludeFile().text, placed.offset};
        break;
      }
  const auto* data = found ? std::get_if<DataTypeDef>(&*found) : nullptr;
  // A function: its type as :type shows it (or the message of a name that is not defined); a
  // data type, a constructor or a C function: its declaration.
  if (!found || std::holds_alternative<FunDef>(*found))
    evaluate(name, true);
  // Naming a constructor shows the whole declaration of its data type, since defines matches on
  // the alternatives too.
  if (data)
    writeOut(declarationText(*data) + "\n");
  if (const auto* cfunction = found ? std::get_if<CFunDef>(&*found) : nullptr)
    writeOut(declarationText(*cfunction) + "\n");
  if (found)
    writeOut(origin ? "  -- defined at " + placeOf(*origin) + "\n" : "  -- built into every session\n");
}

// Runs the source diagnostics over the session's text, with the expression added if there is one,
// and carries the first error back to the text it came from. An empty result means there is none
// to show, and the caller falls back on showProblem.
std::string Repl::diagnosed(const Session& session, const std::string* expression) const {
  ProgramText program = session.programText();
  Origin prompt;
  if (expression) {
    // The expression as the body of a function of a name the session does not define.
    std::set<std::string> taken;
    for (const SessionEntry& entry : session.entries())
      taken.insert(definedName(entry.definition));
    // Tries "it", then "it1", "it2" and so on until one is free, so that the added definition does
    // not clash with one of the session.
    std::string name = "it";
    for (int k = 1; taken.count(name); ++k)
      name = "it" + std::to_string(k);
    if (!program.text.empty())
      program.text += ";\n";
    program.text += name + " = ";
    // The piece below keeps a pointer to prompt, which is why prompt is declared outside this
    // block: it must live through the loop that reads the pieces.
    prompt = Origin{promptName, std::make_shared<const std::string>(*expression), 0};
    program.pieces.push_back({program.text.size(), program.text.size() + expression->size(),
                              &prompt, 0});
    program.text += *expression;
  }
  for (const Diagnostic& d : diagnoseSource(program.text)) {
    if (!isError(d))
      continue;
    for (const ProgramText::Piece& piece : program.pieces) {
      // Both ends count as inside, so an error just past the last character of a piece is still
      // placed in it.
      if (!piece.origin || d.span.begin < piece.begin || d.span.begin > piece.end)
        continue;
      Diagnostic placed = d;
      // The end is cut to the piece, so the mark does not run into the next text. For a piece
      // starting at 120 whose origin begins at 30, an error from 125 to 128 is shown from 35 to
      // 38.
      const std::size_t end = std::clamp<std::size_t>(d.span.end, d.span.begin, piece.end);
      placed.span = Span{static_cast<std::uint32_t>(d.span.begin - piece.begin + piece.originBegin),
                         static_cast<std::uint32_t>(end - piece.begin + piece.originBegin)};
      placed.fix.clear();
      if (piece.origin->name == promptName)
        placed = atThePrompt(placed);
      return renderDiagnostic(placed, piece.origin->name, *piece.origin->text,
                              stderrWantsColour());
    }
    return {};
  }
  return {};
}

// Changes the session it is given by adding the prelude definitions in use, so the caller must
// store that same object along with the result: problem indexes and places refer to the extended
// one. On failure the message has been written and the result is null.
std::shared_ptr<const CheckedProgram> Repl::check(Session& session) {
  if (prelude_)
    session = withPrelude(session, {});
  CheckOutcome outcome = checkProgram(session.programDefinitions());
  if (outcome.problem) {
    const std::string shown = diagnosed(session, nullptr);
    if (shown.empty())
      showProblem(session, *outcome.problem, nullptr);
    else
      writeErr(shown);
    return nullptr;
  }
  return std::make_shared<const CheckedProgram>(std::move(*outcome.checked));
}

void Repl::showProblem(const Session& session, const Problem& problem, const Origin* prompt) {
  // A problem in the added expression is placed in the prompt's text and one with an index in the
  // session's entry. Without either, or without an origin for the entry, only the message is
  // shown.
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
  // Without an offset of its own the problem is shown at the start of the definition.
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
    Session empty;
    checked_ = check(empty);
    if (!checked_)
      return;
  }
  // The expression becomes a function without parameters, the form that addFunction types and
  // compiles.
  FunDef expressionFunction;
  expressionFunction.name = entryName;
  expressionFunction.body = parsed.expression;
  expressionFunction.span = parsed.expression->span;
  // The prelude's definitions that the expression uses join the session first.
  if (Session candidate = prelude_ ? withPrelude(session_, {expressionFunction}) : session_;
      candidate.entries().size() != session_.entries().size()) {
    // The indexes and the code both change when definitions join, so the larger session is checked
    // as a whole before the expression is added to it.
    std::shared_ptr<const CheckedProgram> checked = check(candidate);
    if (!checked)
      return;
    session_ = candidate;
    checked_ = std::move(checked);
  }
  // Has to come after the step above, since names from the prelude are found only in the replaced
  // checked_.
  AddedFunction added = addFunction(*checked_, expressionFunction, !typeOnly);
  if (added.problem) {
    const std::string shown = diagnosed(session_, &text);
    if (shown.empty())
      showProblem(session_, *added.problem, &prompt);
    else
      writeErr(shown);
    return;
  }
  const std::string type = printType(added.type);
  if (typeOnly) {
    writeOut(text + " :: " + type + "\n");
    return;
  }
  const CompiledProgram& compiled = *added.compiled;
  // These two counts divide the indexes of compiled.addresses. With 2 functions and 1 C function,
  // 0 and 1 are functions, 2 is the C function and 3 the expression.
  const std::size_t functions = checked_->program.functions.size();
  const std::size_t cfunctions = checked_->program.cfunctions.size();
  ShowSettings show = settings_.show;
  // The way a value is shown follows from the printed type, so these comparisons depend on the
  // exact wording of printType.
  show.stringLevel = type == "List Char" ? 1 : type == "List (List Char)" ? 2 : 0;
  show.unit = type == "Unit";
  const long memory = settings_.memoryLimitMegabytes;
  ChildOutcome outcome = runChild(
      [&](int control) {
        std::string layout = "layout";
        for (int address : compiled.addresses)
          layout += " " + std::to_string(address);
        // For two functions, one C function and the expression the child writes something like
        // "layout 0 14 30 42", "names 2 1 last" and "run". The run line comes last because from
        // then on its standard error is shown and not collected.
        writeAll(control, layout + "\nnames " + std::to_string(functions) + " " +
                              std::to_string(cfunctions) + " last\nrun\n");
        limitMemory(memory);
        // The descriptor must be set before an exit can call writePlaces, which does nothing while
        // it is -1. Both belong to the child alone; the REPL's own exit writes no places.
        placesFd = control;
        std::atexit(writePlaces);
        evaluateLoaded(compiled, show, libraries_);
      },
      nullptr);
  // The newline in front is certain to be there, as the names line comes before it.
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
  // Status 0 is a normal end. Without the run line the evaluation had not begun, so there is no
  // place to look for.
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
  // The numbers run from the innermost place outwards, so the first one that falls in a function
  // or the expression decides.
  for (long long place : numbersIn(places[0])) {
    std::size_t best = addresses.size();
    // Picks the greatest address that is not beyond the place: with addresses 0, 14 and 30, place
    // 20 belongs to index 1. A place below every address leaves best at the list's size and is
    // skipped.
    for (std::size_t k = 0; k < addresses.size(); ++k)
      if (addresses[k] <= place && (best == addresses.size() || addresses[k] > addresses[best]))
        best = k;
    if (best == addresses.size())
      continue;
    if (best == functions + cfunctions) {
      writeErr("  in the expression at " + placeOf(prompt) + "\n");
      return;
    }
    // The innermost C function is remembered, but the search goes on outwards for the function or
    // expression that called it.
    if (best >= functions) {
      if (cfunction.empty())
        cfunction = checked_->program.cfunctions[best - functions].name;
      continue;
    }
    // best counts functions only, so the entries are counted the same way, passing over data types
    // and C functions.
    std::size_t seen = 0;
    for (const SessionEntry& e : session_.entries())
      if (kindOf(e.definition) == DefinitionKind::Function && seen++ == best) {
        writeErr("  in function " + definedName(e.definition) + ", defined at " +
                 placeOf(e.origin) + "\n");
        return;
      }
    return;
  }
  // Reached when no place lay in a function or in the expression, so the C function is all there
  // is to name.
  if (!cfunction.empty())
    writeErr("  in C function " + cfunction + "\n");
}

} // namespace zelk::repl
