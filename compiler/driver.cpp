// The driver: passes in, files and messages out. The file services report their failures with
// the messages of the runtime's host services, but as values.
#include "compiler/driver.h"

#include "compiler/host.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <new>
#include <sstream>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace zelk {
namespace {

std::string fileError(const char* action, const std::string& path, int error) {
  return std::string("cannot ") + action + " file \"" + path +
         "\": " + (error != 0 ? std::strerror(error) : "input/output error");
}

// Creates or empties (append: extends) the file at path with text up to its first NUL.
std::optional<std::string> writeText(const std::string& path, std::string_view text, bool append) {
  const char* action = append ? "append to" : "write";
  errno = 0;
  std::FILE* file = std::fopen(path.c_str(), append ? "ab" : "wb");
  if (!file)
    return fileError(action, path, errno);
  text = text.substr(0, text.find('\0'));
  errno = 0;
  const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
  const int writeError = errno;
  errno = 0;
  const bool closed = std::fclose(file) == 0;
  if (!written)
    return fileError(action, path, writeError);
  if (!closed)
    return fileError(action, path, errno);
  return std::nullopt;
}

// The report under way, and its standard error text also handed on as it grows.
struct Reporter {
  CompileReport report;
  const ErrWatcher& onErr;

  void err(const std::string& text) {
    report.err += text;
    if (onErr)
      onErr(text);
  }
  void trace(const std::string& line) { err("Trace: " + line + "\n"); }
  void stop(const std::string& message) {
    err("Error: " + message + "\n");
    report.status = 1;
    report.error = message;
  }
  void stop(const Failure& failure) {
    report.failure = failure;
    stop(failure.message);
  }
};

// The length of the module's first piece, the one that creates the file.
std::size_t moduleHeaderLength(const std::string& text) {
  const std::string_view opening = " char* constructors [] = \n   {";
  const std::size_t at = text.find(opening);
  return at == std::string::npos ? text.size() : at + opening.size();
}

} // namespace

bool readWhole(const std::string& path, std::string& text) {
  std::ifstream in(path, std::ios::binary);
  if (!in)
    return false;
  std::ostringstream s;
  s << in.rdbuf();
  text = s.str();
  return !in.bad();
}

SourceText readSource(const std::string& path) {
  SourceText source;
  errno = 0;
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) {
    source.error = fileError("read", path, errno);
    return source;
  }
  char buffer[1 << 16];
  errno = 0;
  for (;;) {
    const std::size_t got = std::fread(buffer, 1, sizeof buffer, file);
    source.text.append(buffer, got);
    if (got < sizeof buffer)
      break;
  }
  const int error = errno;
  const bool failed = std::ferror(file) != 0;
  std::fclose(file);
  if (failed) {
    source.error = fileError("read", path, error);
    source.text.clear();
    return source;
  }
  return source;
}

namespace {

CompileReport writeStages(const std::string& base, Compilation& compilation,
                          const ErrWatcher& onErr, bool releaseBodies) {
  Reporter out{{}, onErr};
  // Traces reach onErr as inference emits them; a compilation typed before gives them now.
  const bool typedBefore = compilation.inference() != nullptr;
  if (!typedBefore)
    compilation.watchTraces([&](const std::string& line) { out.trace(line); });
  compilation.advance(Stage::typed);
  compilation.watchTraces({});
  const Inference* inference = compilation.inference();
  if (!inference) {
    out.stop(*compilation.failure());
    return std::move(out.report);
  }
  if (typedBefore)
    for (const std::string& line : inference->traces)
      out.trace(line);
  if (!inference->inferred) {
    out.stop(*inference->failure);
    return std::move(out.report);
  }
  const std::string interfacePath = base + ".zelki";
  std::string lines;
  for (const std::string& line : inference->interfaceLines)
    lines += line;
  if (auto error = writeText(interfacePath, "", false)) {
    out.stop(*error);
    return std::move(out.report);
  }
  if (!lines.empty()) {
    if (auto error = writeText(interfacePath, lines, true)) {
      out.stop(*error);
      return std::move(out.report);
    }
  }
  if (inference->failure) {
    out.stop(*inference->failure);
    return std::move(out.report);
  }

  out.trace("start GenCode");
  compilation.advance(Stage::code);
  // The module text needs the functions' names and arities, not their bodies: zelkc releases
  // the syntax tree before the text is made, so that the two are never held at once.
  if (releaseBodies)
    compilation.releaseBodies();
  const ProgramCode& code = *compilation.code();
  const std::string text = moduleText(*compilation.program(), code);
  const std::string modulePath = base + ".c";
  const std::size_t header = moduleHeaderLength(text);
  if (auto error = writeText(modulePath, std::string_view(text).substr(0, header), false)) {
    out.stop(*error);
    return std::move(out.report);
  }
  if (header < text.size()) {
    if (auto error = writeText(modulePath, std::string_view(text).substr(header), true)) {
      out.stop(*error);
      return std::move(out.report);
    }
  }
  if (code.failure) {
    out.stop(*code.failure);
    return std::move(out.report);
  }
  // The result as the runtime prints a string: the constructor and the first character.
  out.report.out = std::string("(Cons ") + modulePath[0];
  out.report.modulePath = modulePath;
  return std::move(out.report);
}

} // namespace

CompileReport compileSource(const std::string& base, std::string_view source,
                            const ErrWatcher& onErr) {
  Compilation compilation{std::string(source), Stage::none};
  return writeStages(base, compilation, onErr, true);
}

CompileReport writeCompilation(const std::string& base, Compilation& compilation,
                               const ErrWatcher& onErr) {
  return writeStages(base, compilation, onErr, false);
}

std::string compileFile(const std::string& base) {
  const SourceText source = readSource(base + ".zelk");
  if (source.error)
    fail(*source.error);
  const CompileReport report = compileSource(base, source.text);
  if (report.status == 0) {
    std::fputs(report.err.c_str(), stderr);
    return report.modulePath;
  }
  // Everything but the "Error: " line, which the caller writes as it ends.
  const std::size_t line = report.error->size() + 8; // "Error: ", the message, "\n"
  std::fputs(report.err.substr(0, report.err.size() - line).c_str(), stderr);
  fail(*report.error);
}

namespace {
// Nothing here allocates, and the process ends at once, without running the destructors of
// objects that the compilation still holds.
[[noreturn]] void outOfMemory() {
  std::fputs("Error: out of memory\n", stderr);
  std::fflush(stderr);
  std::_Exit(1);
}
} // namespace

void endOnOutOfMemory() {
  std::set_new_handler(outOfMemory);
}

void allocateFromOneHeap() {
#if defined(__GLIBC__) && defined(M_ARENA_MAX)
  mallopt(M_ARENA_MAX, 1);
#endif
}

} // namespace zelk
