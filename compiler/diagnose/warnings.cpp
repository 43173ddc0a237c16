// The warnings read off the syntax tree.
#include "compiler/diagnose/warnings.h"

#include <algorithm>
#include <optional>

namespace zelk {
namespace {

std::string slice(std::string_view source, Span span) {
  // Both ends are held to the source, begin first, so that clamp gets ordered bounds. A span past
  // the end, or one whose end lies before its begin, yields an empty string and no out-of-range
  // substr.
  const std::size_t begin = std::min<std::size_t>(span.begin, source.size());
  const std::size_t end = std::clamp<std::size_t>(span.end, begin, source.size());
  return std::string(source.substr(begin, end - begin));
}

// Whether the argument of an application stands in parentheses: its own text begins with one,
// or one stands between the function's text and the argument's.
bool parenthesised(std::string_view source, const Expr& function, const Expr& argument) {
  if (argument.span.begin < source.size() && source[argument.span.begin] == '(')
    return true;
  // In `f (x + 1)` the argument's span may start at `x`, inside the parenthesis, so the bytes
  // between the two spans are searched as well.
  for (std::size_t k = function.span.end; k < argument.span.begin && k < source.size(); ++k)
    if (source[k] == '(')
      return true;
  return false;
}

// Names that occur twice in names, each reported at its second place.
void duplicates(const std::vector<std::string>& names, const std::vector<Span>& spans,
                std::string_view where, std::vector<Diagnostic>& out) {
  // Each name is compared with those before it, so the first occurrence is not reported. Names
  // without a span of their own are skipped.
  for (std::size_t k = 1; k < names.size() && k < spans.size(); ++k)
    for (std::size_t j = 0; j < k; ++j)
      if (names[j] == names[k]) {
        out.push_back({Severity::warning, spans[k],
                       "`" + names[k] + "` is named twice in " + std::string(where) +
                           "; every use means the first",
                       "give each its own name"});
        // One match is enough: for `x y x x` the third and fourth places get one warning each,
        // though the fourth matches two earlier names.
        break;
      }
}

struct Walker {
  std::string_view source;
  std::vector<Diagnostic>& out;

  // A literal above the largest Int, which reads as its value modulo 2^32.
  void literal(const NumExpr& number, Span span) {
    const std::string digits = slice(source, span);
    const std::size_t first = digits.find_first_not_of('0');
    // Only text made of decimal digits is judged. Zero, however many digits it is written with,
    // has no significant digit and is in range.
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos ||
        first == std::string::npos)
      return;
    const std::string_view significant = std::string_view(digits).substr(first);
    // With leading zeros gone, the length decides first, and ten digits compare as text just as
    // they would as numbers. No conversion is needed that a long literal could overflow:
    // 0002147483647 passes, 2147483648 is reported.
    if (significant.size() < 10 || (significant.size() == 10 && significant <= "2147483647"))
      return;
    out.push_back({Severity::warning, span,
                   "the literal " + digits + " is out of the Int range -2147483648..2147483647",
                   "numbers are 32-bit and wrap around: this one reads as " +
                       std::to_string(number.value)});
  }

  // Each node of body. The function part of an application (appliedFunction) does not have
  // its argument last.
  void walk(const Expr& body) {
    walkExpr(
        body,
        [&](const Expr& e, const ExprPlace& place) {
          if (const auto* app = std::get_if<AppExpr>(&e.node)) {
            // In `f x + 1 y` the application of `f` to `x + 1` is itself the function part of the
            // one to `y`. It is passed over, because the suggested regrouping fits only a last
            // argument.
            if (const auto* op = std::get_if<OpExpr>(&app->argument->node);
                op && !place.appliedFunction &&
                !parenthesised(source, *app->function, *app->argument)) {
              const std::string function = slice(source, app->function->span);
              const std::string left = slice(source, op->left->span);
              // The rest starts where the left operand ends, so it keeps the operator and its
              // spacing as written: `f x + 1` gives `f`, `x` and ` + 1`, which join to `(f x) +
              // 1`.
              const std::string rest =
                  slice(source, Span{op->left->span.end, app->argument->span.end});
              out.push_back({Severity::warning, app->argument->span,
                             "`" + function + " " + slice(source, app->argument->span) +
                                 "` reads as `" + function + " (" +
                                 slice(source, app->argument->span) + ")`",
                             "operators bind tighter than application: write `(" + function +
                                 " " + left + ")" + rest +
                                 "` for the other reading, or parenthesise the "
                                 "argument to keep this one"});
            }
          } else if (const auto* number = std::get_if<NumExpr>(&e.node)) {
            literal(*number, e.span);
          }
        },
        [&](const CaseAlt& alt) {
          duplicates(alt.variables, alt.variableSpans, "the pattern `" + alt.constructor + " ...`",
                     out);
        },
        [](const CaseAlt&) {});
  }
};

} // namespace

