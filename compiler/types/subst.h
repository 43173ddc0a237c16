// The two persistent structures of the type checker: substitutions and type environments.
// Both are immutable values; every operation returns a new value that shares what it did not
// change, so keeping an old version costs nothing.
#pragma once

#include "compiler/types/type.h"

#include <algorithm>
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
// node also keeps the filter of the variables of the types below it, so that rewriting the
// types of all bindings visits only the subtrees that may mention the variable.
//
// Binding x to a type replaces x in the types of all older bindings. That replacement is not
// carried out in the tree but kept as a pending step: a chain of bindings (each element of a
// list literal binding the one before to the next variable, each argument of a long
// application fixing one more variable of a long type, each further argument of a function
// that returns itself binding the result before to a function of one more result) would
// otherwise rewrite every binding once per step. Every binding carries the number of the steps
// made before it, and a lookup applies the steps made after it to its type, oldest first, each
// in one pass: the same type that rewriting at once would have given. A step is a small
// substitution of its own, so that a composition can be kept pending as well.
//
// What rewriting at once would have checked is known without it: the steps keep a bound on the
// levels of the bound types (a rewriting that could exceed the limit is carried out at once
// instead, where the limit stops it), and the nodes of the bound types, which bound the depth of
// a unification, are counted by carrying out the steps when they are asked for; a chain of steps
// whose types are single nodes changes no size and needs no such count.
class Subst {
  struct Node;
  struct Step;
  using NodePtr = std::shared_ptr<const Node>;
  using StepPtr = std::shared_ptr<const Step>;
  struct Node {
    std::string name;
    std::uint64_t nameKey; // see nameKeyOf
    VarFilter nameFilter;
    TypePtr type;
    std::uint64_t epoch; // the steps made before this binding; later ones apply to its type
    NodePtr left, right;
    int height;
    std::size_t count;
    VarFilter keys;        // the names in this subtree
    VarFilter values;      // the variables of the types in this subtree
    std::size_t typeNodes; // nodes of the types in this subtree (saturating)
    std::size_t maxSize, maxDepth; // of the largest and the deepest type in this subtree
    // The type with the steps up to `resolvedAt` applied, kept from the last lookup.
    mutable StepPtr resolvedAt;
    mutable TypePtr resolved;
  };
  // A pending replacement in the types of all bindings older than it: the variables bound in
  // `bindings` (a tree without steps of its own, every type a single node) replaced at once.
  struct Step {
    NodePtr bindings;
    std::uint64_t epoch;
    mutable StepPtr older; // mutable only so that the destructor can unlink a chain
    std::size_t count;  // steps in this chain
    VarFilter targets;  // the variables of the replacing types of this step and the older ones
    bool grows;         // whether this step or an older one replaces by a larger type
    // No binding older than this step has, with the steps up to it carried out, more levels.
    std::size_t maxDepth;
    ~Step();
  };
  NodePtr root_;
  StepPtr steps_; // newest first
  std::uint64_t epoch_ = 0;
  Subst(NodePtr root, StepPtr steps, std::uint64_t epoch)
      : root_(std::move(root)), steps_(std::move(steps)), epoch_(epoch) {}

  static NodePtr makeNode(std::string name, const VarFilter& nameFilter, TypePtr type,
                          std::uint64_t epoch, NodePtr left, NodePtr right);
  static NodePtr withChildren(const Node& n, NodePtr left, NodePtr right);
  static NodePtr balance(const Node& n, NodePtr left, NodePtr right);
  static NodePtr insertNode(const NodePtr& node, const std::string& name,
                            const VarFilter& nameFilter, const TypePtr& type, std::uint64_t epoch,
                            bool replace);
  static void insertOwned(NodePtr& node, const std::string& name, const VarFilter& nameFilter,
                          const TypePtr& type, std::uint64_t epoch, bool replace);
  static void summarize(Node& n);
  static NodePtr buildNumbered(const std::vector<std::uint64_t>& numbers, std::size_t begin,
                               std::size_t end, const std::string& suffix, const TypePtr& type);
  static const Node* findNode(const NodePtr& root, std::string_view name);
  TypePtr resolve(const Node& n) const;
  class StepIndex;
  NodePtr resolveAll(const NodePtr& node, StepIndex& index) const;
  template <class F>
  static NodePtr mapNode(const NodePtr& node, const VarFilter& relevant, const F& rewrite);

public:
  Subst() = default;
  // From pairs in list order: the first pair of a name is the one kept.
  static Subst fromPairs(const std::vector<std::pair<std::string, TypePtr>>& pairs);
  // The names "v" + n + suffix for every n from first to last (first > 0, a suffix that does not
  // start with a digit), each bound to type, built as one balanced tree at once.
  static Subst numberedNames(std::uint64_t first, std::uint64_t last, const std::string& suffix,
                             const TypePtr& type);

