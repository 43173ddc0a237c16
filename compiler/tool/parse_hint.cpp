// Locating the unread rest of a parse error. The parser runs on the comment-free text and the
// rest is a suffix of it; comment removal keeps every newline and leaves the text in front of a
// comment on its line unchanged, so the line and the column (in bytes, from 1) of the rest in
// the comment-free text are its line and column in the source.
#include "compiler/tool/parse_hint.h"

#include <cstring>

namespace zelk::tool {
namespace {

const std::string restPrefix = "Error: parse error: could not parse: ";
const std::string wholePrefix = "Error: parse error: ";

bool isBlank(char c) { return c == ' ' || c == '\n' || c == '\t'; }

std::string position(const std::string& text, std::size_t at) {
  std::size_t line = 1, lineStart = 0;
  for (std::size_t k = 0; k < at; ++k)
    if (text[k] == '\n') {
      ++line;
      lineStart = k + 1;
    }
  return "line " + std::to_string(line) + ", column " + std::to_string(at - lineStart + 1);
}

// The quoted text of an abort "<prefix><text>\n" that is zelkc's whole standard error.
bool quotedText(const std::string& err, const std::string& prefix, std::string& text) {
  if (err.compare(0, prefix.size(), prefix) != 0 || err.empty() || err.back() != '\n')
    return false;
  text = err.substr(prefix.size(), err.size() - prefix.size() - 1);
  return true;
}

} // namespace

std::string stripComments(const std::string& source) {
  std::string kept;
  kept.reserve(source.size());
  for (std::size_t k = 0; k < source.size();) {
    if (k + 1 < source.size() && source[k] == '-' && source[k + 1] == '-') {
      std::size_t newline = source.find('\n', k);
      k = newline == std::string::npos ? source.size() : newline;
    } else {
      kept += source[k++];
    }
  }
  return kept;
}

std::string parseErrorHint(const std::string& zelkcErr, const std::string& source,
                           const std::string& displayName) {
  const std::string text = stripComments(source.substr(0, std::strlen(source.c_str())));
  std::string rest;
  if (quotedText(zelkcErr, restPrefix, rest)) {
    if (rest.size() > text.size() || text.compare(text.size() - rest.size(), rest.size(), rest))
      return "";
    std::size_t at = text.size() - rest.size();
    std::size_t firstVisible = rest.find_first_not_of(" \n\t");
    if (firstVisible == std::string::npos)
      return displayName + " must end right after its last definition: remove the " +
             (rest == "\n" ? std::string("newline") : std::string("blank space and newlines")) +
             " at the end of the file (from " + position(text, at) + ")";
    std::string where = position(text, at + firstVisible);
    if (rest[firstVisible] != ';')
      return displayName + ", " + where + ": the compiler could not read the text from here on";
    std::size_t next = rest.find_first_not_of(" \n\t", firstVisible + 1);
    if (next == std::string::npos)
      return displayName + ", " + where +
             ": ';' separates definitions, the last definition has none after it";
    return displayName + ", " + position(text, at + next) +
           ": the definition that starts here could not be read";
  }
  if (quotedText(zelkcErr, wholePrefix, rest) && rest == text) {
    std::size_t first = 0;
    while (first < text.size() && isBlank(text[first])) ++first;
    if (first == text.size()) return displayName + " holds no definition";
    return displayName + ", " + position(text, first) +
           ": the first definition could not be read";
  }
  return "";
}

} // namespace zelk::tool
