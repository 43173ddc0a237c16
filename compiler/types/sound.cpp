// The sound check: binding groups in dependency order, each inferred over one store of type
// nodes whose variables are bound in place (union by rank, an occurs check before every binding
// of a variable to a structure), its types generalised into frozen copies that every later use
// instantiates.
#include "compiler/types/sound.h"

#include "compiler/types/infer.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace zelk {
namespace {

using NodeId = std::int32_t;
constexpr NodeId none = -1;

enum class Kind : std::uint8_t { var, num, fun, con };

// A type node. Variables and numbers are bound in place: a variable to any node, a number to
// another number (Int and Char are one class: a Char bound to an Int reads as Int). A function
// has two children (argument, result), an algebraic type count of them, in args from first.
struct Node {
  Kind kind;
  bool isChar = false;
  std::uint8_t rank = 0;
  bool ground = false; // frozen, without variables or numbers: shared by every instance
  NodeId link = none;
  std::uint32_t name = 0;
  std::uint32_t first = 0, count = 0;
};

// Thrown out of a group's inference at its first failure.
struct GroupFailed {};

class Store {
public:
  std::vector<Node> nodes;
  std::vector<NodeId> args;
  bool occursFailed = false; // the last unification failed only by the occurs check

  NodeId add(Node n) {
    if (nodes.size() >= static_cast<std::size_t>(std::numeric_limits<NodeId>::max()))
      throw GroupFailed{};
    nodes.push_back(n);
    return static_cast<NodeId>(nodes.size() - 1);
  }
  NodeId var() { return add(Node{Kind::var}); }
  NodeId num(bool isChar) {
    Node n{Kind::num};
    n.isChar = isChar;
    return add(n);
  }
  NodeId fun(NodeId argument, NodeId result) {
    Node n{Kind::fun};
    n.first = static_cast<std::uint32_t>(args.size());
    n.count = 2;
    args.push_back(argument);
    args.push_back(result);
    return add(n);
  }
  NodeId con(std::uint32_t name, const std::vector<NodeId>& children) {
    Node n{Kind::con};
    n.name = name;
    n.first = static_cast<std::uint32_t>(args.size());
    n.count = static_cast<std::uint32_t>(children.size());
    args.insert(args.end(), children.begin(), children.end());
    return add(n);
  }
  NodeId child(NodeId n, std::uint32_t k) const { return args[nodes[n].first + k]; }

  NodeId find(NodeId n) const {
    while (nodes[n].link != none)
      n = nodes[n].link;
    return n;
  }

  // Makes a and b equal, or leaves every binding as it was and returns false.
  bool unify(NodeId a, NodeId b) {
    occursFailed = false;
    trail_.clear();
    pending_.clear();
    pending_.emplace_back(a, b);
    while (!pending_.empty()) {
      auto [x, y] = pending_.back();
      pending_.pop_back();
      x = find(x);
      y = find(y);
      if (x == y)
        continue;
      Node &nx = nodes[x], &ny = nodes[y];
      if (nx.kind == Kind::var && ny.kind == Kind::var) {
        link(nx.rank < ny.rank ? x : y, nx.rank < ny.rank ? y : x);
      } else if (nx.kind == Kind::var || ny.kind == Kind::var) {
        const NodeId v = nx.kind == Kind::var ? x : y, t = v == x ? y : x;
        if (occurs(v, t)) {
          occursFailed = true;
          return undo();
        }
        link(v, t);
      } else if (nx.kind != ny.kind) {
        return undo();
      } else if (nx.kind == Kind::num) {
        // The merged class is Int unless both are Char.
        if (nx.isChar != ny.isChar)
          link(nx.isChar ? x : y, nx.isChar ? y : x);
        else
          link(nx.rank < ny.rank ? x : y, nx.rank < ny.rank ? y : x);
      } else {
        if (nx.kind == Kind::con && (nx.name != ny.name || nx.count != ny.count))
          return undo();
        for (std::uint32_t k = 0; k < nx.count; ++k)
          pending_.emplace_back(child(x, k), child(y, k));
      }
    }
    return true;
  }

  // A copy of the type at n with every binding resolved, sharing what n shares; its ground
  // subterms are marked so that instances share them.
  NodeId freeze(NodeId n) {
    nextWalk();
    return freezeNode(n);
  }

  // A copy of the frozen type at n with fresh variables and numbers.
  NodeId instantiate(NodeId n) {
    if (nodes[n].ground)
      return n;
    nextWalk();
    return instantiateNode(n);
  }

