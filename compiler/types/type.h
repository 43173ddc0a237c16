// Type terms: variables, functions of one argument and named algebraic types. Immutable and
// shared: a term is built complete and never changes.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

namespace zelk {

struct Type;
class TypePtr;
namespace detail {
// The first reference to a node just made.
TypePtr adoptType(const Type* p) noexcept;
} // namespace detail

// A counted reference to a type node, with the interface of a shared pointer to a const node. The
// count is a plain integer in the node: type nodes are made, shared and released by one thread
// at a time (a compilation runs on one thread, and a tool that starts another for it waits for
// that thread to end). A node is released when its last reference goes, as a shared pointer's
// would be.
class TypePtr {
  const Type* p_ = nullptr;
  struct Adopt {};
  TypePtr(const Type* p, Adopt) noexcept : p_(p) {}
  friend TypePtr detail::adoptType(const Type* p) noexcept;

public:
  TypePtr() noexcept = default;
  TypePtr(std::nullptr_t) noexcept {}
  TypePtr(const TypePtr& other) noexcept;
  TypePtr(TypePtr&& other) noexcept : p_(other.p_) { other.p_ = nullptr; }
  TypePtr& operator=(const TypePtr& other) noexcept {
    TypePtr(other).swap(*this);
    return *this;
  }
  TypePtr& operator=(TypePtr&& other) noexcept {
    TypePtr(std::move(other)).swap(*this);
    return *this;
  }
  ~TypePtr();
  void swap(TypePtr& other) noexcept { std::swap(p_, other.p_); }
  void reset() noexcept { TypePtr().swap(*this); }

  const Type* get() const noexcept { return p_; }
  const Type& operator*() const noexcept { return *p_; }
  const Type* operator->() const noexcept { return p_; }
  explicit operator bool() const noexcept { return p_ != nullptr; }
  friend bool operator==(const TypePtr& a, const TypePtr& b) noexcept { return a.p_ == b.p_; }
  friend bool operator==(const TypePtr& a, std::nullptr_t) noexcept { return a.p_ == nullptr; }
};

struct TypeVar {
  std::string name;
};
struct FunType {
  TypePtr argument, result;
};
struct AlgType {
  std::string name;
  std::vector<TypePtr> arguments;
};

// What a term or a set of terms may mention, cheap to test: the union of the mask bits of its
// variables' names and the range of their numbers. Two sets whose masks miss each other or whose
// ranges do not overlap have no variable in common; a substitution passes over a term that it
// cannot change without walking it.
//
// A name's number and bit follow from its text alone, so equal names always get the same filter
// and nothing has to remember the names made so far. A name is read as a series of fresh-name
// groups, "v" and decimal digits, followed by a rest that does not start with one; the bit mixes
// the groups and the rest. The number is the first group's number, plus for every further group
// 2^31 minus its number, modulo 2^32: "v14" and "v14a" get 14, "v14v30" 14 + 2^31 - 30, "a" 0.
// Inference takes its fresh names in order and puts them in front of the variables of stored
// types, so the variables of one copy of a stored type get numbers close together. A function's
// parameters are named from the last to the first, so the fresh names kept in a stored type with
// many parameters descend from left to right; counted down, the numbers of a copy rise from left
// to right, apart from the fresh names taken before it. An application that fixes the copy's
// variables from the left then binds a range next to those names, and the unfixed rest of the
// copy stays outside it.
struct VarFilter {
  std::uint64_t mask = 0;
  std::uint32_t low = std::numeric_limits<std::uint32_t>::max(), high = 0;

