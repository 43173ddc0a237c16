// The two persistent structures of the type checker: substitutions and type environments.
// Both are immutable values; every operation returns a new value that shares what it did not
// change, so keeping an old version costs nothing.
#pragma once

#include "compiler/types/type.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zelk {

// A substitution: type-variable names bound to types, where a newer binding of a name shadows
// an older one. Only the binding that a lookup finds is kept (a shadowed binding can never be
// found again), so it is a map: a balanced search tree by name with path copying. Every tree
// node also keeps the union of the variable bits of the types below it, so that rewriting the
// types of all bindings visits only the subtrees that mention the variable.
class Subst {
  struct Node;
  using NodePtr = std::shared_ptr<const Node>;
  struct Node {
    std::string name;
    TypePtr type;
    NodePtr left, right;
    int height;
    std::size_t count;
    std::uint64_t keyMask;   // bits of the names in this subtree
    std::uint64_t valueMask; // bits of the variables of the types in this subtree
    std::size_t typeNodes;   // nodes of the types in this subtree (saturating)
  };
  NodePtr root_;
  explicit Subst(NodePtr root) : root_(std::move(root)) {}

  static NodePtr makeNode(std::string name, TypePtr type, NodePtr left, NodePtr right);
  static NodePtr balance(std::string name, TypePtr type, NodePtr left, NodePtr right);
  static NodePtr insertNode(const NodePtr& node, const std::string& name, const TypePtr& type,
                            bool replace);
  template <class F>
  static NodePtr mapNode(const NodePtr& node, std::uint64_t relevant, const F& rewrite);

public:
  Subst() = default;
  // From pairs in list order: the first pair of a name is the one kept.
  static Subst fromPairs(const std::vector<std::pair<std::string, TypePtr>>& pairs);

  bool empty() const { return !root_; }
  std::size_t size() const { return root_ ? root_->count : 0; }
  std::uint64_t keyMask() const { return root_ ? root_->keyMask : 0; }
  // The number of nodes of all bound types together (saturating).
  std::size_t typeNodes() const { return root_ ? root_->typeNodes : 0; }
  // The type bound to name, or nullptr.
  const TypePtr* find(std::string_view name) const;
  // name bound to type, shadowing any binding of name.
  Subst insert(const std::string& name, const TypePtr& type) const;
  // name bound to type unless name is bound already.
  Subst insertIfAbsent(const std::string& name, const TypePtr& type) const;
  // Every binding (name, t) whose type mentions a variable of the bits in relevant gets the
  // type rewrite(name, t); the others are kept. rewrite returns t for a type it does not change.
  template <class F> Subst mapTypes(std::uint64_t relevant, const F& rewrite) const {
    return Subst(mapNode(root_, relevant, rewrite));
  }
  // Calls visit(name, type) for every binding, in order of names.
  template <class F> void forEach(const F& visit) const { forEachNode(root_.get(), visit); }
  // The bindings in order of names.
  std::vector<std::pair<std::string, TypePtr>> pairs() const;

private:
  template <class F> static void forEachNode(const Node* node, const F& visit) {
    for (; node; node = node->right.get()) {
      forEachNode(node->left.get(), visit);
      visit(node->name, node->type);
    }
  }
};

template <class F>
Subst::NodePtr Subst::mapNode(const NodePtr& node, std::uint64_t relevant, const F& rewrite) {
  if (!node || (node->valueMask & relevant) == 0)
    return node;
  NodePtr left = mapNode(node->left, relevant, rewrite);
  TypePtr type = (node->type->varMask & relevant) ? rewrite(node->name, node->type) : node->type;
  NodePtr right = mapNode(node->right, relevant, rewrite);
  if (left == node->left && type == node->type && right == node->right)
    return node;
  return makeNode(node->name, std::move(type), std::move(left), std::move(right));
}

// A type environment: an ordered list of (name, type) pairs in which the first pair of a name
// is the one found. A cons list sharing its tails: putting a pair in front is O(1), and
// rewriting the types rebuilds only the cells before the last one that changes.
class TypeEnv {
  struct Cell {
    std::string name;
    TypePtr type;
    // mutable only so that the destructor can unlink a cell that no other list holds
    mutable std::shared_ptr<const Cell> tail;
    std::size_t length;
    std::uint64_t varMask; // bits of the variables of the types of this cell and its tail
  };
  std::shared_ptr<const Cell> cell_;
  explicit TypeEnv(std::shared_ptr<const Cell> cell) : cell_(std::move(cell)) {}

public:
  TypeEnv() = default;
  TypeEnv(const TypeEnv&) = default;
  TypeEnv(TypeEnv&&) = default;
  TypeEnv& operator=(const TypeEnv&) = default;
  TypeEnv& operator=(TypeEnv&&) = default;
  ~TypeEnv();
  // From pairs in list order.
  static TypeEnv fromPairs(const std::vector<std::pair<std::string, TypePtr>>& pairs);

  bool empty() const { return !cell_; }
  std::size_t size() const { return cell_ ? cell_->length : 0; }
  std::uint64_t varMask() const { return cell_ ? cell_->varMask : 0; }
  const std::string& headName() const { return cell_->name; }
  const TypePtr& headType() const { return cell_->type; }
  TypeEnv tail() const { return TypeEnv(cell_->tail); }
  // The pair in front of this list.
  TypeEnv cons(std::string name, TypePtr type) const;
  // The type of the first pair of name, or nullptr.
  const TypePtr* find(std::string_view name) const;
  // The list without its first n pairs.
  TypeEnv drop(std::size_t n) const;
  // The same names in the same order, every type t replaced by rewrite(t) where t mentions a
  // variable of the bits in relevant. rewrite must return its argument for a type it does not
  // change.
  template <class F> TypeEnv mapTypes(std::uint64_t relevant, const F& rewrite) const;
  std::vector<std::pair<std::string, TypePtr>> pairs() const;
};

template <class F> TypeEnv TypeEnv::mapTypes(std::uint64_t relevant, const F& rewrite) const {
  // Rewrite the cells up to the last one that mentions a relevant variable, then rebuild
  // them in front of the shared rest.
  std::vector<std::pair<const Cell*, TypePtr>> prefix;
  std::size_t lastChanged = 0;
  const Cell* c = cell_.get();
  for (; c && (c->varMask & relevant) != 0; c = c->tail.get()) {
    TypePtr t = (c->type->varMask & relevant) ? rewrite(c->type) : c->type;
    if (t != c->type)
      lastChanged = prefix.size() + 1;
    prefix.emplace_back(c, std::move(t));
  }
  if (lastChanged == 0)
    return *this;
  std::shared_ptr<const Cell> rest = prefix[lastChanged - 1].first->tail;
  TypeEnv out(rest);
  for (std::size_t i = lastChanged; i-- > 0;)
    out = out.cons(prefix[i].first->name, std::move(prefix[i].second));
  return out;
}

} // namespace zelk
