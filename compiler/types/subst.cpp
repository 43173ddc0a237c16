// The balanced tree of substitutions (an AVL tree with path copying) and the cons list of type
// environments.
#include "compiler/types/subst.h"

#include <algorithm>

namespace zelk {

namespace {
template <class N> int heightOf(const N& n) {
  return n ? n->height : 0;
}
template <class N> std::size_t countOf(const N& n) {
  return n ? n->count : 0;
}
template <class N> std::uint64_t keysOf(const N& n) {
  return n ? n->keyMask : 0;
}
template <class N> std::uint64_t valuesOf(const N& n) {
  return n ? n->valueMask : 0;
}
template <class N> std::size_t typeNodesOf(const N& n) {
  return n ? n->typeNodes : 0;
}
} // namespace

Subst::NodePtr Subst::makeNode(std::string name, TypePtr type, NodePtr left, NodePtr right) {
  const int height = 1 + std::max(heightOf(left), heightOf(right));
  const std::size_t count = 1 + countOf(left) + countOf(right);
  const std::uint64_t keys = typeVarBit(name) | keysOf(left) | keysOf(right);
  const std::uint64_t values = type->varMask | valuesOf(left) | valuesOf(right);
  const std::size_t nodes = detail::saturatingAdd(
      type->size, detail::saturatingAdd(typeNodesOf(left), typeNodesOf(right)));
  return std::make_shared<const Node>(Node{std::move(name), std::move(type), std::move(left),
                                           std::move(right), height, count, keys, values, nodes});
}

// A node over left and right whose heights differ by at most two, rotated into balance.
Subst::NodePtr Subst::balance(std::string name, TypePtr type, NodePtr left, NodePtr right) {
  const int hl = heightOf(left), hr = heightOf(right);
  if (hl > hr + 1) {
    if (heightOf(left->left) >= heightOf(left->right))
      return makeNode(left->name, left->type, left->left,
                      makeNode(std::move(name), std::move(type), left->right, std::move(right)));
    const Node& lr = *left->right;
    return makeNode(lr.name, lr.type, makeNode(left->name, left->type, left->left, lr.left),
                    makeNode(std::move(name), std::move(type), lr.right, std::move(right)));
  }
  if (hr > hl + 1) {
    if (heightOf(right->right) >= heightOf(right->left))
      return makeNode(right->name, right->type,
                      makeNode(std::move(name), std::move(type), std::move(left), right->left),
                      right->right);
    const Node& rl = *right->left;
    return makeNode(rl.name, rl.type,
                    makeNode(std::move(name), std::move(type), std::move(left), rl.left),
                    makeNode(right->name, right->type, rl.right, right->right));
  }
  return makeNode(std::move(name), std::move(type), std::move(left), std::move(right));
}

Subst::NodePtr Subst::insertNode(const NodePtr& node, const std::string& name, const TypePtr& type,
                                 bool replace) {
  if (!node)
    return makeNode(name, type, nullptr, nullptr);
  const int order = name.compare(node->name);
  if (order == 0) {
    if (!replace)
      return node;
    return makeNode(name, type, node->left, node->right);
  }
  if (order < 0) {
    NodePtr left = insertNode(node->left, name, type, replace);
    if (left == node->left)
      return node;
    return balance(node->name, node->type, std::move(left), node->right);
  }
  NodePtr right = insertNode(node->right, name, type, replace);
  if (right == node->right)
    return node;
  return balance(node->name, node->type, node->left, std::move(right));
}

Subst Subst::fromPairs(const std::vector<std::pair<std::string, TypePtr>>& pairs) {
  Subst s;
  for (const auto& [name, type] : pairs)
    s = s.insertIfAbsent(name, type);
  return s;
}

const TypePtr* Subst::find(std::string_view name) const {
  if ((keyMask() & typeVarBit(name)) == 0)
    return nullptr;
  for (const Node* n = root_.get(); n;) {
    const int order = name.compare(n->name);
    if (order == 0)
      return &n->type;
    n = order < 0 ? n->left.get() : n->right.get();
  }
  return nullptr;
}

Subst Subst::insert(const std::string& name, const TypePtr& type) const {
  return Subst(insertNode(root_, name, type, true));
}

Subst Subst::insertIfAbsent(const std::string& name, const TypePtr& type) const {
  return Subst(insertNode(root_, name, type, false));
}

std::vector<std::pair<std::string, TypePtr>> Subst::pairs() const {
  std::vector<std::pair<std::string, TypePtr>> out;
  forEach([&](const std::string& name, const TypePtr& type) { out.emplace_back(name, type); });
  return out;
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
  const std::uint64_t mask = type->varMask | varMask();
  return TypeEnv(std::make_shared<const Cell>(
      Cell{std::move(name), std::move(type), cell_, size() + 1, mask}));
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
