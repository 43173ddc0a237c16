// A union-find inference that mirrors the compiler's (earlier functions are polymorphic, a
// function and the later ones monomorphic, Int and Char one type) and notes every binding that
// the occurs check refuses, without making it.
#include "compiler/diagnose/occurs.h"

#include <optional>
#include <unordered_map>
#include <unordered_set>

namespace zelk {
namespace {

using Term = std::uint32_t;

// A grow-only arena of type terms addressed by index. A Term stays valid as long as the arena
// does, but a reference to a Node lasts only until fresh or con appends, because the vector may
// move.
class Terms {
  struct Node {
    bool isVar = true;
    Term parent = 0;  // a variable bound to another term points at it; unbound: itself
    std::string name; // of a type constructor ("->" for functions)
    std::vector<Term> args;
    // Equals epoch_ when the current occurs walk has already expanded this node.
    std::uint32_t mark = 0;
  };
  std::vector<Node> nodes_{Node{}}; // term 0 stands for no term
  // Raising this makes every earlier mark stale at once, so no walk has to clear them.
  std::uint32_t epoch_ = 0;

public:
  Term fresh() {
    // An unbound variable is its own parent, which is how find recognises the end of a chain.
    const Term t = static_cast<Term>(nodes_.size());
    nodes_.push_back(Node{true, t, {}, {}, 0});
    return t;
  }
  Term con(std::string name, std::vector<Term> args = {}) {
    const Term t = static_cast<Term>(nodes_.size());
    nodes_.push_back(Node{false, t, std::move(name), std::move(args), 0});
    return t;
  }
  Term fun(Term a, Term b) { return con("->", {a, b}); }
  // Follows bindings to the representative: an unbound variable or a constructor. Chains are
  // shortened on the way: with 5 bound to 6 and 6 to 7, a find of 5 leaves 5 pointing straight at
  // 7.
  Term find(Term t) {
    while (nodes_[t].isVar && nodes_[t].parent != t) {
      const Term up = nodes_[t].parent;
      if (nodes_[up].isVar && nodes_[up].parent != up)
        nodes_[t].parent = nodes_[up].parent;
      t = up;
    }
    return t;
  }
  bool isVar(Term t) { return nodes_[find(t)].isVar; }
  const Node& node(Term t) { return nodes_[find(t)]; }

  // Whether the variable v occurs in t (each node visited once).
  bool occurs(Term v, Term t) {
    ++epoch_;
    std::vector<Term> pending{t};
    while (!pending.empty()) {
      const Term u = find(pending.back());
      pending.pop_back();
      if (u == v)
        return true;
      Node& n = nodes_[u];
      // Arguments may be shared between terms. Without the mark, a term that uses its child twice
      // at each of n levels would be walked about 2^n times.
      if (n.mark == epoch_)
        continue;
      n.mark = epoch_;
      for (Term a : n.args)
        pending.push_back(a);
    }
    return false;
  }

  // Unifies a and b; a binding that would make a type contain itself is not made and reported
  // through selfContaining (once per call).
  void unify(Term a, Term b, bool& selfContaining) {
    std::vector<std::pair<Term, Term>> pending{{a, b}};
    std::size_t steps = 0;
    // Equal constructor terms are compared but not merged, so shared parts can come up again and
    // again. The step limit bounds that work; pairs still pending when it is reached are left as
    // they are.
    while (!pending.empty() && ++steps < 1000000) {
      auto [x, y] = pending.back();
      pending.pop_back();
      x = find(x);
      y = find(y);
      if (x == y)
        continue;
      // Puts a variable, if there is one, in x, so that the one branch below handles both
      // directions.
      if (!nodes_[x].isVar && nodes_[y].isVar)
        std::swap(x, y);
      if (nodes_[x].isVar) {
        // With x = a and y = a -> b, binding would make a infinite. Leaving it unbound keeps all
        // terms finite, which the recursion in instantiate needs in order to end.
        if (occurs(x, y))
          selfContaining = true;
        else
          nodes_[x].parent = y;
        continue;
      }
      // These references hold because nothing in this loop appends a node.
      const Node& nx = nodes_[x];
      const Node& ny = nodes_[y];
      auto numeric = [](const std::string& name) { return name == "Int" || name == "Char"; };
      const bool same = nx.name == ny.name || (numeric(nx.name) && numeric(ny.name));
      // The arguments of mismatched constructors are left untouched: List a against Int does not
      // bind a.
      if (!same || nx.args.size() != ny.args.size())
        continue; // a type error
      for (std::size_t k = 0; k < nx.args.size(); ++k)
        pending.push_back({nx.args[k], ny.args[k]});
    }
  }

