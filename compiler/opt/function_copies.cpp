#include "compiler/opt/function_copies.h"

#include <algorithm>
#include <map>
#include <optional>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

namespace zelk::opt {
namespace {

using Names = std::unordered_set<std::string>;

std::size_t sizeOf(const Expr& e) {
  std::size_t n = 0;
  walkExpr(e, [&](const Expr&, const ExprPlace&) { ++n; });
  return n;
}

void insertPatternVariables(const Expr& e, Names& out) {
  if (const auto* c = std::get_if<CaseExpr>(&e.node))
    for (const CaseAlt& alt : c->alternatives)
      out.insert(alt.variables.begin(), alt.variables.end());
}

// The pattern variables bound anywhere in e.
void patternVariables(const Expr& e, Names& out) {
  walkExpr(e, [&](const Expr& node, const ExprPlace&) { insertPatternVariables(node, out); });
}

// Every name e mentions or binds.
void namesIn(const Expr& e, Names& out) {
  walkExpr(e, [&](const Expr& node, const ExprPlace&) {
    if (const auto* var = std::get_if<VarExpr>(&node.node))
      out.insert(var->name);
    insertPatternVariables(node, out);
  });
}

// An application spine with its parts shared: the head and the arguments, the first first.
struct Spine {
  ExprPtr head;
  std::vector<ExprPtr> arguments;
  std::vector<Span> spans; // of the application of each argument
};
Spine spineOf(const ExprPtr& e) {
  Spine spine{e, {}, {}};
  while (const auto* app = std::get_if<AppExpr>(&spine.head->node)) {
    spine.arguments.insert(spine.arguments.begin(), app->argument);
    spine.spans.insert(spine.spans.begin(), spine.head->span);
    spine.head = app->function;
  }
  return spine;
}
const std::string* headName(const Spine& spine) {
  const auto* var = std::get_if<VarExpr>(&spine.head->node);
  return var ? &var->name : nullptr;
}
ExprPtr applied(ExprPtr head, const std::vector<ExprPtr>& arguments, Span span) {
  for (const ExprPtr& a : arguments)
    head = makeExpr(AppExpr{head, a}, span);
  return head;
}

using Locals = std::vector<std::string_view>;
bool isBound(const Locals& locals, std::string_view name) {
  for (std::string_view local : locals)
    if (local == name)
      return true;
  return false;
}

// e with every use of the variable from replaced by head applied to the variables named.
// (from is bound nowhere in e: the caller checks.)
ExprPtr substituted(const ExprPtr& e, const std::string& from, const std::string& head,
                    const std::vector<std::string>& arguments) {
  return std::visit(
      Overloaded{
          [&](const VarExpr& var) -> ExprPtr {
            if (var.name != from)
              return e;
            std::vector<ExprPtr> vars;
            for (const std::string& a : arguments)
              vars.push_back(makeExpr(VarExpr{a}, e->span));
            return applied(makeExpr(VarExpr{head}, e->span), vars, e->span);
          },
          [&](const AppExpr& app) -> ExprPtr {
            return makeExpr(AppExpr{substituted(app.function, from, head, arguments),
                                    substituted(app.argument, from, head, arguments)},
                            e->span);
          },
          [&](const ConstructorCall& call) -> ExprPtr {
            ConstructorCall copy{call.name, {}};
            for (const ExprPtr& a : call.arguments)
              copy.arguments.push_back(substituted(a, from, head, arguments));
            return makeExpr(std::move(copy), e->span);
          },
          [&](const OpExpr& op) -> ExprPtr {
            return makeExpr(OpExpr{substituted(op.left, from, head, arguments), op.op,
                                   substituted(op.right, from, head, arguments)},
                            e->span);
          },
          [&](const CaseExpr& c) -> ExprPtr {
            CaseExpr copy{substituted(c.scrutinee, from, head, arguments), c.alternatives};
            for (CaseAlt& alt : copy.alternatives)
              alt.body = substituted(alt.body, from, head, arguments);
            return makeExpr(std::move(copy), e->span);
          },
          [&](const auto&) { return e; },
      },
      e->node);
}

class Specialiser {
public:
  Specialiser(const Program& program, const std::vector<bool>& rewritable, std::size_t limit)
      : limit_(limit) {
    out_ = program;
    for (const FunDef& f : program.functions) {
      origin_.push_back(f.name);
      ownSize_ += sizeOf(*f.body);
    }
    budget_ = specialisationBudget + ownSize_ / 2;
    for (const CFunDef& c : program.cfunctions)
      taken_.insert(c.name);
    for (std::size_t k = 0; k < program.functions.size(); ++k) {
      const FunDef& f = program.functions[k];
      index_.emplace(f.name, k);
      taken_.insert(f.name);
      taken_.insert(f.parameters.begin(), f.parameters.end());
      namesIn(*f.body, taken_);
      Info info;
      info.arity = f.parameters.size();
      info.rewritable = k < rewritable.size() && rewritable[k];
      info.useful.assign(info.arity, 0);
      patternVariables(*f.body, info.bound);
      info.bound.insert(f.parameters.begin(), f.parameters.end());
      info_.push_back(std::move(info));
    }
    for (const CFunDef& c : program.cfunctions)
      index_.erase(c.name); // two definitions of a name: the optimiser leaves the program alone
    findUseful();
  }