  // The number of nodes of the frozen type at n written out as a tree, up to limit + 1.
  std::size_t treeSize(NodeId n, std::size_t limit) {
    nextWalk();
    return treeSizeOf(n, limit);
  }

private:
  std::vector<std::pair<NodeId, NodeId>> pending_;
  std::vector<NodeId> trail_;
  // Per node: the walk that last marked it, and what that walk made of it.
  struct Mark {
    std::uint32_t walk = 0;
    NodeId to = none;
  };
  std::vector<Mark> marks_;
  std::vector<NodeId> walk_;
  std::uint32_t generation_ = 0;

  void link(NodeId from, NodeId to) {
    if (nodes[from].rank == nodes[to].rank && nodes[to].rank < 255)
      ++nodes[to].rank;
    nodes[from].link = to;
    trail_.push_back(from);
  }
  bool undo() {
    for (auto it = trail_.rbegin(); it != trail_.rend(); ++it)
      nodes[*it].link = none;
    trail_.clear();
    return false;
  }

  void nextWalk() {
    if (++generation_ == 0) { // after 2^32 walks the old marks could pass for new ones
      std::fill(marks_.begin(), marks_.end(), Mark{});
      generation_ = 1;
    }
  }

  void mark(NodeId n, NodeId to) {
    if (marks_.size() <= static_cast<std::size_t>(n))
      marks_.resize(nodes.size() + nodes.size() / 2 + 16);
    marks_[n] = Mark{generation_, to};
  }
  bool marked(NodeId n) const {
    return static_cast<std::size_t>(n) < marks_.size() && marks_[n].walk == generation_;
  }

  bool occurs(NodeId v, NodeId t) {
    nextWalk();
    walk_.clear();
    walk_.push_back(t);
    while (!walk_.empty()) {
      const NodeId n = find(walk_.back());
      walk_.pop_back();
      if (n == v)
        return true;
      if (marked(n))
        continue;
      mark(n, none);
      const Node& node = nodes[n];
      if (node.kind == Kind::fun || node.kind == Kind::con)
        for (std::uint32_t k = 0; k < node.count; ++k)
          walk_.push_back(child(n, k));
    }
    return false;
  }

  // A node of kind like n's with room for its children, which the caller fills in.
  NodeId structure(const Node& like) {
    Node copy{like.kind};
    copy.name = like.name;
    copy.count = like.count;
    copy.first = static_cast<std::uint32_t>(args.size());
    args.resize(args.size() + like.count, none);
    return add(copy);
  }

  NodeId freezeNode(NodeId n) {
    n = find(n);
    if (marked(n))
      return marks_[n].to;
    const Node node = nodes[n];
    NodeId out;
    if (node.kind == Kind::var || node.kind == Kind::num) {
      Node copy{node.kind};
      copy.isChar = node.isChar;
      out = add(copy);
    } else {
      out = structure(node);
      bool ground = true;
      for (std::uint32_t k = 0; k < node.count; ++k) {
        const NodeId c = freezeNode(child(n, k));
        args[nodes[out].first + k] = c;
        ground = ground && nodes[c].ground;
      }
      nodes[out].ground = ground;
    }
    mark(n, out);
    return out;
  }

  NodeId instantiateNode(NodeId n) {
    const Node node = nodes[n];
    if (node.ground)
      return n;
    if (marked(n))
      return marks_[n].to;
    NodeId out;
    if (node.kind == Kind::var) {
      out = var();
    } else if (node.kind == Kind::num) {
      out = num(node.isChar);
    } else {
      out = structure(node);
      for (std::uint32_t k = 0; k < node.count; ++k) {
        const NodeId c = instantiateNode(child(n, k));
        args[nodes[out].first + k] = c;
      }
    }
    mark(n, out);
    return out;
  }

