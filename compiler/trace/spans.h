// The spans of the source that a page marks: an instruction's origin (the code generator records
// one beside each instruction, compiler/codegen/compile.h) extended over the parentheses its
// expression opens.
#pragma once

#include "compiler/frontend/syntax.h"

#include <string_view>
#include <vector>

namespace zelk::trace {

// Byte offsets [begin, end) into the source; begin == end when the node has none.
struct SourceSpan {
  int begin = 0;
  int end = 0;
};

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
