// The gcc-style text of a diagnostic: the place, the severity and the message, the source line
// with a caret under the span, and a hint.
#include "compiler/diagnose/diagnose.h"

#include <algorithm>
#include <cstdlib>
#include <unistd.h>

namespace zelk {
namespace {

// gcc's colours: bold for the place, bold red/magenta/cyan for error/warning/note.
constexpr std::string_view bold = "\033[01m";
constexpr std::string_view reset = "\033[m\033[K";
std::string_view severityColour(Severity s) {
  switch (s) {
  case Severity::error:
    return "\033[01;31m\033[K";
  case Severity::warning:
    return "\033[01;35m\033[K";
  case Severity::note:
    return "\033[01;36m\033[K";
  }
  return "";
}
std::string_view severityName(Severity s) {
  switch (s) {
  case Severity::error:
    return "error";
  case Severity::warning:
    return "warning";
  case Severity::note:
    return "note";
  }
  return "";
}

// Lines longer than this are shown as a window around the caret.
constexpr std::size_t shownWidth = 120;
constexpr std::size_t tabWidth = 8;

// A byte as it is shown: a tab as blanks up to the next tab stop (so that the caret line lines
// up), a control byte as '?', any other byte (UTF-8 included) as itself, a character of
// several UTF-8 bytes one column wide.
void appendShown(std::string& out, char c, std::size_t& width) {
  if ((static_cast<unsigned char>(c) & 0xc0) == 0x80) {
    out += c; // a continuation byte: the column is its first byte's
  } else if (c == '\t') {
    do
      out += ' ';
    while (++width % tabWidth != 0);
  } else {
    out += static_cast<unsigned char>(c) < 0x20 || c == 0x7f ? '?' : c;
    ++width;
  }
}

} // namespace

bool stderrWantsColour() {
  const char* noColour = std::getenv("NO_COLOR");
  if (noColour && *noColour)
    return false;
  const char* term = std::getenv("TERM");
  if (term && std::string_view(term) == "dumb")
    return false;
  return isatty(STDERR_FILENO) == 1;
}

std::string renderDiagnostic(const Diagnostic& d, std::string_view fileName,
                             std::string_view source, bool colour) {
  const std::size_t begin = std::min<std::size_t>(d.span.begin, source.size());
  // The line's number counts the line breaks before it (std::count runs over memory fast).
  const std::size_t lineStart = begin == 0 ? 0 : source.rfind('\n', begin - 1) + 1;
  LineColumn place;
  place.line = static_cast<std::uint32_t>(
      1 +
      std::count(source.begin(), source.begin() + static_cast<std::ptrdiff_t>(lineStart), '\n'));
  place.column = static_cast<std::uint32_t>(begin - lineStart + 1);
  std::string out;
  auto paint = [&](std::string_view code, std::string_view text) {
    if (colour)
      out += code;
    out += text;
    if (colour)
      out += reset;
  };
  paint(bold, std::string(fileName) + ":" + std::to_string(place.line) + ":" +
                  std::to_string(place.column) + ":");
  out += ' ';
  paint(severityColour(d.severity), std::string(severityName(d.severity)) + ":");
  out += ' ';
  out += d.message;
  out += '\n';

  // The source line, and the caret under the span's part on this line.
  std::size_t lineEnd = source.find('\n', lineStart);
  if (lineEnd == std::string_view::npos)
    lineEnd = source.size();
  const std::size_t spanEnd =
      std::clamp<std::size_t>(d.span.end, begin + 1, std::max(lineEnd, begin + 1));
  std::size_t from = lineStart, to = lineEnd;
  if (to - from > shownWidth) { // a window of the line around the caret
    from = begin > lineStart + shownWidth / 3 ? begin - shownWidth / 3 : lineStart;
    to = std::min(lineEnd, from + shownWidth);
  }
  std::string shown, caret;
  std::size_t width = 0;
  if (from > lineStart) {
    shown += "...";
    caret += "   ";
    width += 3;
  }
  for (std::size_t k = from; k < to; ++k) {
    const std::size_t before = width;
    appendShown(shown, source[k], width);
    if (k < begin)
      caret.append(width - before, ' ');
    else if (k < spanEnd)
      caret.append(width - before, k == begin ? '^' : '~');
  }
  if (caret.find('^') == std::string::npos)
    caret += '^'; // at the end of the line or file
  if (to < lineEnd)
    shown += "...";
  const std::string number = std::to_string(place.line);
  const std::string gutter(std::max<std::size_t>(number.size(), 4) - number.size() + 1, ' ');
  out += gutter + number + " | " + shown + "\n";
  out += std::string(gutter.size() + number.size(), ' ') + " | ";
  paint(severityColour(d.severity), caret);
  out += '\n';
  if (!d.hint.empty()) {
    paint(bold, "hint:");
    out += ' ' + d.hint + '\n';
  }
  return out;
}

} // namespace zelk
