// The blocks that type nodes are carved from, through a block size of their own (its state is
// apart from the type nodes'): a block is never handed out twice while in use, blocks never
// overlap, and freed blocks are taken again before a chunk is added.
#include "compiler/types/type.h"

#include <cstring>
#include <gtest/gtest.h>
#include <random>
#include <set>
#include <unordered_map>
#include <algorithm>
#include <vector>

namespace zelk {
namespace {

constexpr std::size_t blockBytes = 40;
using Blocks = detail::NodeBlocks<blockBytes, 8>;

TEST(TypeNodeBlocks, HandsOutEachBlockOnceAndTakesFreedOnesBeforeNewChunks) {
  std::mt19937 random(7);
  std::unordered_map<char*, unsigned char> live; // each block filled with its own byte
  std::vector<char*> inUse;
  std::set<std::uintptr_t> chunks; // the chunks the blocks came from
  auto take = [&] {
    char* b = static_cast<char*>(Blocks::take());
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(b) % 8, 0u);
    const auto mark = static_cast<unsigned char>(random());
    EXPECT_TRUE(live.emplace(b, mark).second) << "a block in use handed out again";
    std::memset(b, mark, blockBytes);
    inUse.push_back(b);
    chunks.insert(reinterpret_cast<std::uintptr_t>(b) / detail::typeNodeChunkBytes);
  };
  auto giveSome = [&](std::size_t count) {
    for (; count > 0 && !inUse.empty(); --count) {
      const std::size_t at = random() % inUse.size();
      char* b = inUse[at];
      inUse[at] = inUse.back();
      inUse.pop_back();
      for (std::size_t i = 0; i < blockBytes; ++i)
        ASSERT_EQ(static_cast<unsigned char>(b[i]), live[b]) << "blocks overlap";
      live.erase(b);
      Blocks::give(b);
    }
  };
  // Past three chunks of 2 MiB, freed in random order, taken again and freed in part, twice.
  const std::size_t most = 3 * (detail::typeNodeChunkBytes / blockBytes);
  for (std::size_t i = 0; i < most; ++i)
    take();
  for (int round = 0; round < 2; ++round) {
    giveSome(most / 2);
    const std::size_t before = chunks.size();
    for (std::size_t i = live.size(); i < most; ++i)
      take();
    EXPECT_EQ(chunks.size(), before) << "a chunk added while freed blocks were waiting";
    // Alternately one freed and one taken, with every chunk but one full.
    for (int i = 0; i < 1000; ++i) {
      giveSome(1);
      take();
    }
    EXPECT_EQ(chunks.size(), before);
  }
  giveSome(inUse.size());
}

} // namespace
} // namespace zelk