  Specialised run() {
    for (std::size_t k = 0; k < out_.functions.size(); ++k) {
      if (!info_[k].rewritable)
        continue;
      // Copies made on the way grow the list: hold what is read of this function apart.
      const std::vector<std::string> parameters = out_.functions[k].parameters;
      const ExprPtr body = out_.functions[k].body;
      Locals locals(parameters.begin(), parameters.end());
      ExprPtr rewritten = rewrite(body, locals);
      out_.functions[k].body = std::move(rewritten);
    }
    Specialised result;
    result.own = origin_.size() - copies_.size();
    result.program = std::move(out_);
    result.origin = std::move(origin_);
    return result;
  }

private:
  struct Info {
    std::size_t arity = 0;
    bool rewritable = false;
    // Per parameter, whether a copy on a known function there pays: 0 no (the parameter is
    // never called, or a copy cannot be made: the name is bound again in the function), 1 when
    // the function is called somewhere, 2 where its value is wanted at once, directly or passed
    // on to such a parameter. A partial application's copy pays only at 2: a lazy call in it
    // holds the captured arguments again, where the original's held the partial application.
    std::vector<int> useful;
    Names bound; // parameters and pattern variables
  };

  // Whether parameter j of function k may be copied on at all.
  bool copyable(std::size_t k, std::size_t j) const {
    const FunDef& f = out_.functions[k];
    for (std::size_t i = 0; i < f.parameters.size(); ++i)
      if (i != j && f.parameters[i] == f.parameters[j])
        return false;
    Names patterns;
    patternVariables(*f.body, patterns);
    return patterns.count(f.parameters[j]) == 0;
  }

  // How the variable name is called in e (1: somewhere, 2: where its value is wanted at once:
  // a scrutinee, an operand, a tail position), and where it is passed to a known function
  // (name unshadowed; strict: e's value is wanted at once).
  void uses(const Expr& e, const std::string& name, const Names& bound, bool strict, int& level,
            std::vector<std::pair<std::size_t, std::size_t>>& passed) const {
    if (std::holds_alternative<AppExpr>(e.node)) {
      std::vector<const Expr*> arguments;
      const Expr* head = &e;
      while (const auto* app = std::get_if<AppExpr>(&head->node)) {
        arguments.insert(arguments.begin(), app->argument.get());
        head = app->function.get();
      }
      if (const auto* var = std::get_if<VarExpr>(&head->node)) {
        if (var->name == name)
          level = std::max(level, strict ? 2 : 1);
        auto g = index_.find(var->name);
        if (g != index_.end() && !bound.count(var->name))
          for (std::size_t j = 0; j < arguments.size() && j < info_[g->second].arity; ++j)
            if (const auto* a = std::get_if<VarExpr>(&arguments[j]->node); a && a->name == name)
              passed.push_back({g->second, j});
      } else {
        uses(*head, name, bound, strict, level, passed);
      }
      for (const Expr* a : arguments)
        uses(*a, name, bound, false, level, passed);
      return;
    }
    if (const auto* c = std::get_if<CaseExpr>(&e.node)) {
      uses(*c->scrutinee, name, bound, true, level, passed);
      for (const CaseAlt& alt : c->alternatives)
        uses(*alt.body, name, bound, strict, level, passed);
      return;
    }
    const bool operand = std::holds_alternative<OpExpr>(e.node);
    forEachChild(e, [&](const Expr& child) {
      uses(child, name, bound, operand, level, passed);
    });
  }