  std::size_t treeSizeOf(NodeId n, std::size_t limit) {
    if (marked(n))
      return static_cast<std::size_t>(marks_[n].to);
    std::size_t size = 1;
    for (std::uint32_t k = 0; k < nodes[n].count && size <= limit; ++k)
      size += treeSizeOf(child(n, k), limit);
    size = std::min(size, limit + 1);
    mark(n, static_cast<NodeId>(std::min<std::size_t>(size, std::numeric_limits<NodeId>::max())));
    return size;
  }
};

// Where a name of a function body points to: a local, a function, a C function or the
// program's arguments. The code generator resolves names in the same order.
struct Resolver {
  std::unordered_map<std::string_view, std::size_t> functions; // first definition
  std::unordered_map<std::string_view, std::size_t> cfunctions;
};

Resolver resolverOf(const Program& program) {
  Resolver r;
  for (std::size_t k = 0; k < program.functions.size(); ++k)
    r.functions.emplace(program.functions[k].name, k);
  for (std::size_t k = 0; k < program.cfunctions.size(); ++k)
    r.cfunctions.emplace(program.cfunctions[k].name, k);
  return r;
}

using Locals = std::vector<std::string_view>;

bool isLocal(const Locals& locals, std::string_view name) {
  return std::find(locals.rbegin(), locals.rend(), name) != locals.rend();
}

// The functions a body refers to, each once, in the order of their first reference, and the
// number of nodes of the body.
struct References {
  std::vector<std::size_t> functions;
  std::size_t nodes = 0;
};

void collectReferences(const Expr& body, const Resolver& r, Locals& locals, References& out,
                       std::vector<char>& seen) {
  walkExpr(
      body,
      [&](const Expr& e, const ExprPlace&) {
        ++out.nodes;
        const auto* v = std::get_if<VarExpr>(&e.node);
        if (!v || isLocal(locals, v->name) || v->name == "getProgArgs")
          return;
        auto it = r.functions.find(v->name);
        if (it != r.functions.end() && !seen[it->second]) {
          seen[it->second] = 1;
          out.functions.push_back(it->second);
        }
      },
      [&](const CaseAlt& alt) {
        locals.insert(locals.end(), alt.variables.begin(), alt.variables.end());
      },
      [&](const CaseAlt& alt) { locals.resize(locals.size() - alt.variables.size()); });
}

std::vector<References> referencesOf(const Program& program, const Resolver& r) {
  std::vector<References> refs(program.functions.size());
  std::vector<char> seen(program.functions.size(), 0);
  for (std::size_t k = 0; k < program.functions.size(); ++k) {
    const FunDef& f = program.functions[k];
    Locals locals(f.parameters.begin(), f.parameters.end());
    collectReferences(*f.body, r, locals, refs[k], seen);
    for (std::size_t used : refs[k].functions)
      seen[used] = 0;
  }
  return refs;
}

// Tarjan's algorithm without recursion: the components come out after every component they
// reach, which is the order in which they are inferred.
std::vector<std::vector<std::size_t>> components(const std::vector<References>& refs) {
  const std::size_t n = refs.size();
  constexpr std::size_t unvisited = std::numeric_limits<std::size_t>::max();
  std::vector<std::size_t> index(n, unvisited), low(n, 0);
  std::vector<char> onStack(n, 0);
  std::vector<std::size_t> stack;
  std::vector<std::pair<std::size_t, std::size_t>> calls; // (node, next edge)
  std::vector<std::vector<std::size_t>> out;
  std::size_t counter = 0;
  for (std::size_t root = 0; root < n; ++root) {
    if (index[root] != unvisited)
      continue;
    calls.emplace_back(root, 0);
    index[root] = low[root] = counter++;
    stack.push_back(root);
    onStack[root] = 1;
    while (!calls.empty()) {
      auto& [v, edge] = calls.back();
      if (edge < refs[v].functions.size()) {
        const std::size_t w = refs[v].functions[edge++];
        if (index[w] == unvisited) {
          index[w] = low[w] = counter++;
          stack.push_back(w);
          onStack[w] = 1;
          calls.emplace_back(w, 0);
        } else if (onStack[w]) {
          low[v] = std::min(low[v], index[w]);
        }
        continue;
      }
      const std::size_t done = v;
      calls.pop_back();
      if (!calls.empty())
        low[calls.back().first] = std::min(low[calls.back().first], low[done]);
      if (low[done] == index[done]) {
        std::vector<std::size_t> group;
        std::size_t w;
        do {
          w = stack.back();
          stack.pop_back();
          onStack[w] = 0;
          group.push_back(w);
        } while (w != done);
        std::sort(group.begin(), group.end());
        out.push_back(std::move(group));
      }
    }
  }
  return out;
}

constexpr std::string_view listName = "List";

class Checker {
public:
  Checker(const Program& program)
      : program_(program), resolver_(resolverOf(program)), refs_(referencesOf(program, resolver_)),
        schemes_(program.functions.size(), none), mono_(program.functions.size(), none) {
    std::size_t programNodes = 0;
    for (const References& r : refs_)
      programNodes += r.nodes;
    // The bound of the compiler's inference on a type's size, from the same count of nodes.
    maxTreeSize_ = TypeLimits{}.maxNodes + 4 * programNodes;
    // A literal's element takes about five nodes; most expressions fewer.
    store_.nodes.reserve(std::min<std::size_t>(6 * programNodes + 1024, std::size_t{1} << 26));
    store_.args.reserve(std::min<std::size_t>(6 * programNodes + 1024, std::size_t{1} << 26));
    maxStoreNodes_ = (std::size_t{8} << 20) + 64 * programNodes;
    intName_ = intern("Int");
    boolName_ = intern("Bool");
    listName_ = intern(std::string(listName));
    for (const DataTypeDef& d : program.dataTypes)
      for (const DataTypeAlt& alt : d.alternatives)
        if (!constructors_.count(alt.name))
          constructors_.emplace(alt.name, templateOf(d, alt));
  }