  // The readable text of t: variables a, b, ... in the order names gives them out, at most
  // about 200 characters. context: 0 anywhere, 1 an arrow's argument, 2 a constructor's.
  void print(Term t, std::unordered_map<Term, std::string>& names, std::string& out,
             int context = 0, int depth = 0) {
    // The length is checked on entry to each term, so the text can run somewhat past 200
    // characters before it is cut. The depth limit also bounds the recursion.
    if (out.size() > 200 || depth > 40) {
      if (out.size() < 3 || out.compare(out.size() - 3, 3, "...") != 0)
        out += "...";
      return;
    }
    t = find(t);
    const Node& n = nodes_[t];
    if (n.isVar) {
      auto it = names.find(t);
      if (it == names.end()) {
        // The name depends on how many were given out before: 0 gives a, 25 gives z, 26 gives a1
        // and 52 gives a2. Passing the same map again keeps a variable's name from one text to the
        // next.
        const std::size_t k = names.size();
        std::string name(1, static_cast<char>('a' + k % 26));
        if (k >= 26)
          name += std::to_string(k / 26);
        it = names.emplace(t, name).first;
      }
      out += it->second;
      return;
    }
    const std::string name = n.name;
    const std::vector<Term> args = n.args;
    if (name == "->") {
      // Arrows group to the right, so only an arrow on the left of another or inside a constructor
      // needs parentheses: (a -> b) -> c and List (a -> b), but a -> b -> c.
      if (context > 0)
        out += '(';
      print(args[0], names, out, 1, depth + 1);
      out += " -> ";
      print(args[1], names, out, 0, depth + 1);
      if (context > 0)
        out += ')';
      return;
    }
    // A constructor with arguments needs parentheses only inside another one: List (List Char),
    // but List Char -> Int.
    const bool parens = context == 2 && !args.empty();
    if (parens)
      out += '(';
    out += name;
    for (Term a : args) {
      out += ' ';
      print(a, names, out, 2, depth + 1);
    }
    if (parens)
      out += ')';
  }

  // A copy of t with fresh variables.
  Term instantiate(Term t, std::unordered_map<Term, Term>& copies) {
    t = find(t);
    // Each representative is copied once, so a -> a becomes b -> b and not b -> c, and shared
    // parts stay shared in the copy.
    if (auto it = copies.find(t); it != copies.end())
      return it->second;
    if (nodes_[t].isVar)
      return copies[t] = fresh();
    // Copied out of the node, since the recursive calls append to nodes_ and could invalidate a
    // reference into it.
    const std::string name = nodes_[t].name;
    const std::vector<Term> args = nodes_[t].args;
    std::vector<Term> copied;
    copied.reserve(args.size());
    for (Term a : args)
      copied.push_back(instantiate(a, copies));
    return copies[t] = con(name, std::move(copied));
  }
};

// Both pointers lead into the Program, which must outlive this entry.
struct ConstructorInfo {
  const DataTypeDef* data;
  const DataTypeAlt* alt;
};

// Infers the functions in source order, with one Terms arena for the whole program. Each refused
// binding can become a warning, and the types of probed expressions are kept for later questions.
// The source and the program are held by reference and must outlive it. run moves the warnings out
// and adds to the tables, so it is to be called once, after the probes are set.
class Inference {
public:
  Inference(std::string_view source, const Program& program) : source_(source), program_(program) {}

