// The offset map and line and column numbers.
#include "compiler/frontend/span.h"

#include <algorithm>

namespace zelk {

void OffsetMap::addRun(std::uint32_t stripped, std::uint32_t original) {
  runs_.push_back(Run{stripped, original});
}

std::uint32_t OffsetMap::original(std::uint32_t offset) const {
  // The last run that starts at or before offset; without runs the texts are the same. Most
  // sources have one run before their first comment, which needs no search.
  if (!runs_.empty() && offset >= runs_.back().stripped)
    return runs_.back().original + (offset - runs_.back().stripped);
  auto after = std::upper_bound(runs_.begin(), runs_.end(), offset,
                                [](std::uint32_t o, const Run& run) { return o < run.stripped; });
  if (after == runs_.begin())
    return offset;
  const Run& run = *(after - 1);
  return run.original + (offset - run.stripped);
}

Span OffsetMap::original(std::uint32_t begin, std::uint32_t end) const {
  const std::uint32_t first = original(begin);
  if (end <= begin)
    return Span{first, first};
  return Span{first, original(end - 1) + 1};
}

LineColumn lineColumn(std::string_view source, std::uint32_t offset) {
  const std::size_t end = std::min<std::size_t>(offset, source.size());
  LineColumn at;
  for (std::size_t i = 0; i < end; ++i) {
    if (source[i] == '\n') {
      ++at.line;
      at.column = 1;
    } else {
      ++at.column;
    }
  }
  return at;
}

} // namespace zelk