  SoundTypes run() {
    SoundTypes result;
    result.types.assign(program_.functions.size(), nullptr);
    checkDataTypes(result.failures);
    for (const std::vector<std::size_t>& group : components(refs_)) {
      const std::size_t mark = store_.nodes.size(), argsMark = store_.args.size();
      std::optional<SoundFailure> failed = inferGroup(group);
      if (failed) {
        failed->later = laterDefinition(group, *failed);
        result.failures.push_back(std::move(*failed));
        // The group's uses stay unconstrained, so that one fault is reported once.
        store_.nodes.resize(mark);
        store_.args.resize(argsMark);
        continue;
      }
      for (std::size_t k : group)
        result.types[k] = toType(schemes_[k], true);
    }
    std::stable_sort(result.failures.begin(), result.failures.end(),
                     [](const SoundFailure& a, const SoundFailure& b) {
                       return a.span.begin < b.span.begin;
                     });
    return result;
  }

private:
  const Program& program_;
  Resolver resolver_;
  std::vector<References> refs_;
  std::vector<NodeId> schemes_; // frozen types of the finished groups
  std::vector<NodeId> mono_;    // the types of the group being inferred
  // Each constructor's type, frozen: its fields and then its result, as a function type.
  struct Template {
    NodeId type;
    std::size_t fields;
    bool recursive; // its last field's type is its result's (Cons a (List a))
  };
  std::unordered_map<std::string_view, Template> constructors_;
  Store store_;
  std::vector<std::string> names_;
  std::unordered_map<std::string, std::uint32_t> nameIds_;
  std::uint32_t intName_ = 0, boolName_ = 0, listName_ = 0;
  std::size_t maxTreeSize_ = 0, maxStoreNodes_ = 0;

  // The failure of the group being inferred, kept when it is thrown.
  SoundFailure failure_;
  const FunDef* current_ = nullptr;

  std::uint32_t intern(const std::string& name) {
    auto [it, isNew] = nameIds_.emplace(name, static_cast<std::uint32_t>(names_.size()));
    if (isNew)
      names_.push_back(name);
    return it->second;
  }

  // Data types: every variable of a field is a parameter of its type.
  void checkDataTypes(std::vector<SoundFailure>& failures) {
    for (const DataTypeDef& d : program_.dataTypes) {
      std::optional<SoundFailure> found;
      for (const DataTypeAlt& alt : d.alternatives)
        for (const TypeExprPtr& t : alt.fieldTypes)
          if (!found)
            found = unboundVariable(*t, d);
      if (found)
        failures.push_back(std::move(*found));
    }
  }
  std::optional<SoundFailure> unboundVariable(const TypeExpr& t, const DataTypeDef& d) {
    if (const auto* v = std::get_if<TypeVarName>(&t.node)) {
      if (std::find(d.parameters.begin(), d.parameters.end(), v->name) != d.parameters.end())
        return std::nullopt;
      SoundFailure f;
      f.span = t.span;
      f.role = SoundRole::unboundTypeVar;
      f.name = v->name;
      f.function = d.name;
      return f;
    }
    if (const auto* a = std::get_if<TypeApplication>(&t.node)) {
      for (const TypeExprPtr& x : a->arguments)
        if (auto f = unboundVariable(*x, d))
          return f;
      return std::nullopt;
    }
    const auto& arrow = std::get<TypeArrow>(t.node);
    if (auto f = unboundVariable(*arrow.argument, d))
      return f;
    return unboundVariable(*arrow.result, d);
  }

  [[noreturn]] void fail(Span span, SoundRole role, std::string name, NodeId actual,
                         NodeId expected) {
    failure_ = SoundFailure{};
    failure_.span = span;
    failure_.role = role;
    failure_.function = current_ ? current_->name : std::string();
    failure_.name = std::move(name);
    failure_.selfContaining = actual != none && expected != none && store_.occursFailed;
    std::unordered_map<NodeId, TypePtr> shown;
    if (actual != none)
      failure_.actual = toType(actual, false, &shown);
    if (expected != none)
      failure_.expected = toType(expected, false, &shown);
    throw GroupFailed{};
  }

  void guardSize(Span span) {
    if (store_.nodes.size() > maxStoreNodes_)
      fail(span, SoundRole::tooLarge, current_ ? current_->name : "", none, none);
  }