  std::vector<Diagnostic> run() {
    for (const DataTypeDef& d : program_.dataTypes)
      for (const DataTypeAlt& alt : d.alternatives)
        constructors_.emplace(alt.name, ConstructorInfo{&d, &alt});
    for (const CFunDef& c : program_.cfunctions) {
      // Built from the right: parameters string and int with result int give List Char -> Int ->
      // Int. Without parameters the type is just the result.
      Term t = cType(c.resultType);
      for (auto p = c.parameterTypes.rbegin(); p != c.parameterTypes.rend(); ++p)
        t = terms_.fun(cType(*p), t);
      // Marked polymorphic so that the fresh variables standing for other C types are copied at
      // each use and one call does not constrain the next.
      globals_.emplace(c.name, Global{t, true});
    }
    globals_.emplace("getProgArgs",
                     Global{terms_.con("List", {terms_.con("List", {terms_.con("Char")})}), true});
    // Every function gets its variable before any body is inferred, so a body can refer to
    // functions defined after it.
    std::vector<Term> skeletons;
    for (const FunDef& f : program_.functions) {
      skeletons.push_back(terms_.fresh());
      globals_.emplace(f.name, Global{skeletons.back(), false});
    }
    for (std::size_t i = 0; i < program_.functions.size(); ++i) {
      const FunDef& f = program_.functions[i];
      function_ = &f;
      // At most one warning is given per function; unifyAt sets this flag after the first.
      reported_ = false;
      locals_.clear();
      Term result = terms_.fresh();
      Term type = result;
      std::vector<Term> parameters;
      for (std::size_t k = 0; k < f.parameters.size(); ++k)
        parameters.push_back(terms_.fresh());
      for (auto p = parameters.rbegin(); p != parameters.rend(); ++p)
        type = terms_.fun(*p, type);
      // Done before the body, so recursive calls see the arrow type, and whatever earlier
      // functions required of this one reaches its parameters and result.
      unifyAt(skeletons[i], type, f.span);
      // The first of two equal names is the one found.
      for (std::size_t k = f.parameters.size(); k-- > 0;)
        locals_.push_back({f.parameters[k], parameters[k]});
      infer(*f.body, result, nullptr);
      // emplace keeps the first entry for a name, so the entry may belong to a C function or an
      // earlier function with this name. Comparing the terms makes sure that only this function's
      // own entry becomes polymorphic, and only after its body is done.
      if (auto it = globals_.find(f.name); it != globals_.end() && it->second.type == skeletons[i])
        it->second.polymorphic = true;
    }
    return std::move(warnings_);
  }

private:
  struct Global {
    Term type;
    bool polymorphic;
  };
  std::string_view source_;
  const Program& program_;
  Terms terms_;
  std::unordered_map<std::string, ConstructorInfo> constructors_;
  std::unordered_map<std::string, Global> globals_;
  std::vector<std::pair<std::string, Term>> locals_; // innermost last
  const FunDef* function_ = nullptr;
  bool reported_ = false;
  std::vector<Diagnostic> warnings_;

  Term cType(const std::string& name) {
    if (name == "int")
      return terms_.con("Int");
    if (name == "string")
      return terms_.con("List", {terms_.con("Char")});
    // Any other C type becomes a variable, which fits whatever it is used with.
    return terms_.fresh();
  }

  // Unifies two types and turns a refused binding into a warning that quotes at most 40 bytes of
  // the source at where. where must begin within the source, since substr throws otherwise. An
  // ordinary mismatch gives no warning here.
  void unifyAt(Term a, Term b, Span where) {
    bool selfContaining = false;
    terms_.unify(a, b, selfContaining);
    if (selfContaining && !reported_) {
      reported_ = true;
      const std::string text(
          source_.substr(where.begin, std::min<std::size_t>(where.end - where.begin, 40)));
      warnings_.push_back(
          {Severity::warning, where,
           "in `" + function_->name + "`, `" + text + "` needs a type that contains itself",
           "Zelk accepts such types, but a program that relies on one can compute nonsense, "
           "such as adding a function to a number"});
    }
  }

  // The type parameters of a data type and their terms: a few, looked up by a walk.
  using Parameters = std::vector<std::pair<std::string_view, Term>>;

