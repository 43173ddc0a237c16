// "Did you mean": the names in scope closest to a misspelt one.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zelk {

// The number of single-byte insertions, deletions, substitutions and swaps of two neighbours
// that turn a into b (optimal string alignment distance).
std::size_t editDistance(std::string_view a, std::string_view b);

// The candidate closest to name, if it is close enough to be a likely misspelling (about one
// edit in three bytes, at least one edit, case differences counting as half); empty if none.
// Ties go to the earliest candidate.
std::string closestName(std::string_view name, const std::vector<std::string>& candidates);

} // namespace zelk