  std::optional<SoundFailure> inferGroup(const std::vector<std::size_t>& group) {
    try {
      for (std::size_t k : group) {
        const FunDef& f = program_.functions[k];
        NodeId t = store_.var();
        for (std::size_t p = f.parameters.size(); p-- > 0;)
          t = store_.fun(store_.var(), t);
        mono_[k] = t;
      }
      for (std::size_t k : group)
        inferFunction(program_.functions[k], mono_[k]);
      for (std::size_t k : group) {
        const NodeId frozen = store_.freeze(mono_[k]);
        if (store_.treeSize(frozen, maxTreeSize_) > maxTreeSize_) {
          current_ = &program_.functions[k];
          fail(program_.functions[k].nameSpan, SoundRole::tooLarge, program_.functions[k].name,
               none, none);
        }
        schemes_[k] = frozen;
      }
      for (std::size_t k : group)
        mono_[k] = none;
      return std::nullopt;
    } catch (const GroupFailed&) {
      for (std::size_t k : group) {
        mono_[k] = none;
        schemes_[k] = none;
      }
      return failure_;
    }
  }

  void inferFunction(const FunDef& f, NodeId type) {
    current_ = &f;
    Locals names;
    std::vector<NodeId> types;
    NodeId result = type;
    std::vector<NodeId> parameters;
    for (std::size_t p = 0; p < f.parameters.size(); ++p) {
      result = store_.find(result);
      parameters.push_back(store_.child(result, 0));
      result = store_.child(result, 1);
    }
    // The first parameter of a name is the one found.
    for (std::size_t p = f.parameters.size(); p-- > 0;) {
      names.push_back(f.parameters[p]);
      types.push_back(parameters[p]);
    }
    const NodeId body = infer(*f.body, names, types);
    if (!store_.unify(result, body))
      fail(f.body->span, SoundRole::body, f.name, body, result);
  }

  NodeId lookupLocal(const Locals& names, const std::vector<NodeId>& types,
                     std::string_view name) const {
    for (std::size_t k = names.size(); k-- > 0;)
      if (names[k] == name)
        return types[k];
    return none;
  }

  NodeId cType(const std::string& name) {
    if (name == "int")
      return store_.num(false);
    if (name == "string")
      return store_.con(listName_, {store_.num(true)});
    return store_.con(intern(deferredCTypeMark + name), {});
  }

  NodeId variable(const std::string& name, Span span, const Locals& names,
                  const std::vector<NodeId>& types) {
    if (NodeId local = lookupLocal(names, types, name); local != none)
      return local;
    if (name == "getProgArgs")
      return store_.con(listName_, {store_.con(listName_, {store_.num(false)})});
    if (auto it = resolver_.functions.find(name); it != resolver_.functions.end()) {
      const std::size_t k = it->second;
      if (mono_[k] != none)
        return mono_[k];
      if (schemes_[k] != none)
        return store_.instantiate(schemes_[k]);
      return store_.var(); // its group failed
    }
    if (auto it = resolver_.cfunctions.find(name); it != resolver_.cfunctions.end()) {
      const CFunDef& c = program_.cfunctions[it->second];
      NodeId t = cType(c.resultType);
      for (std::size_t p = c.parameterTypes.size(); p-- > 0;)
        t = store_.fun(cType(c.parameterTypes[p]), t);
      return t;
    }
    fail(span, SoundRole::undefinedName, name, none, none);
  }

  // Whether two types of a data definition are the same (its parameters are its variables).
  bool sameType(NodeId x, NodeId y) const {
    x = store_.find(x);
    y = store_.find(y);
    if (x == y)
      return true;
    const Node &a = store_.nodes[x], &b = store_.nodes[y];
    if (a.kind != b.kind || a.kind == Kind::var || a.name != b.name || a.count != b.count ||
        a.isChar != b.isChar)
      return false;
    for (std::uint32_t k = 0; k < a.count; ++k)
      if (!sameType(store_.child(x, k), store_.child(y, k)))
        return false;
    return true;
  }

  Template templateOf(const DataTypeDef& d, const DataTypeAlt& alt) {
    std::vector<std::pair<std::string_view, NodeId>> parameters;
    std::vector<NodeId> arguments;
    for (const std::string& q : d.parameters) {
      // A repeated parameter name means its first place.
      NodeId v = none;
      for (const auto& [n, t] : parameters)
        if (n == q)
          v = t;
      if (v == none)
        v = store_.var();
      parameters.emplace_back(q, v);
      arguments.push_back(v);
    }
    std::vector<NodeId> fields;
    for (const TypeExprPtr& field : alt.fieldTypes)
      fields.push_back(fieldType(*field, parameters));
    const NodeId result = store_.con(intern(d.name), arguments);
    NodeId type = result;
    for (std::size_t k = fields.size(); k-- > 0;)
      type = store_.fun(fields[k], type);
    const bool recursive = !fields.empty() && sameType(fields.back(), result);
    return Template{store_.freeze(type), fields.size(), recursive};
  }

