// zelk fmt: reads each source, lays it out with the formatter, and writes it back, prints it,
// or only names it.
#include "compiler/tool/fmt_command.h"

#include "compiler/diagnose/diagnose.h"
#include "compiler/driver.h"
#include "compiler/fmt/format.h"
#include "compiler/tool/commands.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <iterator>

namespace zelk::tool {
namespace {

const char* const fmtUsage =
    "usage: zelk fmt [--check] [<prog>.zelk ...]\n"
    "Lays out each program in the one canonical layout and writes it back in place. With no\n"
    "file, or with -, it reads standard input and writes the result to standard output.\n"
    "Comments stay, and the program stays the same: zelkc writes the same interface and module.\n"
    "options:\n"
    "  --check        change nothing: name each file whose layout differs, and exit with 1 if\n"
    "                 there is one\n"
    "  -h, --help     this text\n"
    "  --             ends the options: every further word is a file\n";

void writeTo(std::FILE* stream, const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
}

// The build's message for a source that does not parse.
void reportUnformattable(const std::string& name, const std::string& source) {
  const std::string text = editorText(source);
  for (const Diagnostic& d : diagnoseSource(text))
    if (isError(d)) {
      writeTo(stderr, renderDiagnostic(d, name, text, stderrWantsColour()));
      return;
    }
  writeTo(stderr, "Error: " + name + " cannot be formatted: it does not read as a program\n");
}

// Replaces the file's text. A symbolic link keeps pointing at its file, which gets the text;
// the text goes into a new file beside that one, renamed over it with its permissions, unless
// the file has other hard links, which must see the change too: then it is rewritten in place.
bool writeInPlace(const std::string& path, const std::string& text) {
  char* resolved = realpath(path.c_str(), nullptr);
  if (!resolved) return false;
  const std::string target = resolved;
  std::free(resolved);
  struct stat info;
  if (stat(target.c_str(), &info) != 0) return false;
  auto writeAll = [&](const std::string& file) {
    std::FILE* out = std::fopen(file.c_str(), "wb");
    if (!out) return false;
    const bool written = std::fwrite(text.data(), 1, text.size(), out) == text.size();
    return std::fclose(out) == 0 && written;
  };
  if (info.st_nlink > 1) return writeAll(target);
  const std::string temporary = target + ".fmt-" + std::to_string(getpid());
  if (!writeAll(temporary) || chmod(temporary.c_str(), info.st_mode & 07777) != 0 ||
      std::rename(temporary.c_str(), target.c_str()) != 0) {
    const int error = errno;
    std::remove(temporary.c_str());
    errno = error;
    return false;
  }
  return true;
}

} // namespace

int fmtCommand(const std::vector<std::string>& args) {
  bool check = false;
  bool optionsEnded = false;
  std::vector<std::string> files;
  for (const std::string& a : args) {
    if (!optionsEnded && (a == "-h" || a == "--help")) {
      std::fputs(fmtUsage, stdout);
      return 0;
    }
    if (!optionsEnded && a == "--check") {
      check = true;
    } else if (!optionsEnded && a == "--") {
      optionsEnded = true;
    } else if (!optionsEnded && a.size() > 1 && a[0] == '-') {
      std::fprintf(stderr, "Error: unknown option %s\n%s", a.c_str(), fmtUsage);
      return 1;
    } else {
      files.push_back(a);
    }
  }
  if (files.empty()) files.push_back("-");

  int status = 0;
  for (const std::string& file : files) {
    const bool standardInput = file == "-" && !optionsEnded;
    const std::string name = standardInput ? "<stdin>" : file;
    std::string source;
    if (standardInput) {
      source.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
    } else {
      SourceText read = readSource(file);
      if (read.error) {
        writeTo(stderr, "Error: " + *read.error + "\n");
        status = 1;
        continue;
      }
      source = std::move(read.text);
    }
    const std::optional<std::string> formatted = formatSource(source);
    if (!formatted) {
      reportUnformattable(name, source);
      status = 1;
      continue;
    }
    if (check) {
      if (*formatted != source) {
        writeTo(stdout, name + "\n");
        status = 1;
      }
    } else if (standardInput) {
      writeTo(stdout, *formatted);
    } else if (*formatted != source && !writeInPlace(file, *formatted)) {
      writeTo(stderr, "Error: cannot write " + file + ": " + std::strerror(errno) + "\n");
      status = 1;
    }
  }
  return status;
}

} // namespace zelk::tool