  Term fieldType(const TypeExpr& t, Parameters& parameters) {
    if (const auto* v = std::get_if<TypeVarName>(&t.node)) {
      for (const auto& [name, term] : parameters)
        if (name == v->name)
          return term;
      // A variable that the data type does not declare is remembered too, so its later occurrences
      // in the same constructor get the same term.
      parameters.emplace_back(v->name, terms_.fresh());
      return parameters.back().second;
    }
    if (const auto* a = std::get_if<TypeApplication>(&t.node)) {
      std::vector<Term> args;
      for (const TypeExprPtr& argument : a->arguments)
        args.push_back(fieldType(*argument, parameters));
      return terms_.con(a->name, std::move(args));
    }
    const auto& f = std::get<TypeArrow>(t.node);
    const Term argument = fieldType(*f.argument, parameters);
    return terms_.fun(argument, fieldType(*f.result, parameters));
  }

  // A constructor's field types and result type, with fresh type parameters.
  std::optional<std::pair<std::vector<Term>, Term>> constructorType(const std::string& name) {
    auto it = constructors_.find(name);
    if (it == constructors_.end())
      return std::nullopt;
    // The same terms serve the fields and the result: for a type Box p with a constructor of two
    // fields p and p, this gives fields t and t and result Box t. Each call makes new ones, so
    // separate uses of a constructor do not constrain each other.
    Parameters parameters;
    std::vector<Term> params;
    for (const std::string& p : it->second.data->parameters) {
      const Term t = terms_.fresh();
      parameters.emplace_back(p, t);
      params.push_back(t);
    }
    std::vector<Term> fields;
    for (const TypeExprPtr& field : it->second.alt->fieldTypes)
      fields.push_back(fieldType(*field, parameters));
    return std::pair{fields, terms_.con(it->second.data->name, params)};
  }

  // An expression being inferred against expected, whose own type is recorded for a probe when
  // it is done (a type error leaves it apart from expected). The expressions that nest are
  // inferred on a stack of frames of their own instead of the native one.
  struct Frame {
    const Expr* e = nullptr;
    Term expected{};
    const Expr* application = nullptr; // the application whose argument e is
    // Where to resume when the child expression is done; the meaning of each value depends on the
    // kind of e.
    int step = 0;
    Term a{}, b{}; // an application's argument and result, a case's scrutinee and result, a
                   // call's type
    std::size_t k = 0, bound = 0;
    std::vector<Term> fields; // a call's field types
  };
  // begin can append here and invalidate references to a Frame, so infer updates a frame before it
  // calls begin and fetches it anew on each turn of its loop.
  std::vector<Frame> frames_;

  void finish(Term own) {
    // The frame is read before it is popped; own is passed by value, so it may come from that
    // frame.
    done(*frames_.back().e, own);
    frames_.pop_back();
  }
  void done(const Expr& e, Term own) {
    if (!probes_.empty())
      if (auto it = probes_.find(&e); it != probes_.end())
        it->second = own;
  }

  // Infers e at once if nothing nests in it, or begins its frame.
  void begin(const Expr& e, Term expected, const Expr* application) {
    // A variable applied to itself is reported at the application.
    const Span where = application ? application->span : e.span;
    if (const auto* v = std::get_if<VarExpr>(&e.node)) {
      // Searched from the innermost binding outwards and before the globals, so a local hides a
      // global with the same name.
      for (auto local = locals_.rbegin(); local != locals_.rend(); ++local)
        if (local->first == v->name) {
          unifyAt(expected, local->second, where);
          return done(e, local->second);
        }
      auto it = globals_.find(v->name);
      // An unknown name gets a type that constrains nothing, and inference goes on.
      if (it == globals_.end())
        return done(e, terms_.fresh());
      Term t = it->second.type;
      // Each use of a finished function gets its own copy, so one of type a -> a can serve Int in
      // one place and List Char in another. The function being inferred and later ones are used
      // uncopied, so all their uses must agree.
      if (it->second.polymorphic) {
        std::unordered_map<Term, Term> copies;
        t = terms_.instantiate(t, copies);
      }
      unifyAt(expected, t, where);
      return done(e, t);
    }
    if (std::holds_alternative<NumExpr>(e.node) || std::holds_alternative<CharExpr>(e.node)) {
      const Term t = terms_.con(std::holds_alternative<NumExpr>(e.node) ? "Int" : "Char");
      unifyAt(expected, t, e.span);
      return done(e, t);
    }
    Frame& f = frames_.emplace_back();
    f.e = &e;
    f.expected = expected;
    f.application = application;
  }