  bool recursiveConstructor(const std::string& name) const {
    auto it = constructors_.find(name);
    return it != constructors_.end() && it->second.recursive;
  }

  // A constructor's type at one use, with fresh parameters: a function type from its fields to
  // its result, and the number of fields.
  std::pair<NodeId, std::size_t> constructor(const std::string& name, Span span) {
    auto it = constructors_.find(name);
    if (it == constructors_.end())
      fail(span, SoundRole::undefinedName, name, none, none);
    return {store_.instantiate(it->second.type), it->second.fields};
  }
  NodeId fieldType(const TypeExpr& t,
                   std::vector<std::pair<std::string_view, NodeId>>& parameters) {
    if (const auto* v = std::get_if<TypeVarName>(&t.node)) {
      for (const auto& [n, type] : parameters)
        if (n == v->name)
          return type;
      // Not a parameter (reported with the data type): unconstrained here.
      const NodeId fresh = store_.var();
      parameters.emplace_back(v->name, fresh);
      return fresh;
    }
    if (const auto* a = std::get_if<TypeApplication>(&t.node)) {
      if (a->arguments.empty() && (a->name == "Int" || a->name == "Char"))
        return store_.num(a->name == "Char");
      std::vector<NodeId> arguments;
      for (const TypeExprPtr& x : a->arguments)
        arguments.push_back(fieldType(*x, parameters));
      return store_.con(intern(a->name), arguments);
    }
    const auto& arrow = std::get<TypeArrow>(t.node);
    const NodeId argument = fieldType(*arrow.argument, parameters);
    return store_.fun(argument, fieldType(*arrow.result, parameters));
  }

  static std::string headName(const Expr& e) {
    const Expr* f = &e;
    while (const auto* app = std::get_if<AppExpr>(&f->node))
      f = app->function.get();
    if (const auto* v = std::get_if<VarExpr>(&f->node))
      return v->name;
    return "";
  }

  // An expression being inferred (see infer).
  struct Frame {
    const Expr* e = nullptr;
    int step = 0;
    NodeId first = none, result = none, field = none, type = none;
    std::size_t k = 0, c = 0;
    // A chain of constructor calls: the calls, and the instances of the one at hand and of
    // the next.
    std::vector<const Expr*> chain;
    std::pair<NodeId, std::size_t> current{none, 0}, next{none, 0};
  };