  bool empty() const { return mask == 0; }
  bool meets(const VarFilter& other) const {
    return (mask & other.mask) != 0 && low <= other.high && other.low <= high;
  }
  VarFilter operator|(const VarFilter& other) const {
    return {mask | other.mask, std::min(low, other.low), std::max(high, other.high)};
  }
};

namespace detail {
inline bool isDigit(char c) {
  return c >= '0' && c <= '9';
}
inline constexpr std::uint64_t nameSeed = 0x243F6A8885A308D3;
inline std::uint64_t mixGroup(std::uint64_t h, std::uint32_t number) {
  return (h ^ number) * std::uint64_t{0x9E3779B97F4A7C15};
}
inline std::uint64_t mixChar(std::uint64_t h, char c) {
  return (h ^ static_cast<unsigned char>(c)) * std::uint64_t{0xBF58476D1CE4E5B9};
}
inline constexpr std::uint32_t countDown = std::uint32_t{1} << 31;
inline VarFilter filterOf(std::uint64_t h, std::uint32_t number) {
  return {std::uint64_t{1} << (h >> 58), number, number};
}
} // namespace detail

// The filter of the fresh name "v" and the decimal digits of number (numbers wrap around at 32
// bits).
inline VarFilter typeVarFilter(std::uint32_t number) {
  return detail::filterOf(detail::mixGroup(detail::nameSeed, number), number);
}

// The filter of the variable of that name.
inline VarFilter typeVarFilter(std::string_view name) {
  std::uint64_t h = detail::nameSeed;
  std::uint32_t sum = 0;
  std::size_t i = 0;
  for (bool first = true; i + 1 < name.size() && name[i] == 'v' && detail::isDigit(name[i + 1]);
       first = false) {
    std::uint32_t number = 0;
    for (++i; i < name.size() && detail::isDigit(name[i]); ++i)
      number = number * 10u + static_cast<std::uint32_t>(name[i] - '0');
    h = detail::mixGroup(h, number);
    sum += first ? number : detail::countDown - number;
  }
  for (; i < name.size(); ++i)
    h = detail::mixChar(h, name[i]);
  return detail::filterOf(h, sum);
}

namespace detail {
// The number of type nodes alive: the memory that inference holds, which bounds the growth of
// types without an occurs check (see TypeLimits). The compiler runs on one thread at a time.
inline std::ptrdiff_t liveTypeNodes = 0;
struct LiveTypeNode {
  LiveTypeNode() noexcept { ++liveTypeNodes; }
  LiveTypeNode(const LiveTypeNode&) noexcept { ++liveTypeNodes; }
  LiveTypeNode& operator=(const LiveTypeNode&) noexcept = default;
  ~LiveTypeNode() { --liveTypeNodes; }
};

// The levels of nested memos whose entries a term can point to (see RebuildMemo), and the hint
// of a term that no memo has rebuilt.
inline constexpr std::size_t memoHintLevels = 2;
inline constexpr std::uint32_t noMemoHint = std::numeric_limits<std::uint32_t>::max();
// The memos alive, the compiler running on one thread at a time.
inline std::size_t rebuildMemosAlive = 0;
} // namespace detail

struct Type {
  std::variant<TypeVar, FunType, AlgType> node;
  // Filled by the make functions below from the children: the number of nodes of the tree
  // (shared subterms counted at every occurrence, saturating), the length of its longest path,
  // and the filter of its variables (empty for a term without variables).
  std::size_t size = 1;
  std::size_t depth = 1;
  VarFilter vars{};
  // Where the memos of a rebuild may have put this term's entry (see RebuildMemo): a cache of
  // the walk, not part of the term.
  mutable std::uint32_t memoHints[detail::memoHintLevels] = {detail::noMemoHint,
                                                             detail::noMemoHint};
  [[no_unique_address]] detail::LiveTypeNode live{};
  // The references to this node (see TypePtr); a copy of a node starts without any.
  struct References {
    mutable std::size_t count = 0;
    References() = default;
    References(const References&) noexcept {}
    References& operator=(const References&) noexcept { return *this; }
  } references{};
};

namespace detail {
#if defined(__SANITIZE_ADDRESS__)
#define ZELK_TYPE_NODES_FROM_MALLOC 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZELK_TYPE_NODES_FROM_MALLOC 1
#endif
#endif

// Type nodes come from blocks of one size, carved from large chunks and kept for reuse when a
// node is released: a growing type holds millions of nodes at once and gives them all back when
// its compilation ends, and the general allocator spends more on each of them than building
// the node does. The chunks are never returned (the nodes of the next types reuse them). In
// a sanitizer build every node is allocated on its own, so that a node used after its release
// or never released is reported.
//
// The free blocks are found in the order of their addresses, from where the last one was
// taken: each chunk keeps a bit per block (set: free) and a bit per word of those (set: some
// block of the word is free). The nodes of one rebuild then lie next to each other in the order
// they were made, as the next walk over them reads them, instead of wherever the last released
// nodes were. A new chunk is made only when no block is free.
inline constexpr std::size_t typeNodeChunkBytes = std::size_t{2} << 20;
// A new chunk of typeNodeChunkBytes, aligned to its size.
void* typeNodeChunk();

template <std::size_t Size, std::size_t Align> class NodeBlocks {
  static_assert(Align <= 64);
  // The first line of a chunk holds its number; the blocks follow.
  static constexpr std::size_t headerBytes = 64;
  static constexpr std::size_t blockSize = (Size + Align - 1) / Align * Align;
  static constexpr std::size_t blocks = (typeNodeChunkBytes - headerBytes) / blockSize;
  static constexpr std::size_t words = (blocks + 63) / 64;
  static constexpr std::size_t summaryWords = (words + 63) / 64;
  struct Chunk {
    char* base;
    std::uint64_t summary[summaryWords];
    std::uint64_t bits[words];
  };
  // The chunks and the free blocks in each, in one array of their own that a search passing
  // over full chunks reads in a few lines; never released, as the chunks are not.
  static inline Chunk** chunks_ = nullptr;
  static inline std::size_t* freeIn_ = nullptr;
  static inline std::size_t count_ = 0, capacity_ = 0;
  static inline std::size_t cursor_ = 0, cursorWord_ = 0; // where the next search starts
  static inline std::size_t free_ = 0;                    // in all chunks

  static void addChunk() {
    char* base = static_cast<char*>(typeNodeChunk());
    if (count_ == capacity_) {
      const std::size_t capacity = capacity_ == 0 ? 16 : 2 * capacity_;
      Chunk** chunks = new Chunk*[capacity];
      std::size_t* freeIn = new std::size_t[capacity];
      std::copy(chunks_, chunks_ + count_, chunks);
      std::copy(freeIn_, freeIn_ + count_, freeIn);
      delete[] chunks_;
      delete[] freeIn_;
      chunks_ = chunks;
      freeIn_ = freeIn;
      capacity_ = capacity;
    }
    Chunk* c = new Chunk{};
    c->base = base;
    for (std::size_t i = 0; i < blocks; ++i)
      c->bits[i / 64] |= std::uint64_t{1} << (i % 64);
    for (std::size_t w = 0; w < words; ++w)
      c->summary[w / 64] |= std::uint64_t{1} << (w % 64);
    *reinterpret_cast<std::size_t*>(base) = count_;
    cursor_ = count_;
    cursorWord_ = 0;
    chunks_[count_] = c;
    freeIn_[count_++] = blocks;
    free_ += blocks;
  }

  static void* takeFrom(Chunk& c, std::size_t w) {
    std::uint64_t& word = c.bits[w];
    const std::size_t i = w * 64 + static_cast<std::size_t>(__builtin_ctzll(word));
    word &= word - 1;
    if (word == 0)
      c.summary[w / 64] &= ~(std::uint64_t{1} << (w % 64));
    --freeIn_[cursor_];
    --free_;
    cursorWord_ = w;
    return c.base + headerBytes + i * blockSize;
  }

  [[gnu::noinline]] static void* takeFurther() {
    if (free_ == 0)
      addChunk();
    for (;;) {
      if (freeIn_[cursor_] != 0) {
        Chunk& c = *chunks_[cursor_];
        std::size_t s = cursorWord_ / 64;
        std::uint64_t m = c.summary[s] & (~std::uint64_t{0} << (cursorWord_ % 64));
        while (m == 0 && ++s < summaryWords)
          m = c.summary[s];
        if (m != 0)
          return takeFrom(c, s * 64 + static_cast<std::size_t>(__builtin_ctzll(m)));
      }
      cursor_ = cursor_ + 1 == count_ ? 0 : cursor_ + 1;
      cursorWord_ = 0;
    }
  }

public:
  static void* take() {
    // Most often the word of the last block taken has another.
    if (count_ != 0) {
      Chunk& c = *chunks_[cursor_];
      if (c.bits[cursorWord_] != 0)
        return takeFrom(c, cursorWord_);
    }
    return takeFurther();
  }
  static void give(void* p) {
    char* base = reinterpret_cast<char*>(reinterpret_cast<std::uintptr_t>(p) &
                                         ~std::uintptr_t{typeNodeChunkBytes - 1});
    const std::size_t n = *reinterpret_cast<const std::size_t*>(base);
    Chunk& c = *chunks_[n];
    const std::size_t i = static_cast<std::size_t>(static_cast<char*>(p) - base - headerBytes) /
                          blockSize;
    c.bits[i / 64] |= std::uint64_t{1} << (i % 64);
    c.summary[i / 4096] |= std::uint64_t{1} << (i / 64 % 64);
    ++freeIn_[n];
    ++free_;
  }
};

using TypeNodeBlocks = NodeBlocks<sizeof(Type), alignof(Type)>;

// The node destroyed (and its references to its children with it) and its block given back, out
// of line: a reference that goes is inlined where it goes, and most leave the node alive.
[[gnu::noinline]] void destroyType(const Type* t) noexcept;

inline TypePtr adoptType(const Type* p) noexcept {
  ++p->references.count;
  return TypePtr(p, TypePtr::Adopt{});
}
} // namespace detail

inline TypePtr::TypePtr(const TypePtr& other) noexcept : p_(other.p_) {
  if (p_)
    ++p_->references.count;
}
inline TypePtr::~TypePtr() {
  if (p_ && --p_->references.count == 0)
    detail::destroyType(p_);
}

namespace detail {
// A node made in its block from its parts (no temporary node is made and moved).
template <class Node>
inline TypePtr makeType(Node&& node, std::size_t size, std::size_t depth, const VarFilter& vars) {
#ifndef ZELK_TYPE_NODES_FROM_MALLOC
  void* p = TypeNodeBlocks::take();
#else
  void* p = ::operator new(sizeof(Type));
#endif
  try {
    return adoptType(new (p) Type{std::forward<Node>(node), size, depth, vars});
  } catch (...) {
#ifndef ZELK_TYPE_NODES_FROM_MALLOC
    TypeNodeBlocks::give(p);
#else
    ::operator delete(p);
#endif
    throw;
  }
}

inline std::size_t saturatingAdd(std::size_t a, std::size_t b) {
  return a > std::numeric_limits<std::size_t>::max() - b ? std::numeric_limits<std::size_t>::max()
                                                         : a + b;
}
} // namespace detail

// A variable whose filter is known already (it must be typeVarFilter(name)).
inline TypePtr makeTypeVar(std::string name, const VarFilter& vars) {
  return detail::makeType(TypeVar{std::move(name)}, 1, 1, vars);
}
inline TypePtr makeTypeVar(std::string name) {
  const VarFilter vars = typeVarFilter(name);
  return makeTypeVar(std::move(name), vars);
}
inline TypePtr makeFunType(TypePtr argument, TypePtr result) {
  const std::size_t size =
      detail::saturatingAdd(1, detail::saturatingAdd(argument->size, result->size));
  const std::size_t depth = 1 + std::max(argument->depth, result->depth);
  const VarFilter vars = argument->vars | result->vars;
  return detail::makeType(FunType{std::move(argument), std::move(result)}, size, depth, vars);
}
namespace detail {
// The algebraic types without arguments made so far, one term per name: Int, Char and Bool
// occur once per literal, operator and comparison, and a long literal would hold a term of its
// own for each of its characters. The names are those of the program, so the table stays small.
inline std::unordered_map<std::string, TypePtr>& nullaryTypes() {
  static std::unordered_map<std::string, TypePtr> types;
  return types;
}
} // namespace detail

inline TypePtr makeAlgType(std::string name, std::vector<TypePtr> arguments = {}) {
  if (arguments.empty()) {
    auto& types = detail::nullaryTypes();
    auto it = types.find(name);
    if (it != types.end())
      return it->second;
    TypePtr t = detail::makeType(AlgType{name, {}}, 1, 1, VarFilter{});
    types.emplace(std::move(name), t);
    return t;
  }
  std::size_t size = 1, depth = 0;
  VarFilter vars;
  for (const TypePtr& a : arguments) {
    size = detail::saturatingAdd(size, a->size);
    depth = std::max(depth, a->depth);
    vars = vars | a->vars;
  }
  return detail::makeType(AlgType{std::move(name), std::move(arguments)}, size, depth + 1, vars);
}

// The rebuilt form of the larger subterms met so far in one operation over many terms (all
// bindings of a substitution, all pairs of an environment). Those terms often share subterms
// (a function type and the result types cut from it), and rebuilding each shared subterm once
// keeps the results sharing too, so that the next operation meets the same small graph again.
// Every rebuilt node is remembered, however small: copying even a small shared subterm twice
// leaves the terms above it unshared, and then a chain of bindings that each extend the one
// before (v2 := Int -> v1, v3 := Int -> (Int -> v1), ...) is copied in full at every binding.
// A growing type is rebuilt into a new node at nearly every subterm, so the memo takes one entry
// per node built. Its entries are a list in the order they were made, and each term keeps a
// hint: the place of its entry in the list of the memo that rebuilt it last. A hint is trusted
// only where that place holds the very term, so a stale one costs a miss and nothing else. While
// one memo is in use another may be made for a nested rebuild (a lookup in a substitution that
// carries out its pending steps), so the memos alive are counted, and each of the first two
// levels has its own hint; deeper ones are kept by address in a table. An entry found by its
// hint needs only the term's address: a term made after it was released, at the same address,
// starts without hints. One found by address holds its term, so that no address is reused
// while the memo lives.
class RebuildMemo {
  struct Entry {
    const Type* from;
    TypePtr to;
  };
  std::vector<Entry> entries_;
  std::unordered_map<const Type*, std::size_t> byAddress_;
  std::vector<TypePtr> held_; // the terms of the entries kept by address
  std::size_t level_;
  // The lists of entries of memos gone, kept with their room: a growing type is rebuilt again and
  // again with a memo of about its size, and a list that starts empty each time spends more on
  // growing and on fresh pages than on the rebuild.
  static std::vector<std::vector<Entry>>& spareLists() {
    static std::vector<std::vector<Entry>> lists;
    return lists;
  }
  static constexpr std::size_t spareListsKept = 4;

public:
  RebuildMemo() : level_(detail::rebuildMemosAlive++) {
    std::vector<std::vector<Entry>>& spare = spareLists();
    if (!spare.empty()) {
      entries_ = std::move(spare.back());
      spare.pop_back();
    }
  }
  ~RebuildMemo() {
    --detail::rebuildMemosAlive;
    entries_.clear();
    std::vector<std::vector<Entry>>& spare = spareLists();
    if (entries_.capacity() > 0 && spare.size() < spareListsKept)
      spare.push_back(std::move(entries_));
  }
  RebuildMemo(const RebuildMemo&) = delete;
  RebuildMemo& operator=(const RebuildMemo&) = delete;