  bool empty() const { return !root_; }
  std::size_t size() const { return root_ ? root_->count : 0; }
  VarFilter keys() const { return root_ ? root_->keys : VarFilter{}; }
  // The variables that the bound types may mention.
  VarFilter values() const {
    VarFilter v = root_ ? root_->values : VarFilter{};
    return steps_ ? v | steps_->targets : v;
  }
  // The number of nodes of all bound types together (saturating), the pending steps carried out.
  std::size_t typeNodes() const;
  // The same without the pending steps carried out: never more than typeNodes(), and equal to
  // it where no step replaces by a larger type.
  std::size_t typeNodesLowerBound() const { return root_ ? root_->typeNodes : 0; }
  // Whether typeNodesLowerBound() is typeNodes() for certain.
  bool typeNodesKnown() const { return !steps_ || !steps_->grows; }
  // The nodes of the largest bound type, the pending steps not carried out.
  std::size_t maxTypeSize() const { return root_ ? root_->maxSize : 0; }
  // No bound type, the pending steps carried out, has more levels than this.
  std::size_t maxTypeDepth() const {
    const std::size_t tree = root_ ? root_->maxDepth : 0;
    return steps_ ? std::max(tree, steps_->maxDepth) : tree;
  }
  // The type bound to name, or nullptr; the second form with the name's filter at hand.
  TypePtr find(std::string_view name) const { return find(name, typeVarFilter(name)); }
  TypePtr find(std::string_view name, const VarFilter& filter) const;
  // name bound to type, shadowing any binding of name. On a value about to be dropped, the
  // nodes of the path that no other substitution shares are updated in place instead of copied.
  Subst insert(const std::string& name, const TypePtr& type) const&;
  Subst insert(const std::string& name, const TypePtr& type) &&;
  // name bound to type unless name is bound already.
  Subst insertIfAbsent(const std::string& name, const TypePtr& type) const&;
  Subst insertIfAbsent(const std::string& name, const TypePtr& type) &&;
  // The variables bound in replacements replaced by their types in every binding, as a pending
  // step; then the bindings of replacements, which that step does not touch.
  Subst replaceThenInsert(const Subst& replacements) const;
  // The same bindings with every pending step carried out.
  Subst resolved() const;
  // Every binding (name, t) whose type may mention a variable of relevant gets the type
  // rewrite(name, t); the others are kept. rewrite returns t for a type it does not change.
  template <class F> Subst mapTypes(const VarFilter& relevant, const F& rewrite) const {
    const Subst flat = resolved();
    return Subst(mapNode(flat.root_, relevant, rewrite), nullptr, epoch_);
  }
  // Calls visit(name, type) for every binding, in order of names.
  template <class F> void forEach(const F& visit) const {
    const Subst flat = resolved();
    forEachNode(flat.root_.get(), visit);
  }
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
Subst::NodePtr Subst::mapNode(const NodePtr& node, const VarFilter& relevant, const F& rewrite) {
  if (!node || !node->values.meets(relevant))
    return node;
  NodePtr left = mapNode(node->left, relevant, rewrite);
  TypePtr type = node->type->vars.meets(relevant) ? rewrite(node->name, node->type) : node->type;
  NodePtr right = mapNode(node->right, relevant, rewrite);
  if (left == node->left && type == node->type && right == node->right)
    return node;
  return makeNode(node->name, node->nameFilter, std::move(type), node->epoch, std::move(left),
                  std::move(right));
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
    VarFilter vars; // the variables of the types of this cell and its tail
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
  // Whether other is this very list (as mapTypes returns a list it does not change).
  bool sameList(const TypeEnv& other) const { return cell_ == other.cell_; }
  std::size_t size() const { return cell_ ? cell_->length : 0; }
  VarFilter vars() const { return cell_ ? cell_->vars : VarFilter{}; }
  const std::string& headName() const { return cell_->name; }
  const TypePtr& headType() const { return cell_->type; }
  TypeEnv tail() const { return TypeEnv(cell_->tail); }
  // The pair in front of this list.
  TypeEnv cons(std::string name, TypePtr type) const;
  // The type of the first pair of name, or nullptr.
  const TypePtr* find(std::string_view name) const;
  // The list without its first n pairs.
  TypeEnv drop(std::size_t n) const;
  // The same names in the same order, every type t replaced by rewrite(t) where t may mention a
  // variable of relevant. rewrite must return its argument for a type it does not change.
  template <class F> TypeEnv mapTypes(const VarFilter& relevant, const F& rewrite) const;
  std::vector<std::pair<std::string, TypePtr>> pairs() const;
};

template <class F> TypeEnv TypeEnv::mapTypes(const VarFilter& relevant, const F& rewrite) const {
  // Rewrite the cells up to the last one that mentions a relevant variable, then rebuild
  // them in front of the shared rest.
  std::vector<std::pair<const Cell*, TypePtr>> prefix;
  std::size_t lastChanged = 0;
  const Cell* c = cell_.get();
  for (; c && c->vars.meets(relevant); c = c->tail.get()) {
    TypePtr t = c->type->vars.meets(relevant) ? rewrite(c->type) : c->type;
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