  // The type of an expression. The expressions that nest are inferred on a stack of frames of
  // their own instead of the native one, so that the depth of an expression is bounded by
  // memory alone: each frame is an application, an operator, a case or a chain of constructor
  // calls, whose steps stop where a subexpression is inferred and resume with its type.
  NodeId infer(const Expr& root, Locals& names, std::vector<NodeId>& types) {
    std::vector<Frame> frames;
    NodeId value = none; // the type of the expression inferred last
    // Infers e at once if nothing nests in it, or begins its frame.
    auto begin = [&](const Expr& e) {
      guardSize(e.span);
      if (const auto* v = std::get_if<VarExpr>(&e.node))
        value = variable(v->name, e.span, names, types);
      else if (std::holds_alternative<NumExpr>(e.node))
        value = store_.num(false);
      else if (std::holds_alternative<CharExpr>(e.node))
        value = store_.num(true);
      else
        frames.emplace_back().e = &e;
    };
    begin(root);
    while (!frames.empty()) {
      Frame& f = frames.back();
      const Expr& e = *f.e;
      if (const auto* app = std::get_if<AppExpr>(&e.node)) {
        if (f.step == 0) {
          f.step = 1;
          begin(*app->function);
          continue;
        }
        if (f.step == 1) {
          f.first = value;
          f.step = 2;
          begin(*app->argument);
          continue;
        }
        const NodeId argument = value;
        NodeId g = store_.find(f.first);
        if (store_.nodes[g].kind == Kind::var) {
          const NodeId result = store_.var();
          store_.unify(g, store_.fun(store_.var(), result));
          g = store_.find(g);
        }
        if (store_.nodes[g].kind != Kind::fun)
          fail(app->function->span, SoundRole::notAFunction, headName(*app->function), g, none);
        const NodeId parameter = store_.child(g, 0);
        if (!store_.unify(parameter, argument))
          fail(app->argument->span, SoundRole::argument, headName(*app->function), argument,
               parameter);
        value = store_.child(g, 1);
        frames.pop_back();
      } else if (const auto* op = std::get_if<OpExpr>(&e.node)) {
        // A number stays what it is (a Char operand keeps its list a string); anything else
        // must be one.
        const Expr* operands[] = {op->left.get(), op->right.get()};
        if (f.step > 0) {
          const Expr* operand = operands[f.step - 1];
          const NodeId t = value;
          if (store_.nodes[store_.find(t)].kind != Kind::num && !store_.unify(t, store_.num(false)))
            fail(operand->span, SoundRole::operand, op->op, t, none);
        }
        if (f.step < 2) {
          begin(*operands[f.step++]);
          continue;
        }
        static constexpr std::string_view arithmetic[] = {"+", "-", "*", "/"};
        static constexpr std::string_view comparison[] = {"<", ">", "<=", ">=", "="};
        if (std::find(std::begin(arithmetic), std::end(arithmetic), op->op) != std::end(arithmetic))
          value = store_.num(false);
        else if (std::find(std::begin(comparison), std::end(comparison), op->op) !=
                 std::end(comparison))
          value = store_.con(boolName_, {});
        else
          fail(e.span, SoundRole::undefinedName, op->op, none, none);
        frames.pop_back();
      } else if (std::holds_alternative<ConstructorCall>(e.node)) {
        if (stepChain(f, names, types, value)) {
          value = f.result;
          frames.pop_back();
        } else {
          begin(*std::get<ConstructorCall>(f.chain[f.c]->node).arguments[f.k]);
        }
      } else {
        const auto& c = std::get<CaseExpr>(e.node);
        if (f.step == 0) {
          f.step = 1;
          begin(*c.scrutinee);
          continue;
        }
        if (f.step == 1) {
          f.first = value; // the scrutinee's
          f.result = store_.var();
          f.step = 2;
        } else {
          const CaseAlt& alt = c.alternatives[f.k++];
          const NodeId body = value;
          names.resize(names.size() - alt.variables.size());
          types.resize(types.size() - alt.variables.size());
          if (!store_.unify(f.result, body))
            fail(alt.body->span, SoundRole::alternative, "", body, f.result);
        }
        if (f.k == c.alternatives.size()) {
          value = f.result;
          frames.pop_back();
          continue;
        }
        const CaseAlt& alt = c.alternatives[f.k];
        auto [type, count] = constructor(alt.constructor, alt.constructorSpan);
        if (count != alt.variables.size())
          fail(alt.constructorSpan, SoundRole::patternCount, alt.constructor, none, none);
        std::vector<NodeId> fields;
        for (std::size_t k = 0; k < count; ++k) {
          fields.push_back(store_.child(type, 0));
          type = store_.child(type, 1);
        }
        if (!store_.unify(type, f.first))
          fail(c.scrutinee->span, SoundRole::scrutinee, alt.constructor, f.first, type);
        for (std::size_t k = alt.variables.size(); k-- > 0;) {
          names.push_back(alt.variables[k]);
          types.push_back(fields[k]);
        }
        begin(*alt.body);
      }
    }
    return value;
  }

  // A constructor call and the calls nested in its last argument (a literal nests one per
  // element), from the innermost out, in a loop: true once its type is f.result, false when
  // the argument f.k of the call f.c is to be inferred (its type is then argument, the next
  // time).
  bool stepChain(Frame& f, Locals&, std::vector<NodeId>&, NodeId argument) {
    auto resultOf = [&](std::pair<NodeId, std::size_t> instance) {
      for (std::size_t k = 0; k < instance.second; ++k)
        instance.first = store_.child(instance.first, 1);
      return instance.first;
    };
    if (f.step == 0) {
      f.chain.push_back(f.e);
      for (;;) {
        const auto& call = std::get<ConstructorCall>(f.chain.back()->node);
        if (call.arguments.empty() ||
            !std::holds_alternative<ConstructorCall>(call.arguments.back()->node))
          break;
        f.chain.push_back(call.arguments.back().get());
      }
      // Left to right, as the nesting reads: a call's last argument is the next call, whose
      // instance is made when that field is reached. Calls of one constructor whose last field
      // has its result's type, each the last argument of the one before, all have one type:
      // they share one instance.
      f.current = constructor(std::get<ConstructorCall>(f.e->node).name, f.e->span);
      f.result = resultOf(f.current);
      f.c = 0;
      f.step = 1;
    } else if (f.step == 2) {
      afterField(f, argument);
    }
    for (;;) {
      if (f.step == 1) { // the call f.c begins
        if (f.c == f.chain.size())
          return true;
        const Expr& at = *f.chain[f.c];
        guardSize(at.span);
        const auto& call = std::get<ConstructorCall>(at.node);
        if (f.current.second != call.arguments.size())
          fail(at.span, SoundRole::fieldCount, call.name, none, none);
        f.type = f.current.first;
        f.next = {none, 0};
        f.k = 0;
        f.step = 3;
      }
      const auto& call = std::get<ConstructorCall>(f.chain[f.c]->node);
      if (f.k == call.arguments.size()) {
        f.current = f.next;
        ++f.c;
        f.step = 1;
        continue;
      }
      f.field = store_.child(f.type, 0);
      f.type = store_.child(f.type, 1);
      if (f.k + 1 == call.arguments.size() && f.c + 1 < f.chain.size()) {
        const std::string& inner = std::get<ConstructorCall>(f.chain[f.c + 1]->node).name;
        f.next = inner == call.name && recursiveConstructor(inner)
                     ? f.current
                     : constructor(inner, f.chain[f.c + 1]->span);
        afterField(f, resultOf(f.next));
        continue;
      }
      f.step = 2;
      return false;
    }
  }
  // The argument f.k of the call f.c, of type t, against its field.
  void afterField(Frame& f, NodeId t) {
    const auto& call = std::get<ConstructorCall>(f.chain[f.c]->node);
    if (!store_.unify(f.field, t))
      fail(call.arguments[f.k]->span, SoundRole::field, call.name, t, f.field);
    ++f.k;
    f.step = 3;
  }