  void infer(const Expr& root, Term expected, const Expr* application) {
    // The loop stops when the stack is back at this height. A root without nested parts pushes no
    // frame, and the loop does not run.
    const std::size_t base = frames_.size();
    begin(root, expected, application);
    while (frames_.size() > base) {
      Frame& f = frames_.back();
      const Expr& e = *f.e;
      if (const auto* app = std::get_if<AppExpr>(&e.node)) {
        // The function is inferred against a -> b, then the argument against a, and b is the
        // result. For f 3 with f of type Int -> Bool, the first step binds a to Int and b to Bool,
        // the second checks 3 against Int, and the third passes Bool on.
        if (f.step == 0) {
          f.a = terms_.fresh();
          f.b = terms_.fresh();
          f.step = 1;
          begin(*app->function, terms_.fun(f.a, f.b), nullptr);
        } else if (f.step == 1) {
          f.step = 2;
          // For x x, the first step has bound the type of x to a -> b, so the argument x now asks
          // for a = a -> b, which is refused. Passing e places the warning on the whole
          // application.
          begin(*app->argument, f.a, &e);
        } else {
          unifyAt(f.expected, f.b, e.span);
          finish(f.b);
        }
      } else if (const auto* call = std::get_if<ConstructorCall>(&e.node)) {
        if (f.step == 0) {
          auto type = constructorType(call->name);
          if (!type) {
            // With an unknown constructor the arguments are not visited either.
            finish(terms_.fresh());
            continue;
          }
          f.a = type->second;
          f.fields = std::move(type->first);
          // Missing arguments make the call a function: three fields and one argument give field 1
          // -> field 2 -> result, counting from 0. With enough arguments the loop does not run.
          for (std::size_t k = f.fields.size(); k-- > call->arguments.size();)
            f.a = terms_.fun(f.fields[k], f.a);
          f.step = 1;
        }
        // Only arguments that have a field are inferred.
        if (f.k < call->arguments.size() && f.k < f.fields.size()) {
          const std::size_t k = f.k++;
          begin(*call->arguments[k], f.fields[k], nullptr);
          continue;
        }
        unifyAt(f.expected, f.a, e.span);
        finish(f.a);
      } else if (const auto* op = std::get_if<OpExpr>(&e.node)) {
        if (f.step < 2) {
          // Both operands are inferred against Int, which also admits Char because unify treats
          // the two alike.
          const Expr& operand = f.step++ == 0 ? *op->left : *op->right;
          begin(operand, terms_.con("Int"), nullptr);
          continue;
        }
        // Every operator besides these four gives Bool.
        const bool arithmetic = op->op == "+" || op->op == "-" || op->op == "*" || op->op == "/";
        const Term t = arithmetic ? terms_.con("Int") : terms_.con("Bool");
        unifyAt(f.expected, t, e.span);
        finish(t);
      } else {
        const auto& caseExpr = std::get<CaseExpr>(e.node);
        if (f.step == 0) {
          // f.b is shared by all alternatives, which is what makes their bodies agree on one type.
          f.a = terms_.fresh();
          f.b = terms_.fresh();
          f.step = 1;
          begin(*caseExpr.scrutinee, f.a, nullptr);
          continue;
        }
        // Drops the pattern variables of the finished body. Alternatives with unknown constructors
        // are skipped inside the loop below without returning here, so the locals are removed once
        // per body.
        if (f.step == 2) // an alternative's body is done
          locals_.resize(locals_.size() - f.bound);
        bool body = false;
        while (!body && f.k < caseExpr.alternatives.size()) {
          const CaseAlt& alt = caseExpr.alternatives[f.k++];
          auto type = constructorType(alt.constructor);
          if (!type)
            continue;
          // Ties the constructor's fresh type parameters to the scrutinee, so that the pattern
          // variables get their types from it: matching a List Char makes an element field Char.
          unifyAt(f.a, type->second, alt.constructorSpan);
          // Only variables that have a field are bound, and the count is kept for the removal
          // afterwards.
          f.bound = std::min(alt.variables.size(), type->first.size());
          for (std::size_t k = f.bound; k-- > 0;)
            locals_.push_back({alt.variables[k], type->first[k]});
          f.step = 2;
          body = true;
          begin(*alt.body, f.b, nullptr);
        }
        if (body)
          continue;
        // A case in which no body was inferred leaves f.b unbound, so it fits any expected type.
        unifyAt(f.expected, f.b, e.span);
        finish(f.b);
      }
    }
  }
public:
  // Records the own type of each target expression during run().
  void probe(const Expr* target) { probes_.emplace(target, Term{0}); }
  std::optional<Term> probed(const Expr* target) const {
    auto it = probes_.find(target);
    // Term 0 is still there if inference never reached the expression, for example in an
    // alternative with an unknown constructor.
    if (it == probes_.end() || it->second == 0)
      return std::nullopt;
    return it->second;
  }
  Terms& terms() { return terms_; }

private:
  // Keyed by the address of the expression, so the tree must stay in place between probe and
  // probed.
  std::unordered_map<const Expr*, Term> probes_;
};

} // namespace

std::vector<Diagnostic> selfContainingTypeWarnings(std::string_view source,
                                                   const Program& program) {
  return Inference(source, program).run();
}

} // namespace zelk