  void findUseful() {
    struct Param {
      std::size_t function, index;
      std::vector<std::pair<std::size_t, std::size_t>> passed;
    };
    std::vector<Param> params;
    for (std::size_t k = 0; k < info_.size(); ++k) {
      if (!info_[k].rewritable)
        continue;
      for (std::size_t j = 0; j < info_[k].arity; ++j) {
        if (!copyable(k, j))
          continue;
        Param param{k, j, {}};
        int level = 0;
        uses(*out_.functions[k].body, out_.functions[k].parameters[j], info_[k].bound, true,
             level, param.passed);
        info_[k].useful[j] = level;
        params.push_back(std::move(param));
      }
    }
    for (bool changed = true; changed;) {
      changed = false;
      for (const Param& param : params)
        for (const auto& [g, j] : param.passed)
          if (info_[g].useful[j] > info_[param.function].useful[param.index]) {
            info_[param.function].useful[param.index] = info_[g].useful[j];
            changed = true;
          }
    }
  }

  std::string fresh(const std::string& base) {
    std::string name = base;
    for (int n = 1; taken_.count(name); ++n)
      name = base + std::to_string(n);
    taken_.insert(name);
    return name;
  }

  // The copy of function g for the known function kf, partially applied to q arguments, at
  // g's parameter j; nullopt past the budget.
  std::optional<std::string> copyFor(std::size_t g, std::size_t j, const std::string& kf,
                                     std::size_t q) {
    const auto key = std::make_tuple(g, j, kf, q);
    if (auto found = copies_.find(key); found != copies_.end())
      return out_.functions[found->second].name;
    const FunDef original = out_.functions[g]; // the vector grows below
    const std::size_t size = sizeOf(*original.body);
    if (used_ + size > budget_ || out_.functions.size() >= limit_ ||
        original.parameters.size() - 1 + q == 0)
      return std::nullopt;
    used_ += size;
    std::vector<std::string> captured;
    for (std::size_t i = 0; i < q; ++i)
      captured.push_back(fresh(kf + "Arg"));
    FunDef copy;
    copy.name = fresh(original.name + "_" + kf);
    copy.span = original.span;
    copy.nameSpan = original.nameSpan;
    const Span spanOfJ =
        j < original.parameterSpans.size() ? original.parameterSpans[j] : original.nameSpan;
    for (std::size_t i = 0; i < original.parameters.size(); ++i) {
      const Span span =
          i < original.parameterSpans.size() ? original.parameterSpans[i] : original.nameSpan;
      if (i != j) {
        copy.parameters.push_back(original.parameters[i]);
        copy.parameterSpans.push_back(span);
        continue;
      }
      for (const std::string& c : captured) {
        copy.parameters.push_back(c);
        copy.parameterSpans.push_back(spanOfJ);
      }
    }
    copy.body = substituted(original.body, original.parameters[j], kf, captured);
    Info info;
    info.arity = copy.parameters.size();
    info.rewritable = true;
    info.bound = info_[g].bound;
    info.bound.insert(captured.begin(), captured.end());
    for (std::size_t i = 0; i < info_[g].arity; ++i) {
      if (i != j)
        info.useful.push_back(info_[g].useful[i]);
      else
        info.useful.insert(info.useful.end(), q, 0);
    }
    const std::size_t at = out_.functions.size();
    index_.emplace(copy.name, at);
    out_.functions.push_back(std::move(copy));
    origin_.push_back(origin_[g]);
    info_.push_back(std::move(info));
    copies_.emplace(key, at);
    return out_.functions[at].name;
  }

