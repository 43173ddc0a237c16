// The balanced tree of substitutions (an AVL tree with path copying) and the cons list of type
// environments.
#include "compiler/types/subst.h"

#include <algorithm>
#include <unordered_map>

namespace zelk {

namespace {
template <class N> int heightOf(const N& n) {
  return n ? n->height : 0;
}
template <class N> std::size_t countOf(const N& n) {
  return n ? n->count : 0;
}
template <class N> VarFilter keysOf(const N& n) {
  return n ? n->keys : VarFilter{};
}
template <class N> VarFilter valuesOf(const N& n) {
  return n ? n->values : VarFilter{};
}
template <class N> std::size_t typeNodesOf(const N& n) {
  return n ? n->typeNodes : 0;
}
template <class N> std::size_t maxSizeOf(const N& n) {
  return n ? n->maxSize : 0;
}
template <class N> std::size_t maxDepthOf(const N& n) {
  return n ? n->maxDepth : 0;
}

// The first eight bytes of a name as a number, most significant first, padded with zeros: two
// names whose keys differ are in the order of their keys, so a search compares whole names
// only where the keys are equal.
std::uint64_t nameKeyOf(std::string_view name) {
  std::uint64_t key = 0;
  for (std::size_t i = 0; i < 8; ++i)
    key = key << 8 | (i < name.size() ? static_cast<unsigned char>(name[i]) : 0u);
  return key;
}
// name.compare(n.name), name's key at hand.
template <class N> int compareName(std::string_view name, std::uint64_t key, const N& n) {
  if (key != n.nameKey)
    return key < n.nameKey ? -1 : 1;
  return name.compare(n.name);
}

// A memo for rebuilding t if t is large as a tree: a type that shares its subterms is then
// walked once per subterm, not once per path to it.
RebuildMemo* sharedMemo(const Type& t, RebuildMemo& memo) {
  return t.size > 64 ? &memo : nullptr;
}

// The type bound to name in a tree without pending steps, or nullptr.
template <class N> const TypePtr* findIn(const N& root, std::string_view name) {
  const std::uint64_t key = nameKeyOf(name);
  for (auto* n = root.get(); n;) {
    const int order = compareName(name, key, *n);
    if (order == 0)
      return &n->type;
    n = order < 0 ? n->left.get() : n->right.get();
  }
  return nullptr;
}

// t with every variable bound in the tree of a step replaced by its type, in one pass. A step is
// kept pending only where rewriting at once could reach no limit, so none is checked here.
template <class N> TypePtr replaceOnce(const N& bindings, const VarFilter& keys, const TypePtr& t) {
  auto replacement = [&](const TypeVar& v, const VarFilter&) -> TypePtr {
    const TypePtr* u = findIn(bindings, v.name);
    return u ? *u : nullptr;
  };
  RebuildMemo memo;
  return rebuildTypeVars(t, keys, replacement, [](const TypePtr& node) { return node; },
                         sharedMemo(*t, memo), true);
}
// Whether n has a decimal extension (n itself or a number whose digits begin with n's) from
// first to last.
bool extensionWithin(std::uint64_t n, std::uint64_t first, std::uint64_t last) {
  for (std::uint64_t low = n, high = n; low <= last;) {
    if (high >= first)
      return true;
    if (low > last / 10)
      break;
    low = low * 10;
    high = high * 10 + 9;
  }
  return false;
}

// The numbers from first to last that extend prefix, in the order of their names "v" + number +
// suffix, for a suffix that does not start with a digit: a digit sorts before the suffix, so a
// number's longer extensions come before it ("v12a" < "v1a"), in the order of their digits.
void inNameOrder(std::uint64_t prefix, std::uint64_t first, std::uint64_t last,
                 std::vector<std::uint64_t>& out) {
  for (std::uint64_t digit = prefix == 0 ? 1 : 0; digit <= 9; ++digit) {
    if (digit > last || prefix > (last - digit) / 10)
      break;
    const std::uint64_t child = prefix * 10 + digit;
    if (extensionWithin(child, first, last))
      inNameOrder(child, first, last, out);
  }
  if (prefix != 0 && prefix >= first && prefix <= last)
    out.push_back(prefix);
}
} // namespace

Subst::NodePtr Subst::makeNode(std::string name, const VarFilter& nameFilter, TypePtr type,
                               std::uint64_t epoch, NodePtr left, NodePtr right) {
  const int height = 1 + std::max(heightOf(left), heightOf(right));
  const std::size_t count = 1 + countOf(left) + countOf(right);
  const VarFilter keys = nameFilter | keysOf(left) | keysOf(right);
  const VarFilter values = type->vars | valuesOf(left) | valuesOf(right);
  const std::size_t nodes = detail::saturatingAdd(
      type->size, detail::saturatingAdd(typeNodesOf(left), typeNodesOf(right)));
  const std::size_t maxSize = std::max({type->size, maxSizeOf(left), maxSizeOf(right)});
  const std::size_t maxDepth = std::max({type->depth, maxDepthOf(left), maxDepthOf(right)});
  // Not a const object, so that insertOwned may update a node that only one tree holds.
  const std::uint64_t key = nameKeyOf(name);
  return std::make_shared<Node>(Node{std::move(name), key, nameFilter, std::move(type), epoch,
                                           std::move(left), std::move(right), height, count, keys,
                                           values, nodes, maxSize, maxDepth, nullptr, nullptr});
}

Subst::NodePtr Subst::withChildren(const Node& n, NodePtr left, NodePtr right) {
  return makeNode(n.name, n.nameFilter, n.type, n.epoch, std::move(left), std::move(right));
}

// n over left and right whose heights differ by at most two, rotated into balance.
Subst::NodePtr Subst::balance(const Node& n, NodePtr left, NodePtr right) {
  const int hl = heightOf(left), hr = heightOf(right);
  if (hl > hr + 1) {
    if (heightOf(left->left) >= heightOf(left->right))
      return withChildren(*left, left->left, withChildren(n, left->right, std::move(right)));
    const Node& lr = *left->right;
    return withChildren(lr, withChildren(*left, left->left, lr.left),
                        withChildren(n, lr.right, std::move(right)));
  }
  if (hr > hl + 1) {
    if (heightOf(right->right) >= heightOf(right->left))
      return withChildren(*right, withChildren(n, std::move(left), right->left), right->right);
    const Node& rl = *right->left;
    return withChildren(rl, withChildren(n, std::move(left), rl.left),
                        withChildren(*right, rl.right, right->right));
  }
  return withChildren(n, std::move(left), std::move(right));
}

Subst::NodePtr Subst::insertNode(const NodePtr& node, const std::string& name,
                                 const VarFilter& nameFilter, const TypePtr& type,
                                 std::uint64_t epoch, bool replace) {
  if (!node)
    return makeNode(name, nameFilter, type, epoch, nullptr, nullptr);
  const int order = name.compare(node->name);
  if (order == 0) {
    if (!replace)
      return node;
    return makeNode(name, nameFilter, type, epoch, node->left, node->right);
  }
  if (order < 0) {
    NodePtr left = insertNode(node->left, name, nameFilter, type, epoch, replace);
    if (left == node->left)
      return node;
    return balance(*node, std::move(left), node->right);
  }
  NodePtr right = insertNode(node->right, name, nameFilter, type, epoch, replace);
  if (right == node->right)
    return node;
  return balance(*node, node->left, std::move(right));
}

// The summaries of n from its type and its children.
void Subst::summarize(Node& n) {
  n.height = 1 + std::max(heightOf(n.left), heightOf(n.right));
  n.count = 1 + countOf(n.left) + countOf(n.right);
  n.keys = n.nameFilter | keysOf(n.left) | keysOf(n.right);
  n.values = n.type->vars | valuesOf(n.left) | valuesOf(n.right);
  n.typeNodes = detail::saturatingAdd(
      n.type->size, detail::saturatingAdd(typeNodesOf(n.left), typeNodesOf(n.right)));
  n.maxSize = std::max({n.type->size, maxSizeOf(n.left), maxSizeOf(n.right)});
  n.maxDepth = std::max({n.type->depth, maxDepthOf(n.left), maxDepthOf(n.right)});
}

// insertNode for a tree that node alone holds: down the path, a node that no other tree shares
// is changed in place (it was made non-const by makeNode), and the first shared one is copied
// with the path below it. The shape comes out as insertNode makes it.
void Subst::insertOwned(NodePtr& node, const std::string& name, const VarFilter& nameFilter,
                        const TypePtr& type, std::uint64_t epoch, bool replace) {
  if (!node || node.use_count() != 1) {
    node = insertNode(node, name, nameFilter, type, epoch, replace);
    return;
  }
  Node& n = const_cast<Node&>(*node);
  const int order = name.compare(n.name);
  if (order == 0) {
    if (!replace)
      return;
    n.nameFilter = nameFilter;
    n.type = type;
    n.epoch = epoch;
    n.resolvedAt = nullptr;
    n.resolved = nullptr;
    summarize(n);
    return;
  }
  insertOwned(order < 0 ? n.left : n.right, name, nameFilter, type, epoch, replace);
  const int hl = heightOf(n.left), hr = heightOf(n.right);
  if (hl > hr + 1 || hr > hl + 1) {
    NodePtr left = n.left, right = n.right;
    node = balance(n, std::move(left), std::move(right));
    return;
  }
  summarize(n);
}

const Subst::Node* Subst::findNode(const NodePtr& root, std::string_view name) {
  const std::uint64_t key = nameKeyOf(name);
  for (const Node* n = root.get(); n;) {
    const int order = compareName(name, key, *n);
    if (order == 0)
      return n;
    n = order < 0 ? n->left.get() : n->right.get();
  }
  return nullptr;
}

// The type of a binding with the steps made after it applied, oldest first. The steps that the
// last lookup of this binding applied are not applied again when they lie on this chain.
TypePtr Subst::resolve(const Node& n) const {
  if (!steps_ || steps_->epoch <= n.epoch)
    return n.type;
  std::vector<const Step*> newer;
  TypePtr type = n.type;
  for (const Step* step = steps_.get(); step && step->epoch > n.epoch; step = step->older.get()) {
    if (step == n.resolvedAt.get()) {
      type = n.resolved;
      break;
    }
    newer.push_back(step);
  }
  for (std::size_t i = newer.size(); i-- > 0;)
    type = replaceOnce(newer[i]->bindings, newer[i]->bindings->keys, type);
  n.resolvedAt = steps_;
  n.resolved = type;
  return type;
}

// The pending steps of a chain by the variable they replace, for carrying out all of them at
// once: a variable of a binding made at epoch e is replaced by the first step after e that binds
// it, and the type it gets there by the steps after that one, and so on. The outcome of each
// step's replacement is worked out once, newest step first, so that the outcomes it needs are
// known already; however many bindings meet it, it is not worked out again.
class Subst::StepIndex {
  struct Entry {
    std::uint64_t epoch;
    TypePtr outcome; // the step's type with the later steps applied
  };
  std::unordered_map<std::string, std::vector<Entry>> entries_; // by epoch, oldest first
  VarFilter keys_;

