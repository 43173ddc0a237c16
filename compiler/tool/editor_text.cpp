// The text the compiler reads from a source as editors save it, and the program made of it with
// the prelude (commands.h).
#include "compiler/tool/commands.h"

#include "compiler/largestack.h"
#include "compiler/prelude/prelude.h"

namespace zelk::tool {

std::string programText(std::string editorText, bool prelude) {
  if (!prelude) return editorText;
  std::string text;
  runWithLargeStack(stackBytesForSource(editorText.size()), [&] {
    text = zelk::prelude::withPrelude(editorText, zelk::prelude::preludeText());
  });
  return text;
}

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