  // A known function named by an argument's spine: its name and the arguments it is given,
  // fewer than it takes (a value: its evaluation does nothing).
  std::optional<std::pair<std::string, std::size_t>> knownFunction(const ExprPtr& argument,
                                                                   const Locals& locals,
                                                                   const Names& avoid) const {
    const Spine s = spineOf(argument);
    const std::string* name = headName(s);
    if (!name || isBound(locals, *name) || avoid.count(*name))
      return std::nullopt;
    auto f = index_.find(*name);
    if (f == index_.end() || info_[f->second].arity <= s.arguments.size())
      return std::nullopt;
    return std::make_pair(*name, s.arguments.size());
  }

  // The arguments first, so that a known function passed on is a copy already where it can be
  // (`map (filter even) xss` passes `filter_even`).
  ExprPtr rewriteSpine(const ExprPtr& e, Locals& locals) {
    Spine s = spineOf(e);
    if (!std::holds_alternative<VarExpr>(s.head->node))
      s.head = rewrite(s.head, locals);
    for (ExprPtr& a : s.arguments)
      a = rewrite(a, locals);
    for (bool again = true; again;) {
      again = false;
      const std::string* name = headName(s);
      if (!name || isBound(locals, *name))
        break;
      auto g = index_.find(*name);
      if (g == index_.end())
        break;
      const std::size_t gi = g->second;
      for (std::size_t j = 0; j < s.arguments.size() && j < info_[gi].arity && !again; ++j) {
        if (info_[gi].useful[j] == 0)
          continue;
        auto known = knownFunction(s.arguments[j], locals, info_[gi].bound);
        if (!known || (known->second > 0 && info_[gi].useful[j] < 2))
          continue;
        std::optional<std::string> copy = copyFor(gi, j, known->first, known->second);
        if (!copy)
          continue;
        const Spine inner = spineOf(s.arguments[j]);
        std::vector<ExprPtr> arguments(s.arguments.begin(), s.arguments.begin() + j);
        arguments.insert(arguments.end(), inner.arguments.begin(), inner.arguments.end());
        arguments.insert(arguments.end(), s.arguments.begin() + j + 1, s.arguments.end());
        s = Spine{makeExpr(VarExpr{*copy}, s.head->span), std::move(arguments), {}};
        s.spans.assign(s.arguments.size(), e->span);
        again = true;
      }
    }
    ExprPtr out = s.head;
    for (std::size_t i = 0; i < s.arguments.size(); ++i)
      out = makeExpr(AppExpr{out, s.arguments[i]}, s.spans[i]);
    return out;
  }

  ExprPtr rewrite(const ExprPtr& e, Locals& locals) {
    return std::visit(
        Overloaded{
            [&](const AppExpr&) { return rewriteSpine(e, locals); },
            [&](const ConstructorCall& call) {
              ConstructorCall copy{call.name, {}};
              for (const ExprPtr& a : call.arguments)
                copy.arguments.push_back(rewrite(a, locals));
              return makeExpr(std::move(copy), e->span);
            },
            [&](const OpExpr& op) {
              return makeExpr(OpExpr{rewrite(op.left, locals), op.op, rewrite(op.right, locals)},
                              e->span);
            },
            [&](const CaseExpr& c) {
              CaseExpr copy{rewrite(c.scrutinee, locals), c.alternatives};
              for (CaseAlt& alt : copy.alternatives) {
                const std::size_t before = locals.size();
                for (const std::string& v : alt.variables)
                  locals.push_back(v);
                alt.body = rewrite(alt.body, locals);
                locals.resize(before);
              }
              return makeExpr(std::move(copy), e->span);
            },
            [&](const auto&) { return e; },
        },
        e->node);
  }

  Program out_;
  std::vector<std::string> origin_;
  std::unordered_map<std::string, std::size_t> index_; // function name -> its index in out_
  std::vector<Info> info_;
  Names taken_; // every name of the program, and the names made
  std::map<std::tuple<std::size_t, std::size_t, std::string, std::size_t>, std::size_t> copies_;
  std::size_t limit_;
  std::size_t ownSize_ = 0, budget_ = 0, used_ = 0;
};

} // namespace

Specialised specialise(const Program& program, const std::vector<bool>& rewritable,
                       std::size_t limit) {
  return Specialiser(program, rewritable, limit).run();
}

} // namespace zelk::opt