  // The type at n as a term: a frozen one with its variables named a, b, ... in the order they
  // first appear, a live one with variables named by node (shown consistently across one
  // message through `shown`).
  TypePtr toType(NodeId n, bool frozen, std::unordered_map<NodeId, TypePtr>* shown = nullptr) {
    std::unordered_map<NodeId, TypePtr> local;
    std::unordered_map<NodeId, TypePtr>& memo = shown ? *shown : local;
    std::size_t variables = 0;
    for (const auto& [id, t] : memo)
      variables += std::holds_alternative<TypeVar>(t->node) ? 1 : 0;
    return term(n, frozen, memo, variables);
  }
  TypePtr term(NodeId n, bool frozen, std::unordered_map<NodeId, TypePtr>& memo,
               std::size_t& variables) {
    if (!frozen)
      n = store_.find(n);
    if (auto it = memo.find(n); it != memo.end())
      return it->second;
    const Node node = store_.nodes[n];
    TypePtr out;
    switch (node.kind) {
    case Kind::var: {
      const std::size_t k = variables++;
      std::string name(1, static_cast<char>('a' + k % 26));
      if (k >= 26)
        name += std::to_string(k / 26);
      out = makeTypeVar(frozen ? name : "t" + std::to_string(n));
      break;
    }
    case Kind::num:
      out = makeAlgType(node.isChar ? "Char" : "Int");
      break;
    case Kind::fun: {
      TypePtr argument = term(store_.child(n, 0), frozen, memo, variables);
      out = makeFunType(std::move(argument), term(store_.child(n, 1), frozen, memo, variables));
      break;
    }
    case Kind::con: {
      std::vector<TypePtr> arguments;
      for (std::uint32_t k = 0; k < node.count; ++k)
        arguments.push_back(term(store_.child(n, k), frozen, memo, variables));
      out = makeAlgType(names_[node.name], std::move(arguments));
      break;
    }
    }
    memo.emplace(n, out);
    return out;
  }

  // The nearest use, from the group of the failure through the functions it uses, of a
  // function defined after its user.
  std::optional<SoundFailure::Later> laterDefinition(const std::vector<std::size_t>& group,
                                                     const SoundFailure& failure) const {
    std::vector<std::size_t> queue;
    std::vector<char> seen(program_.functions.size(), 0);
    // The function holding the failure first.
    for (std::size_t k : group)
      if (program_.functions[k].name == failure.function && !seen[k]) {
        seen[k] = 1;
        queue.push_back(k);
      }
    for (std::size_t k : group)
      if (!seen[k]) {
        seen[k] = 1;
        queue.push_back(k);
      }
    for (std::size_t at = 0; at < queue.size(); ++at) {
      const std::size_t user = queue[at];
      for (std::size_t used : refs_[user].functions)
        if (used > user)
          return SoundFailure::Later{program_.functions[used].name, program_.functions[user].name,
                                     program_.functions[used].nameSpan};
      for (std::size_t used : refs_[user].functions)
        if (!seen[used]) {
          seen[used] = 1;
          queue.push_back(used);
        }
    }
    return std::nullopt;
  }
};

} // namespace

std::vector<std::vector<std::size_t>> bindingGroups(const Program& program) {
  return components(referencesOf(program, resolverOf(program)));
}

SoundTypes checkSoundTypes(const Program& program) {
  return Checker(program).run();
}

} // namespace zelk
