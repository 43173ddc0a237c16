// The canonical layout of a Zelk source, for `zelk fmt` and the language server. Formatting
// changes only the blank space between tokens: every token and every comment stays, in order,
// so the program means what it meant and the compiler writes the same interface and module.
//
// The layout: every definition starts a line of its own, and one blank line between two
// definitions (or comments) stays where there was at least one. Each alternative of a case
// starts a line, two columns further in than the line of its case. Tokens on a line are
// separated by one blank, none inside brackets and before `,` and `;`. A comment behind code
// stays behind it; a comment on a line of its own stays on a line of its own, indented like
// what follows it. The text ends right after its last token or comment, with no newline.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zelk {

// The source in the canonical layout, or nothing when it does not parse. The source is read as
// an editor saves it: CRLF line ends count as LF, and blank space at the end does not count.
std::optional<std::string> formatSource(std::string_view source);

} // namespace zelk