  std::size_t size() const { return entries_.size(); }
  // The rebuilt form of t, or nullptr.
  const TypePtr* find(const Type& t) const {
    if (level_ < detail::memoHintLevels) {
      const std::size_t at = t.memoHints[level_];
      if (at < entries_.size() && entries_[at].from == &t)
        return &entries_[at].to;
    }
    if (byAddress_.empty())
      return nullptr;
    auto it = byAddress_.find(&t);
    return it == byAddress_.end() ? nullptr : &entries_[it->second].to;
  }
  // from's rebuilt form is to (from is not in the memo yet).
  void add(const TypePtr& from, TypePtr to) {
    const std::size_t at = entries_.size();
    entries_.push_back(Entry{from.get(), std::move(to)});
    if (level_ < detail::memoHintLevels && at < detail::noMemoHint) {
      from->memoHints[level_] = static_cast<std::uint32_t>(at);
    } else {
      byAddress_.emplace(from.get(), at);
      held_.push_back(from);
    }
  }
};

// Rebuilds t with each variable v replaced by replacement(v, its filter) (nullptr: unchanged),
// visiting only the subterms whose variables may meet `relevant`. Every node it builds passes
// through built (which may check it and returns the node to use); with a memo, each subterm is
// rebuilt once. Unchanged subterms are returned as they are. A replacement is asked at every
// occurrence of a variable, unless it is `stable` (it gives the very same term for the same
// variable every time): then, with a memo, once per variable node.
template <class Replace, class Built>
TypePtr rebuildTypeVars(const TypePtr& t, const VarFilter& relevant, const Replace& replacement,
                        const Built& built, RebuildMemo* memo = nullptr, bool stable = false) {
  if (!t->vars.meets(relevant))
    return t;
  const bool isVar = std::holds_alternative<TypeVar>(t->node);
  if (memo && (stable || !isVar))
    if (const TypePtr* known = memo->find(*t))
      return *known;
  TypePtr out;
  if (const TypeVar* v = std::get_if<TypeVar>(&t->node)) {
    TypePtr u = replacement(*v, t->vars);
    out = u ? std::move(u) : t;
    if (memo && stable)
      memo->add(t, out);
    return out;
  }
  if (const FunType* f = std::get_if<FunType>(&t->node)) {
    __builtin_prefetch(f->result.get());
    TypePtr argument = rebuildTypeVars(f->argument, relevant, replacement, built, memo, stable);
    TypePtr result = rebuildTypeVars(f->result, relevant, replacement, built, memo, stable);
    if (argument == f->argument && result == f->result)
      out = t;
    else
      out = built(makeFunType(std::move(argument), std::move(result)));
  } else {
    const AlgType& a = std::get<AlgType>(t->node);
    std::vector<TypePtr> arguments;
    arguments.reserve(a.arguments.size());
    bool changed = false;
    for (const TypePtr& q : a.arguments) {
      arguments.push_back(rebuildTypeVars(q, relevant, replacement, built, memo, stable));
      changed = changed || arguments.back() != q;
    }
    out = changed ? built(makeAlgType(a.name, std::move(arguments))) : t;
  }
  if (memo)
    memo->add(t, out);
  return out;
}

// A C type name other than "int" and "string" in the type of a declared C function. Whether it
// means anything is examined only when a unification or the printer first looks at it, and then
// it ends the compilation. It stands in the type as an algebraic type without arguments whose
// name no source text can spell (names are letters and digits): the mark, then the C name.
inline constexpr char deferredCTypeMark = '%';

inline TypePtr makeDeferredCType(const std::string& cName) {
  return makeAlgType(deferredCTypeMark + cName);
}

// The C type name of a deferred C type, or nothing for an ordinary algebraic type.
inline std::optional<std::string_view> deferredCTypeName(const AlgType& t) {
  if (t.name.empty() || t.name.front() != deferredCTypeMark)
    return std::nullopt;
  return std::string_view(t.name).substr(1);
}

} // namespace zelk
