// Edit distance over names in scope.
#include "compiler/diagnose/suggest.h"

#include <algorithm>
#include <cctype>

namespace zelk {

std::size_t editDistance(std::string_view a, std::string_view b) {
  // Three rows of the dynamic programme: two back, one back, current.
  std::vector<std::size_t> older(b.size() + 1), previous(b.size() + 1), current(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j)
    previous[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    current[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      current[j] = std::min({previous[j] + 1, current[j - 1] + 1, previous[j - 1] + cost});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
        current[j] = std::min(current[j], older[j - 2] + 1);
    }
    std::swap(older, previous);
    std::swap(previous, current);
  }
  return previous[b.size()];
}

std::string closestName(std::string_view name, const std::vector<std::string>& candidates) {
  auto lower = [](std::string_view s) {
    std::string l(s);
    for (char& c : l)
      c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return l;
  };
  constexpr std::size_t longestName = 64; // beyond it a name is no misspelling worth the time
  if (name.size() > longestName)
    return "";
  const std::string lowered = lower(name);
  const std::size_t allowed = std::max<std::size_t>(1, (name.size() + 1) / 3) * 2;
  std::string best;
  std::size_t bestScore = allowed + 1;
  for (const std::string& candidate : candidates) {
    if (candidate == name || candidate.size() > name.size() + allowed / 2 ||
        candidate.size() + allowed / 2 < name.size())
      continue;
    // Twice the distance ignoring case, plus one if only the case differs somewhere.
    const std::size_t folded = editDistance(lowered, lower(candidate));
    const std::size_t score = 2 * folded + (editDistance(name, candidate) > folded ? 1 : 0);
    if (score < bestScore) {
      bestScore = score;
      best = candidate;
    }
  }
  return best;
}

} // namespace zelk
