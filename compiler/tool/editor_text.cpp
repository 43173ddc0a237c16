// The text the compiler reads from a source as editors save it (commands.h).
#include "compiler/tool/commands.h"

namespace zelk::tool {

std::string editorText(std::string source) {
  std::string text;
  text.reserve(source.size());
  for (std::size_t i = 0; i < source.size(); ++i)
    if (source[i] != '\r' || i + 1 == source.size() || source[i + 1] != '\n') text += source[i];
  const std::size_t end = text.find_last_not_of(" \t\r\n");
  text.resize(end == std::string::npos ? 0 : end + 1);
  return text;
}

} // namespace zelk::tool