namespace zelk {

// Keeps the finished inference together with the variable names given out so far, so that the same
// letter means the same type in all texts of one ExpressionTypes.
struct ExpressionTypes::State {
  Inference inference;
  std::unordered_map<Term, std::string> names;
  State(std::string_view source, const Program& program) : inference(source, program) {}
};

ExpressionTypes::ExpressionTypes(std::string_view source, const Program& program,
                                 const std::vector<const Expr*>& targets)
    : state_(std::make_unique<State>(source, program)) {
  // The targets must be registered before run, since done records types only for expressions
  // already in the table. The warnings that run returns are not used here.
  for (const Expr* target : targets)
    state_->inference.probe(target);
  state_->inference.run();
}

// Defined here, where State is complete, because destroying the unique_ptr needs its full
// definition.
ExpressionTypes::~ExpressionTypes() = default;

std::optional<std::string> ExpressionTypes::describe(const Expr* target) {
  const auto term = state_->inference.probed(target);
  if (!term)
    return std::nullopt;
  return describeTerm(*term);
}

std::optional<std::string> ExpressionTypes::describeParameter(const Expr* function) {
  const auto term = state_->inference.probed(function);
  if (!term)
    return std::nullopt;
  Terms& terms = state_->inference.terms();
  const auto& node = terms.node(*term);
  if (node.isVar || node.name != "->")
    return std::nullopt;
  // Only the first parameter is described: for Int -> Bool -> Int the answer is about Int.
  return describeTerm(node.args[0]);
}

bool ExpressionTypes::isFunction(const Expr* target) {
  const auto term = state_->inference.probed(target);
  if (!term)
    return false;
  const auto& node = state_->inference.terms().node(*term);
  // A type still unbound does not count as a function.
  return !node.isVar && node.name == "->";
}

std::string ExpressionTypes::head(const Expr* target) {
  const auto term = state_->inference.probed(target);
  if (!term)
    return "";
  const auto& node = state_->inference.terms().node(*term);
  if (node.isVar)
    return "";
  // Char and Int unify as one type, so both are given as Int and callers can compare heads
  // directly. A function's head is "->".
  return node.name == "Char" ? "Int" : node.name;
}

// Puts the type into a phrase that fits into a sentence: "a value of any type a", "a function Int
// -> Bool", "an Int" or "a List Char".
std::string ExpressionTypes::describeTerm(std::uint32_t term) {
  Terms& terms = state_->inference.terms();
  std::string text;
  terms.print(term, state_->names, text);
  const auto& node = terms.node(term);
  if (node.isVar)
    return "a value of any type " + text;
  if (node.name == "->")
    return "a function " + text;
  // The outermost constructor is printed without parentheses, so the first character is that of
  // its name.
  const bool vowel = std::string_view("AEIOU").find(text[0]) != std::string_view::npos;
  return (vowel ? "an " : "a ") + text;
}

} // namespace zelk
