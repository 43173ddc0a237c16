// Which expression of the source each instruction of a function's code comes from: the code
// generator's traversal repeated here, each instruction tagged with the syntax node that emits
// it and carried through the same peephole passes. The result is checked against the code
// generator's own output; a function whose code differs gets no spans rather than wrong ones.
#pragma once

#include "compiler/codegen/compile.h"
#include "compiler/frontend/syntax.h"

#include <optional>
#include <string_view>
#include <vector>

namespace zelk::trace {

// Byte offsets [begin, end) into the source; begin == end when the node has none.
struct SourceSpan {
  int begin = 0;
  int end = 0;
};

struct SpannedCode {
  std::vector<Instr> code;        // as the code generator produces it
  std::vector<SourceSpan> spans;  // one per instruction
};

// The code of a function with a span per instruction; nullopt when a name does not resolve or
// the traversal's code is not the code generator's.
std::optional<SpannedCode> spannedFunction(const FunDef& function, const GlobalNames& names);

// The span of a syntax node.
SourceSpan spanOf(const Expr& expr);

// A span of an expression ends with its last operand's own span, so `n * (fact (n - 1))` spans
// `n * (fact (n - 1`: this extends it over the closing parentheses that balance the ones it
// opens (outside comments and character and string literals).
SourceSpan withClosingParentheses(std::string_view source, SourceSpan span);

// The same for many spans of one source, each in time logarithmic in the source's length: a
// function's code has a span per instruction, and those of a long literal or application nest
// over most of the source.
class ParenthesisIndex {
public:
  explicit ParenthesisIndex(std::string_view source);
  SourceSpan close(SourceSpan span) const;

private:
  int lowestDepth(int begin, int end) const; // the least depth_ at offsets [begin, end]

  std::string_view source_;
  std::vector<int> depth_;  // at each offset: the parentheses opened minus those closed before it
  std::vector<int> lowest_; // a tree of minima over depth_: leaves at [leaves_, 2 * leaves_)
  int leaves_ = 1;
};

} // namespace zelk::trace