namespace {

// The function and the number of arguments main's body gives it, when main is a function
// applied to fewer arguments than it takes (through constants that are such applications too).
struct PartialCall {
  std::string function;
  std::size_t given = 0, arity = 0;
};
std::optional<PartialCall> partialCall(const Program& program, const Expr& body, int depth = 0) {
  const Expr* head = &body;
  std::size_t given = 0;
  // Applications nest to the left, so going down the function side counts the arguments: `f a b`
  // ends at `f` with given 2.
  while (const auto* app = std::get_if<AppExpr>(&head->node)) {
    head = app->function.get();
    ++given;
  }
  const auto* v = std::get_if<VarExpr>(&head->node);
  // A body headed by anything but a name, such as a literal, is no partial call.
  if (!v)
    return std::nullopt;
  for (const FunDef& f : program.functions)
    if (f.name == v->name) {
      if (given < f.parameters.size())
        return PartialCall{f.name, given, f.parameters.size()};
      // A constant given no arguments stands for its body: with `main = g`, `g = f 1` and `f`
      // taking two parameters, the answer is `f`, 1 of 2. The depth limit ends the search when
      // constants refer to each other in a circle.
      if (f.parameters.empty() && given == 0 && depth < 16)
        return partialCall(program, *f.body, depth + 1);
      // The first function of that name settles the answer, so a C function with the same name is
      // not consulted.
      return std::nullopt;
    }
  for (const CFunDef& c : program.cfunctions)
    if (c.name == v->name && given < c.parameterTypes.size())
      return PartialCall{c.name, given, c.parameterTypes.size()};
  return std::nullopt;
}

} // namespace

bool mainIsAFunction(const Program& program) {
  // A main with parameters of its own gives false without a look at its body, and so does a
  // program without a main.
  for (const FunDef& f : program.functions)
    if (f.name == "main")
      return f.parameters.empty() && partialCall(program, *f.body).has_value();
  return false;
}

std::vector<Diagnostic> syntaxWarnings(std::string_view source, const Program& program) {
  std::vector<Diagnostic> out;
  for (const FunDef& f : program.functions)
    if (f.name == "main" && f.parameters.empty()) {
      if (const auto call = partialCall(program, *f.body))
        out.push_back({Severity::warning, f.body->span,
                       "`main` is a function, <function " + call->function + ", " +
                           std::to_string(call->given) + " of " + std::to_string(call->arity) +
                           (call->arity == 1 ? " argument" : " arguments") +
                           ">, not a value: the built program cannot print it",
                       "apply `" + call->function + "` to all its arguments; `zelk run` shows "
                       "the function as it is"});
      break; // the first main is the program's
    }
  // The walker appends to the same list through its reference, so out must outlive it and the
  // warning about main stays in front until the sort.
  Walker walker{source, out};
  for (const FunDef& f : program.functions) {
    duplicates(f.parameters, f.parameterSpans, "the parameters of `" + f.name + "`", out);
    walker.walk(*f.body);
  }
  // Warnings were gathered by kind and by function, main's first wherever it stands, so they are
  // put in source order here. The stable sort keeps those that begin at the same byte in the order
  // they were found.
  std::stable_sort(out.begin(), out.end(), [](const Diagnostic& a, const Diagnostic& b) {
    return a.span.begin < b.span.begin;
  });
  return out;
}

} // namespace zelk