  // The entry of the first step after epoch that binds name, or nullptr.
  const Entry* firstAfter(const std::string& name, std::uint64_t epoch) const {
    auto it = entries_.find(name);
    if (it == entries_.end())
      return nullptr;
    const std::vector<Entry>& list = it->second;
    auto at = std::upper_bound(list.begin(), list.end(), epoch,
                               [](std::uint64_t e, const Entry& entry) { return e < entry.epoch; });
    return at == list.end() ? nullptr : &*at;
  }

public:
  explicit StepIndex(const Step* newest) {
    std::vector<const Step*> steps;
    for (const Step* step = newest; step; step = step->older.get()) {
      steps.push_back(step);
      forEachNode(step->bindings.get(), [&](const std::string& name, const TypePtr&) {
        entries_[name].push_back(Entry{step->epoch, nullptr});
      });
    }
    for (auto& [name, list] : entries_)
      std::reverse(list.begin(), list.end());
    // Newest first: a step's outcome needs those of later steps only. keys_ grows with the
    // steps taken in, so that a type is walked only where a later step may change it.
    for (const Step* step : steps) {
      forEachNode(step->bindings.get(), [&](const std::string& name, const TypePtr& t) {
        std::vector<Entry>& list = entries_.find(name)->second;
        auto at = std::lower_bound(
            list.begin(), list.end(), step->epoch,
            [](const Entry& entry, std::uint64_t e) { return entry.epoch < e; });
        at->outcome = apply(t, step->epoch);
      });
      keys_ = keys_ | step->bindings->keys;
    }
  }

