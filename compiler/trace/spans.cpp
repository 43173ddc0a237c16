// Spans of the source as the page marks them.
#include "compiler/trace/spans.h"

#include <algorithm>
#include <string_view>

namespace zelk::trace {

SourceSpan spanOf(const Expr& expr) {
  return {static_cast<int>(expr.span.begin), static_cast<int>(expr.span.end)};
}

SourceSpan withClosingParentheses(std::string_view source, SourceSpan span) {
  return ParenthesisIndex(source).close(span);
}

// One pass as the compiler reads the source: a comment (`--` to the end of its line) comes out
// before anything else, even within a literal; a literal runs to its closing quote.
ParenthesisIndex::ParenthesisIndex(std::string_view source) : source_(source) {
  const std::size_t n = source.size();
  depth_.resize(n + 1);
  int depth = 0;
  char quote = 0; // the literal's quote while inside one
  for (std::size_t k = 0; k < n;) {
    depth_[k] = depth;
    const char c = source[k];
    if (c == '-' && k + 1 < n && source[k + 1] == '-') {
      for (depth_[++k] = depth; k < n && source[k] != '\n';)
        depth_[++k] = depth;
      continue;
    }
    if (quote) {
      if (c == '\\' && k + 1 < n && source[k + 1] != '\n')
        depth_[++k] = depth;
      else if (c == quote)
        quote = 0;
    } else if (c == '\'' || c == '"') {
      quote = c;
    } else if (c == '(') {
      ++depth;
    } else if (c == ')') {
      --depth;
    }
    ++k;
  }
  depth_[n] = depth;
  while (leaves_ < static_cast<int>(depth_.size()))
    leaves_ *= 2;
  lowest_.assign(2 * static_cast<std::size_t>(leaves_), depth);
  std::copy(depth_.begin(), depth_.end(), lowest_.begin() + leaves_);
  for (int k = leaves_ - 1; k > 0; --k)
    lowest_[k] = std::min(lowest_[2 * k], lowest_[2 * k + 1]);
}

int ParenthesisIndex::lowestDepth(int begin, int end) const {
  int lowest = depth_[static_cast<std::size_t>(begin)];
  for (int l = begin + leaves_, r = end + leaves_ + 1; l < r; l /= 2, r /= 2) {
    if (l & 1) lowest = std::min(lowest, lowest_[static_cast<std::size_t>(l++)]);
    if (r & 1) lowest = std::min(lowest, lowest_[static_cast<std::size_t>(--r)]);
  }
  return lowest;
}

SourceSpan ParenthesisIndex::close(SourceSpan span) const {
  if (span.begin < 0 || span.end > static_cast<int>(source_.size()) || span.begin >= span.end)
    return span;
  // Opened and not closed within the span: a closing parenthesis with none open inside the span
  // counts for nothing, so what is left open is the depth at its end less the least on the way.
  int open = depth_[static_cast<std::size_t>(span.end)] - lowestDepth(span.begin, span.end);
  int end = span.end;
  while (open > 0 && end < static_cast<int>(source_.size())) {
    char c = source_[static_cast<std::size_t>(end)];
    if (c == ')') {
      --open;
    } else if (c != ' ' && c != '\t' && c != '\n') {
      break;
    }
    ++end;
  }
  return open == 0 ? SourceSpan{span.begin, end} : span;
}

} // namespace zelk::trace
