// A hint after zelkc's parse errors: zelkc quotes the text it could not read but names no
// position, so the tool locates that text in the source and says where it starts.
#pragma once

#include <string>

namespace zelk::tool {

// The source with comments removed as the compiler removes them: from "--" up to (not
// including) the end of the line, so every line keeps its number.
std::string stripComments(const std::string& source);

// The hint for zelkc's standard error after a failed run on the source text (read up to its
// first NUL, as zelkc reads it), naming the file as displayName; empty when the error is not a
// parse error or its quoted text is not found in the source.
std::string parseErrorHint(const std::string& zelkcErr, const std::string& source,
                           const std::string& displayName);

} // namespace zelk::tool