  // t, bound at epoch, with the steps after it applied.
  TypePtr apply(const TypePtr& t, std::uint64_t epoch) const {
    auto replacement = [&](const TypeVar& v, const VarFilter&) -> TypePtr {
      const Entry* e = firstAfter(v.name, epoch);
      return e ? e->outcome : nullptr;
    };
    RebuildMemo memo;
    return rebuildTypeVars(t, keys_, replacement, [](const TypePtr& node) { return node; },
                           sharedMemo(*t, memo), true);
  }
};

Subst::NodePtr Subst::resolveAll(const NodePtr& node, StepIndex& index) const {
  if (!node)
    return node;
  NodePtr left = resolveAll(node->left, index);
  NodePtr right = resolveAll(node->right, index);
  return makeNode(node->name, node->nameFilter, index.apply(node->type, node->epoch), epoch_,
                  std::move(left), std::move(right));
}

Subst::NodePtr Subst::buildNumbered(const std::vector<std::uint64_t>& numbers, std::size_t begin,
                                    std::size_t end, const std::string& suffix,
                                    const TypePtr& type) {
  if (begin == end)
    return nullptr;
  const std::size_t middle = begin + (end - begin) / 2;
  NodePtr left = buildNumbered(numbers, begin, middle, suffix, type);
  NodePtr right = buildNumbered(numbers, middle + 1, end, suffix, type);
  std::string name = "v" + std::to_string(numbers[middle]) + suffix;
  const VarFilter filter = typeVarFilter(name);
  return makeNode(std::move(name), filter, type, 0, std::move(left), std::move(right));
}

Subst Subst::numberedNames(std::uint64_t first, std::uint64_t last, const std::string& suffix,
                           const TypePtr& type) {
  std::vector<std::uint64_t> numbers;
  if (first <= last)
    numbers.reserve(last - first + 1);
  inNameOrder(0, first, last, numbers);
  return Subst(buildNumbered(numbers, 0, numbers.size(), suffix, type), nullptr, 0);
}

Subst Subst::fromPairs(const std::vector<std::pair<std::string, TypePtr>>& pairs) {
  Subst s;
  for (const auto& [name, type] : pairs)
    s = std::move(s).insertIfAbsent(name, type);
  return s;
}

TypePtr Subst::find(std::string_view name, const VarFilter& filter) const {
  if (!keys().meets(filter))
    return nullptr;
  const Node* n = findNode(root_, name);
  return n ? resolve(*n) : nullptr;
}

Subst Subst::insert(const std::string& name, const TypePtr& type) const& {
  return Subst(insertNode(root_, name, typeVarFilter(name), type, epoch_, true), steps_, epoch_);
}

Subst Subst::insert(const std::string& name, const TypePtr& type) && {
  insertOwned(root_, name, typeVarFilter(name), type, epoch_, true);
  return std::move(*this);
}

Subst Subst::insertIfAbsent(const std::string& name, const TypePtr& type) const& {
  return Subst(insertNode(root_, name, typeVarFilter(name), type, epoch_, false), steps_, epoch_);
}

Subst Subst::insertIfAbsent(const std::string& name, const TypePtr& type) && {
  insertOwned(root_, name, typeVarFilter(name), type, epoch_, false);
  return std::move(*this);
}

Subst Subst::replaceThenInsert(const Subst& replacements) const {
  if (replacements.empty())
    return *this;
  const Subst flat = replacements.resolved();
  const std::size_t count = steps_ ? steps_->count + 1 : 1;
  const VarFilter targets = steps_ ? flat.root_->values | steps_->targets : flat.root_->values;
  // Every variable replaced by a type of `levels` levels adds at most levels - 1 to each type.
  const std::size_t levels = flat.maxTypeDepth();
  const std::size_t maxDepth =
      levels <= 1 ? maxTypeDepth() : detail::saturatingAdd(maxTypeDepth(), levels - 1);
  const bool grows = flat.maxTypeSize() > 1 || (steps_ && steps_->grows);
  StepPtr step = std::make_shared<const Step>(
      Step{flat.root_, epoch_ + 1, steps_, count, targets, grows, maxDepth});
  Subst out(root_, std::move(step), epoch_ + 1);
  flat.forEach(
      [&](const std::string& name, const TypePtr& t) { out = std::move(out).insert(name, t); });
  // Lookups walk the pending steps: once there are more of them than bindings, carrying them
  // out costs no more than the steps did.
  if (count > out.size() + 16)
    return out.resolved();
  return out;
}

std::size_t Subst::typeNodes() const {
  if (typeNodesKnown())
    return typeNodesLowerBound();
  return resolved().typeNodesLowerBound();
}

Subst Subst::resolved() const {
  if (!steps_)
    return *this;
  StepIndex index(steps_.get());
  return Subst(resolveAll(root_, index), nullptr, epoch_);
}

std::vector<std::pair<std::string, TypePtr>> Subst::pairs() const {
  std::vector<std::pair<std::string, TypePtr>> out;
  forEach([&](const std::string& name, const TypePtr& type) { out.emplace_back(name, type); });
  return out;
}

Subst::Step::~Step() {
  // Unlink the older steps that only this chain holds one by one, so that releasing a long
  // chain does not recurse once per step.
  StepPtr step = std::move(older);
  while (step && step.use_count() == 1) {
    StepPtr next = std::move(step->older);
    step = std::move(next);
  }
}

TypeEnv::~TypeEnv() {
  // Unlink the cells that only this list holds one by one, so that releasing a long list does
  // not recurse once per cell.
  std::shared_ptr<const Cell> cell = std::move(cell_);
  while (cell && cell.use_count() == 1) {
    std::shared_ptr<const Cell> next = std::move(cell->tail);
    cell = std::move(next);
  }
}

TypeEnv TypeEnv::fromPairs(const std::vector<std::pair<std::string, TypePtr>>& pairs) {
  TypeEnv env;
  for (std::size_t i = pairs.size(); i-- > 0;)
    env = env.cons(pairs[i].first, pairs[i].second);
  return env;
}

TypeEnv TypeEnv::cons(std::string name, TypePtr type) const {
  const VarFilter filter = type->vars | vars();
  return TypeEnv(std::make_shared<const Cell>(
      Cell{std::move(name), std::move(type), cell_, size() + 1, filter}));
}

const TypePtr* TypeEnv::find(std::string_view name) const {
  for (const Cell* c = cell_.get(); c; c = c->tail.get())
    if (c->name == name)
      return &c->type;
  return nullptr;
}

TypeEnv TypeEnv::drop(std::size_t n) const {
  std::shared_ptr<const Cell> c = cell_;
  for (; n > 0 && c; --n)
    c = c->tail;
  return TypeEnv(std::move(c));
}

std::vector<std::pair<std::string, TypePtr>> TypeEnv::pairs() const {
  std::vector<std::pair<std::string, TypePtr>> out;
  for (const Cell* c = cell_.get(); c; c = c->tail.get())
    out.emplace_back(c->name, c->type);
  return out;
}

} // namespace zelk
