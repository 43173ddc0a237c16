// The chunks that type nodes are carved from, and the release of a node.
#include "compiler/types/type.h"

#include <cstdint>
#include <sys/mman.h>

namespace zelk::detail {

// Aligned to its size and, from the fourth on, marked for huge pages where the system offers
// them: a chunk is filled node after node, and touching it a small page at a time costs a fault
// per 4 KiB, which for a growing type came to as much time as building the nodes. The first
// chunks take small pages, so that a small program's memory grows with the nodes it holds.
void* typeNodeChunk() {
#if defined(__EMSCRIPTEN__)
  // WebAssembly has one linear memory and no pages to map: emscripten's mmap takes its room from
  // the allocator and clears all of it, twice a chunk, which every compilation in the browser
  // paid for before its first type. The allocator's room uncleared serves as well, aligned to
  // its size as every chunk is (a block finds its chunk's number at the start of its chunk).
  return ::operator new (typeNodeChunkBytes, std::align_val_t{typeNodeChunkBytes});
#else
  static std::size_t made = 0;
  constexpr std::size_t smallPageChunks = 3;
  constexpr std::size_t bytes = typeNodeChunkBytes;
  void* mapped =
      mmap(nullptr, 2 * bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) // the allocator's own way of running out of memory
    return ::operator new (bytes, std::align_val_t{bytes});
  const auto start = reinterpret_cast<std::uintptr_t>(mapped);
  const std::uintptr_t aligned = (start + bytes - 1) / bytes * bytes;
  if (aligned > start)
    munmap(mapped, aligned - start);
  if (aligned + bytes < start + 2 * bytes)
    munmap(reinterpret_cast<void*>(aligned + bytes), start + 2 * bytes - (aligned + bytes));
  void* chunk = reinterpret_cast<void*>(aligned);
#ifdef MADV_HUGEPAGE
  if (++made > smallPageChunks)
    madvise(chunk, bytes, MADV_HUGEPAGE);
#endif
  return chunk;
#endif
}

void destroyType(const Type* t) noexcept {
  // The children's counts are read next, most of them far from this node in memory.
  if (const FunType* f = std::get_if<FunType>(&t->node)) {
    __builtin_prefetch(f->argument.get());
    __builtin_prefetch(f->result.get());
  }
  t->~Type();
  void* p = const_cast<Type*>(t);
#ifndef ZELK_TYPE_NODES_FROM_MALLOC
  TypeNodeBlocks::give(p);
#else
  ::operator delete(p);
#endif
}

} // namespace zelk::detail
