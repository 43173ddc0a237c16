// Names in scope, duplicate definitions, C types, and type errors phrased by the role of the
// expression at which unification failed.
#include "compiler/diagnose/program_diagnosis.h"

#include "compiler/diagnose/occurs.h"
#include "compiler/diagnose/parse_diagnosis.h"
#include "compiler/diagnose/sound_diagnosis.h"
#include "compiler/diagnose/suggest.h"
#include "compiler/prelude/prelude.h"
#include "compiler/types/type_text.h"
#include "compiler/frontend/lexer.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

namespace zelk {
namespace {

std::string quoted(std::string_view name) {
  return "`" + std::string(name) + "`";
}

// The data line that declares a built-in constructor's type.
std::string_view builtinDeclaration(std::string_view constructor) {
  // The returned views point at string literals, so they stay valid for the whole run and
  // `constructor` can keep them in `missingDeclarations`. Constructors of one type share one text:
  // `True` and `False` both give the Bool line, and this is how two missing constructors count as
  // one missing declaration. An empty view means that the constructor is not built in.
  if (constructor == "True" || constructor == "False")
    return "data Bool = True | False;";
  if (constructor == "Nil" || constructor == "Cons")
    return "data List a = Nil | Cons a (List a);";
  if (constructor == "Pair")
    return "data Pair a b = Pair a b;";
  return {};
}

// Words of other languages that Zelk has no use for, and what to write instead.
struct Habit {
  std::string_view word, message, hint;
};
// The words are compared whole, and `variable` reaches this table after the scope lookup has
// failed, so a program that defines its own `print` or `show` can use it undisturbed. A word that
// should carry the same advice as another needs an entry of its own, as `then` and `else` do
// beside `if`.
constexpr Habit habits[] = {
    {"if", "Zelk has no `if`", "choose with case: `case c of True -> a; False -> b`"},
    {"then", "Zelk has no `if`", "choose with case: `case c of True -> a; False -> b`"},
    {"else", "Zelk has no `if`", "choose with case: `case c of True -> a; False -> b`"},
    {"let", "Zelk has no local definitions (`let`)",
     "define a top-level function and pass it the values it needs as arguments"},
    {"in", "Zelk has no local definitions (`let ... in`)",
     "define a top-level function and pass it the values it needs as arguments"},
    {"where", "Zelk has no local definitions (`where`)",
     "define a top-level function and pass it the values it needs as arguments"},
    {"otherwise", "Zelk has no guards",
     "choose with case: `case x > 0 of True -> ...; False -> ...`"},
    {"putStrLn", "`putStrLn` is the prelude's, which this build leaves out",
     "drop --no-prelude, or declare `cfunction cputStr :: (string) -> int;` and write with it"},
    {"do", doMessage, doHint},
    {"print", "Zelk has no `print`: the value of `main` is what a program prints",
     "`zelk run` prints main's whole value; for text as it goes, use the prelude's `putStrLn`"},
};

// What Zelk has for a function of other functional languages' libraries that its prelude does
// not define: the hint of its use.
std::string_view foreignLibraryHint(std::string_view name) {
  // Asked last, when there is no close spelling and the prelude does not define the name either.
  // An empty view leaves the error without a hint.
  if (name == "show")
    return "Zelk has no `show`: `showInt n` is the text of a number, and zelk run prints any "
           "value as Zelk writes it";
  return {};
}

// The offset where the text before `at` ends: behind its blanks and a comment at the end of its
// line, on this line or the ones before it.
std::uint32_t endOfTextBefore(std::string_view source, std::uint32_t at) {
  // Works backwards line by line. With the source `f = 1 -- one`, a line break and `g = 2`, and at
  // = 13 (the `g`), the first round sees an empty line and moves end to 12. The second cuts the
  // line at the `--` at 6, finds the last non-blank at 4 and returns 5, the offset just behind the
  // `1`.
  std::size_t end = std::min<std::size_t>(at, source.size());
  for (;;) {
    // When no line break is found, rfind gives npos, and npos + 1 wraps to 0, the start of the
    // source. The test for end == 0 keeps end - 1 from wrapping.
    const std::size_t lineStart = end == 0 ? 0 : source.rfind('\n', end - 1) + 1;
    std::string_view line = source.substr(lineStart, end - lineStart);
    if (const std::size_t comment = line.find("--"); comment != std::string_view::npos)
      line = line.substr(0, comment);
    const std::size_t last = line.find_last_not_of(" \t\r");
    if (last != std::string_view::npos)
      return static_cast<std::uint32_t>(lineStart + last + 1);
    if (lineStart == 0)
      return 0;
    // This is the offset of the line break itself, so the next round takes the line before without
    // its break. The return above has already dealt with lineStart == 0, which would wrap here.
    end = lineStart - 1;
  }
}

// The variables and constructors in scope while a function body is walked, and the names not
// in scope: the first use of each in the function.
struct ScopeWalk {
  // The view and the four references belong to the caller and must outlive the walk.
  // `diagnoseNames` fills this struct by position, so a member added or moved here must be added
  // or moved in that list too.
  std::string_view source;
  const std::unordered_set<std::string>& globals;
  const std::unordered_set<std::string>& constructors;
  // The sets answer whether a name is known; the lists hold the same names as candidates for
  // spelling suggestions. Whoever adds a name must add it to both.
  const std::vector<std::string>& globalList;
  const std::vector<std::string>& constructorList;
  // Starts as the parameters of the function. Alternatives push their pattern variables and take
  // them off again, so the size after a walk is the size before it.
  std::vector<std::string> locals; // innermost last
  const FunDef* function = nullptr;
  std::vector<Diagnostic> found;   // in the function being walked
  std::optional<Diagnostic> habitFound;
  // Cleared for each function, so a name missing in two functions is reported once in each of
  // them.
  std::unordered_set<std::string> reported;
  // Unlike the members reset for each function, this one lasts through the program: a missing
  // `List` is one error however many functions use lists.
  std::unordered_set<std::string_view> missingDeclarations; // in the whole program
  // Definitions read as part of the function before them, for want of a `;`: the name and
  // where it stands.
  struct Swallowed {
    std::string name;
    std::uint32_t at;
  };
  std::vector<Swallowed> swallowed;

  bool isLocal(const std::string& name) const {
    return std::find(locals.rbegin(), locals.rend(), name) != locals.rend();
  }
  void report(Span span, std::string message, std::string hint, std::vector<Edit> fix = {}) {
    found.push_back(
        Diagnostic{Severity::error, span, std::move(message), std::move(hint), std::move(fix)});
  }
  // One character is enough to tell how a constructor came about: a string literal starts with a
  // quote, a list literal with `[`, a pair or tuple with `(`, and a constructor written by name
  // with its own first letter. A span beyond the source gives an empty string.
  std::string sourceAt(Span span) const {
    return span.begin < source.size() ? std::string(1, source[span.begin]) : std::string();
  }

  // Whether a name that is not defined stands where a definition would begin: in the first
  // column of a line after the first of the function it is in, as the next definition does
  // when the `;` in front of it is missing.
  bool startsDefinition(Span span) const {
    // A definition that lost the `;` before it still parses, because its `=` then reads as a
    // comparison. What is left to recognise it by is its layout: the first column, names, and a
    // single `=`.
    if (!function || span.begin == 0 || span.begin >= source.size() ||
        source[span.begin - 1] != '\n')
      return false;
    // Names, then the `=` of a definition (not the `==` of other languages).
    std::size_t k = span.begin;
    auto isWordChar = [](char c) {
      return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    };
    // Each round passes one word that starts with a small letter and the blanks after it. For `g x
    // = 1` it passes `g` and `x` and stops at `=`, which makes a definition. For `g 1 = x` it
    // stops at the `1`, and for `g == x` at a doubled `=`; neither counts.
    while (k < source.size() && source[k] >= 'a' && source[k] <= 'z') {
      while (k < source.size() && isWordChar(source[k]))
        ++k;
      while (k < source.size() && (source[k] == ' ' || source[k] == '\t'))
        ++k;
    }
    if (k >= source.size() || source[k] != '=' || (k + 1 < source.size() && source[k + 1] == '='))
      return false;
    return lineColumn(source, span.begin).line > lineColumn(source, function->span.begin).line;
  }

  void variable(const std::string& name, Span span) {
    // Scope comes before everything else, so a defined name is never taken for a foreign word or a
    // misspelling.
    if (isLocal(name) || globals.count(name) || reported.count(name))
      return;
    std::vector<std::string> candidates(locals.begin(), locals.end());
    candidates.insert(candidates.end(), globalList.begin(), globalList.end());
    // The walk need not meet names in source order, so the habit with the smallest offset is kept
    // rather than the first one met. Habit words are not put into `reported`, so each later use is
    // compared as well.
    for (const Habit& habit : habits)
      if (habit.word == name) {
        // A habit explains the names around it too (`let y = x in y`): it comes first.
        if (!habitFound || span.begin < habitFound->span.begin)
          habitFound = Diagnostic{Severity::error, span, std::string(habit.message),
                                  std::string(habit.hint)};
        return;
      }
    // Marked before the kind of error is chosen, so later uses of the name in this function stay
    // silent whichever message the first one gets.
    reported.insert(name);
    if (startsDefinition(span)) {
      swallowed.push_back({name, span.begin});
      // The `;` belongs directly behind the last text of the previous definition, not behind its
      // comment, where it would be part of the comment. For `f = 1`, a line break and `g = 2`, `g`
      // stands at 6 and end is 5, so the edit inserts at 5 and gives `f = 1;`.
      const std::uint32_t end = endOfTextBefore(source, span.begin);
      return report(span,
                    "a `;` is missing before this line: `" + name + "` reads as part of the body of " +
                        quoted(function->name),
                    "end the definition of " + quoted(function->name) + " on line " +
                        std::to_string(lineColumn(source, end > 0 ? end - 1 : 0).line) +
                        " with `;`",
                    {Edit{Span{end, end}, ";"}});
    }
    // Names of the program itself, locals included, are tried before the prelude's, so a near miss
    // of a local variable is not corrected to a library function.
    std::string close = closestName(name, candidates);
    // Else one of the prelude's functions, which a program uses without defining them; of so
    // many names only one a single edit away is a likely misspelling.
    if (close.empty()) {
      close = closestName(name, prelude::functionNames());
      if (editDistance(name, close) > 1)
        close.clear();
    }
    std::string hint;
    std::vector<Edit> fix;
    // The hints go from the most to the least specific: a likely spelling, which alone carries an
    // edit, then a prelude function this program was built without, then advice for a function
    // known from other languages.
    if (!close.empty()) {
      hint = "did you mean " + quoted(close) + "?";
      fix = {Edit{span, close}};
    } else if (prelude::definesFunction(name)) {
      hint = "zelk takes " + quoted(name) + " from the prelude unless told --no-prelude; "
             "without it a program defines every function it uses (getProgArgs and the "
             "declared C functions are built in)";
    } else {
      hint = foreignLibraryHint(name);
    }
    report(span, quoted(name) + " is not defined", hint, std::move(fix));
  }

  void constructor(const std::string& name, Span span) {
    if (constructors.count(name) || reported.count(name))
      return;
    reported.insert(name);
    if (const std::string_view data = builtinDeclaration(name); !data.empty()) {
      // The insert fails when another constructor of the same type has already been reported:
      // after a missing `Cons`, a missing `Nil` returns here without an error.
      if (!missingDeclarations.insert(data).second)
        return; // one missing declaration, one error
      // The program may never have written this constructor: literals, lists and pairs are turned
      // into constructor calls. The message then speaks of what stands in the source, since a
      // complaint about `Cons` at a quote would make no sense to the reader.
      const std::string first = sourceAt(span);
      std::string message = "constructor " + quoted(name) + " is not declared";
      if (first == "\"")
        message = "a string is a list of characters, and `List` is not declared";
      else if (first == "[")
        message = "a list literal builds `Cons` and `Nil`, and `List` is not declared";
      else if (first == "(" && name == "Pair")
        message = "a pair is a `Pair`, which is not declared";
      // The empty span at 0 makes the edit an insertion in front of the whole program, so it
      // leaves the existing text as it is.
      return report(span, message, "add `" + std::string(data) + "` to the program",
                    {Edit{Span{0, 0}, std::string(data) + "\n"}});
    }
    // The opening parenthesis shows that the name came from tuple syntax, so what follows `Tuple`
    // is the number of components. A triple has the name `Tuple3`: n is 3, the parameters are ` a
    // b c`, and the suggested line is `data Tuple3 a b c = Tuple3 a b c;`.
    if (name.rfind("Tuple", 0) == 0 && sourceAt(span) == "(") {
      const std::string n = name.substr(5);
      std::string parameters;
      // The bound of 26 keeps the parameter names within the letters a to z.
      for (std::size_t k = 0; k < std::stoul(n) && k < 26; ++k)
        parameters += " " + std::string(1, static_cast<char>('a' + k));
      const std::string data = "data " + name + parameters + " = " + name + parameters + ";";
      return report(span, "a tuple of " + n + " is a " + quoted(name) + ", which is not declared",
                    "add `" + data + "` to the program", {Edit{Span{0, 0}, data + "\n"}});
    }
    const std::string close = closestName(name, constructorList);
    if (close.empty())
      return report(span, "constructor " + quoted(name) + " is not declared",
                    "declare it in a data type: `data T = " + name + " | ...;`");
    report(span, "constructor " + quoted(name) + " is not declared",
           "did you mean " + quoted(close) + "?", {Edit{span, close}});
  }

  void walk(const Expr& body) {
    // The second callback checks the constructor of a pattern and brings its variables into scope
    // for the alternative's body; the third takes the same number off the end again. The two must
    // stay paired and nested, or names of one alternative would be visible in the next.
    walkExpr(
        body,
        [&](const Expr& e, const ExprPlace&) {
          if (const auto* v = std::get_if<VarExpr>(&e.node))
            variable(v->name, e.span);
          else if (const auto* call = std::get_if<ConstructorCall>(&e.node))
            constructor(call->name, e.span);
        },
        [&](const CaseAlt& alt) {
          constructor(alt.constructor, alt.constructorSpan);
          locals.insert(locals.end(), alt.variables.begin(), alt.variables.end());
        },
        [&](const CaseAlt& alt) { locals.resize(locals.size() - alt.variables.size()); });
  }
};

// The offset of the word `word` inside span of source, or the span's start.
Span wordIn(std::string_view source, Span span, std::string_view word) {
  const std::string_view text = source.substr(span.begin, span.end - span.begin);
  // Looks for a whole word and goes on past matches inside longer ones. Searching `cfunction
  // putchar :: (char) -> int;` for `char`, it rejects the end of `putchar`, which has a `t` in
  // front, and takes the `char` in the parentheses. If no whole word matches, the result is the
  // full span, so the error still has a place.
  for (std::size_t at = text.find(word); at != std::string_view::npos;
       at = text.find(word, at + 1)) {
    auto isWordChar = [](char c) {
      return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    };
    const bool startsWord = at == 0 || !isWordChar(text[at - 1]);
    const bool endsWord = at + word.size() == text.size() || !isWordChar(text[at + word.size()]);
    if (startsWord && endsWord)
      return Span{span.begin + static_cast<std::uint32_t>(at),
                  span.begin + static_cast<std::uint32_t>(at + word.size())};
  }
  return span;
}

// Where an expression stands in its parent.
enum class Role { body, operand, argument, appliedFunction, field, scrutinee, alternative, other };
// A null expr means that nothing had the wanted span, and the role is then `other`. The
// grandparent is kept because two hints need it: the application around an operator, and the case
// around a case.
struct Located {
  const Expr* expr = nullptr;
  const Expr* parent = nullptr;
  Role role = Role::other;
  const Expr* grandparent = nullptr;
};

// The expression with exactly this span in the body (the innermost such), with its parent.
struct Finder {
  Span target;
  Located best;
  void find(const Expr& e, const Expr* parent, Role role, const Expr* grandparent) {
    // Prunes subtrees that lie wholly outside the target. This relies on the span of an expression
    // enclosing those of its children.
    if (e.span.begin > target.end || e.span.end < target.begin)
      return;
    // The children are searched afterwards and overwrite this result, which is how the innermost
    // of several expressions with equal spans wins.
    if (e.span == target)
      best = Located{&e, parent, role, grandparent};
    // In these calls `&e` becomes the child's parent, and the parent of e becomes its grandparent.
    // Each role fixes the kind of node the parent is, and `diagnoseFailure` relies on that when it
    // takes the parent apart without a test.
    if (const auto* app = std::get_if<AppExpr>(&e.node)) {
      find(*app->function, &e, Role::appliedFunction, parent);
      find(*app->argument, &e, Role::argument, parent);
    } else if (const auto* call = std::get_if<ConstructorCall>(&e.node)) {
      for (const ExprPtr& a : call->arguments)
        find(*a, &e, Role::field, parent);
    } else if (const auto* op = std::get_if<OpExpr>(&e.node)) {
      find(*op->left, &e, Role::operand, parent);
      find(*op->right, &e, Role::operand, parent);
    } else if (const auto* c = std::get_if<CaseExpr>(&e.node)) {
      find(*c->scrutinee, &e, Role::scrutinee, parent);
      for (const CaseAlt& alt : c->alternatives)
        find(*alt.body, &e, Role::alternative, parent);
    }
  }
};

// The name an application's head, if it is a variable or constructor.
std::string headName(const Expr& e) {
  // Applications nest to the left: `f x y` is `(f x) y`, so following the function side twice
  // reaches `f`. When the head is something else, such as a case, the result is empty and the
  // messages say "the function".
  const Expr* f = &e;
  while (const auto* app = std::get_if<AppExpr>(&f->node))
    f = app->function.get();
  if (const auto* v = std::get_if<VarExpr>(&f->node))
    return v->name;
  if (const auto* c = std::get_if<ConstructorCall>(&f->node))
    return c->name;
  return "";
}

// The outermost constructor of t: a type's name, "->", or empty for a variable.
std::string headOf(const Type& t) {
  // Char and Int give the same head, so a comparison of heads cannot tell a character from a
  // number. An empty result stands for a type variable, which has no outermost constructor.
  if (std::holds_alternative<FunType>(t.node))
    return "->";
  if (const auto* a = std::get_if<AlgType>(&t.node))
    return a->name == "Char" ? "Int" : a->name;
  return "";
}

// "an Int", "a List a", "a function a -> b", "a value of any type a".
std::string described(const Type& t, TypeNamer& namer) {
  const std::string text = printReadableType(t, namer);
  if (std::holds_alternative<TypeVar>(t.node))
    return "a value of any type " + text;
  if (isFunctionType(t))
    return "a function " + text;
  // The article follows the first letter of the printed type: `Int` gives "an Int" and `List Int`
  // gives "a List Int".
  const char first = text.empty() ? 'x' : text[0];
  const bool vowel = std::string_view("AEIOU").find(first) != std::string_view::npos;
  return (vowel ? "an " : "a ") + text;
}

std::string slice(std::string_view source, std::uint32_t begin, std::uint32_t end) {
  // begin is limited first because clamp needs its lower bound to be no greater than its upper
  // one. With a source of 10 bytes, a slice from 8 to 20 gives the last two bytes, and one from 6
  // to 4 is empty.
  begin = std::min<std::uint32_t>(begin, static_cast<std::uint32_t>(source.size()));
  end = std::clamp<std::uint32_t>(end, begin, static_cast<std::uint32_t>(source.size()));
  return std::string(source.substr(begin, end - begin));
}

} // namespace

namespace {

// The C functions every program may declare, with the one type each has.
struct BuiltinCFunction {
  std::string_view name, type;
};
// The types are compared as text with what `cTypeText` builds, so entries must follow its layout
// exactly, with a comma and one blank between parameters. A missing blank would make a correct
// declaration look wrong.
constexpr BuiltinCFunction builtinCFunctions[] = {
    {"traceThis", "(string) -> int"},          {"creadF", "(string) -> string"},
    {"cwriteF", "(string, string) -> string"}, {"cappendF", "(string, string) -> string"},
    {"cabort", "(string) -> string"},         {"cputStr", "(string) -> int"},
    {"cputErr", "(string) -> int"},           {"cgetChar", "(int) -> int"},
    {"cgetCharAt", "(int) -> int"},           {"cinputAt", "(int) -> string"},
};

std::string cTypeText(const CFunDef& c) {
  // Two string parameters and a string result give `(string, string) -> string`; no parameters
  // give `() -> ` and the result type.
  std::string text = "(";
  for (std::size_t k = 0; k < c.parameterTypes.size(); ++k)
    text += (k == 0 ? "" : ", ") + c.parameterTypes[k];
  return text + ") -> " + c.resultType;
}

std::string lineOf(std::string_view source, Span span) {
  return std::to_string(lineColumn(source, span.begin).line);
}

} // namespace

std::vector<Diagnostic> builtinNameErrors(std::string_view source, const Program& program) {
  std::vector<Diagnostic> errors;
  const std::string arguments = "getProgArgs";
  const std::string otherName = "give it another name";
  // Points into `program.cfunctions`, which does not change during the check, so the pointers stay
  // valid.
  std::unordered_map<std::string, const CFunDef*> declared;
  for (const CFunDef& c : program.cfunctions) {
    // Leaves before the name enters `declared`, so declaring and defining `getProgArgs` gives two
    // errors that both call it built in.
    if (c.name == arguments) {
      errors.push_back({Severity::error, c.nameSpan,
                        "`getProgArgs` is built in (the program's arguments): it cannot be "
                        "declared as a C function",
                        otherName});
      continue;
    }
    // emplace leaves an existing entry alone, so a third declaration is also sent to the line of
    // the first. Repeated declarations skip the type check below, since the error about the
    // repetition is enough.
    if (auto [it, isNew] = declared.emplace(c.name, &c); !isNew) {
      errors.push_back({Severity::error, c.nameSpan, quoted(c.name) + " is declared twice",
                        "the first declaration is at line " + lineOf(source, it->second->nameSpan)});
      continue;
    }
    // Declaring a built-in C function is allowed as long as the type is the same; another name may
    // have whatever type its own C function has.
    for (const BuiltinCFunction& builtin : builtinCFunctions)
      if (builtin.name == c.name && builtin.type != cTypeText(c))
        errors.push_back({Severity::error, c.nameSpan,
                          quoted(c.name) + " is a built-in C function of type `" +
                              std::string(builtin.type) + "`, not `" + cTypeText(c) + "`",
                          "declare it as `cfunction " + c.name + " :: " +
                              std::string(builtin.type) + ";`, or name a C function of your "
                              "own otherwise"});
  }
  for (const FunDef& f : program.functions) {
    if (f.name == arguments)
      errors.push_back({Severity::error, f.nameSpan,
                        "`getProgArgs` is built in (the program's arguments): it cannot be "
                        "defined",
                        otherName});
    else if (auto it = declared.find(f.name); it != declared.end())
      errors.push_back({Severity::error, f.nameSpan,
                        quoted(f.name) + " is declared as a C function at line " +
                            lineOf(source, it->second->nameSpan) + ": it cannot be defined too",
                        otherName});
  }
  return errors;
}

std::vector<Diagnostic> diagnoseNames(std::string_view source, const Program& program) {
  std::vector<Diagnostic> errors = builtinNameErrors(source, program);
  // Functions and constructors defined twice, with both places.
  for (Diagnostic& d : duplicateDefinitions(source, program))
    errors.push_back(std::move(d));
  for (const CFunDef& c : program.cfunctions) {
    // Parameters and result are checked in one list. The break after the first unknown type limits
    // a declaration to one such error, even if the same wrong type occurs in it several times.
    std::vector<std::string> types = c.parameterTypes;
    types.push_back(c.resultType);
    for (const std::string& type : types)
      if (type != "int" && type != "string") {
        errors.push_back(Diagnostic{Severity::error, wordIn(source, c.span, type),
                                    "unknown C type " + quoted(type) + " in the declaration of " +
                                        quoted(c.name),
                                    "the C types are `int` and `string`"});
        break;
      }
  }
  // The scope walk needs a sound set of declared names to compare against, so it waits until the
  // declarations themselves raise no error.
  if (!errors.empty())
    return errors;

  // `getProgArgs` is in scope without being defined or declared in the program, so it is put in by
  // hand, in the set and in the list.
  std::unordered_set<std::string> globals{"getProgArgs"};
  std::vector<std::string> globalList{"getProgArgs"};
  for (const FunDef& f : program.functions) {
    globals.insert(f.name);
    globalList.push_back(f.name);
  }
  for (const CFunDef& c : program.cfunctions) {
    globals.insert(c.name);
    globalList.push_back(c.name);
  }
  std::unordered_set<std::string> constructors;
  std::vector<std::string> constructorList;
  for (const DataTypeDef& d : program.dataTypes)
    for (const DataTypeAlt& alt : d.alternatives) {
      constructors.insert(alt.name);
      constructorList.push_back(alt.name);
    }
  ScopeWalk walk{source, globals, constructors, globalList, constructorList, {}, nullptr, {}, {}, {}, {}, {}};
  // Filled during the loop and used after it, because a definition hidden in a later function may
  // be called from an earlier one.
  std::unordered_set<std::string> hiddenDefinitions;
  for (const FunDef& f : program.functions) {
    // The walk object is shared by all functions, and the state of the last one must be cleared
    // here. `missingDeclarations` is left as it is on purpose, since it counts for the whole
    // program.
    walk.locals = f.parameters;
    walk.function = &f;
    walk.found.clear();
    walk.habitFound.reset();
    walk.reported.clear();
    walk.swallowed.clear();
    walk.walk(*f.body);
    // A habit explains the names around it: it is the function's one error. A missing `;`
    // explains the names after it in the function, and the uses of the definition it hides.
    if (walk.habitFound) {
      errors.push_back(std::move(*walk.habitFound));
      continue;
    }
    // Errors behind the first swallowed definition come from text that belongs to another
    // function, so they are dropped. In `f = 1`, then `g x = x + y` on the next line, the error
    // for `g` begins exactly at hidden and passes the `<=`; those for `x` and `y` lie behind it.
    // With nothing swallowed, the limit is the end of the function.
    const std::uint32_t hidden = walk.swallowed.empty() ? f.span.end : walk.swallowed.front().at;
    for (Diagnostic& d : walk.found)
      if (d.span.begin <= hidden)
        errors.push_back(std::move(d));
    for (const auto& s : walk.swallowed)
      hiddenDefinitions.insert(s.name);
  }
  // Once the `;` is back, the hidden definitions exist, so uses of them elsewhere are no errors.
  // The test goes by the source text under the error and by the end of its message, so the wording
  // in `variable` must keep ending in these words. The error about the missing `;` ends
  // differently and stays.
  std::erase_if(errors, [&](const Diagnostic& d) {
    return hiddenDefinitions.count(std::string(slice(source, d.span.begin, d.span.end))) &&
           d.message.ends_with("is not defined");
  });
  // Puts errors from the declaration of data and those from the functions into one order by place;
  // errors at the same offset keep the order in which they were found.
  std::stable_sort(errors.begin(), errors.end(), [](const Diagnostic& a, const Diagnostic& b) {
    return a.span.begin < b.span.begin;
  });
  return errors;
}

namespace {

// The function whose definition holds span, if any.
const FunDef* functionAt(const Program& program, Span span) {
  for (const FunDef& f : program.functions)
    if (f.span.begin <= span.begin && span.end <= f.span.end)
      return &f;
  return nullptr;
}

Located locate(const FunDef* function, Span span) {
  // A null function gives an empty result, so callers can hand over what `functionAt` returns
  // without a test of their own.
  if (!function)
    return {};
  Finder finder{span, {}};
  finder.find(*function->body, nullptr, Role::body, nullptr);
  return finder.best;
}

// "operands are atoms: `1 + length ys` reads as `(1 + length) ys`; write `1 + (length ys)`",
// when the operand operand of op is the head of the application around op.
// With the edit that writes it.
struct AtomHint {
  std::string hint;
  std::vector<Edit> fix;
};
AtomHint atomHint(std::string_view source, const Expr& op, const Expr& operand,
                  const Expr* around) {
  // The hint fits one shape: the operator is the function side of an application and the suspect
  // is its right operand, as `length` is in `1 + length ys`. The left operand is not next to the
  // argument, so it gets no hint. The caller must pass an operator expression as op.
  if (!around || !std::holds_alternative<AppExpr>(around->node) ||
      std::get<AppExpr>(around->node).function.get() != &op ||
      std::get<OpExpr>(op.node).right.get() != &operand)
    return {};
  // A parenthesised last argument ends inside its parentheses: the text goes on to the ones
  // that close what it opened.
  std::uint32_t end = around->span.end;
  // In `1 + f (g x)` the application ends at 10, behind the `x` and before the closing
  // parenthesis. The count up to there is 1, so the second loop takes the `)` at 10 and moves end
  // to 11. The text written is then `1 + (f (g x))`; without this step the last parenthesis would
  // end up outside the edit.
  int open = 0;
  for (std::uint32_t k = around->span.begin; k < end && k < source.size(); ++k)
    open += source[k] == '(' ? 1 : source[k] == ')' ? -1 : 0;
  for (std::uint32_t k = end; open > 0 && k < source.size(); ++k) {
    if (source[k] == ')') {
      --open;
      end = k + 1;
    } else if (source[k] != ' ' && source[k] != '\t') {
      break;
    }
  }
  const std::string written = slice(source, around->span.begin, operand.span.begin) + "(" +
                              slice(source, operand.span.begin, end) + ")";
  return {"operands are atoms: `" + slice(source, around->span.begin, end) +
              "` reads as `(" + slice(source, op.span.begin, op.span.end) + ")" +
              slice(source, op.span.end, end) + "`; write `" + written + "`",
          {Edit{Span{around->span.begin, end}, written}}};
}


// The fields of the constructor name, or -1 if it is not declared.
int fieldsOf(const Program& program, const std::string& name) {
  for (const DataTypeDef& d : program.dataTypes)
    for (const DataTypeAlt& alt : d.alternatives)
      if (alt.name == name)
        return static_cast<int>(alt.fieldTypes.size());
  return -1;
}

std::string fieldCount(int n) {
  return n == 0 ? "no fields" : n == 1 ? "1 field" : std::to_string(n) + " fields";
}

// The names of a function that passes a constructor's fields on: `just x = Just x`.
std::string wrapperName(const Program& program, const std::string& constructor) {
  // Turns the capital first letter into a small one, so the name must not be empty. `Just` gives
  // `just`; if the program already has a function of that name, `just1` is tried, then `just2`.
  // Keywords count as taken, because a constructor's name in small letters may be one.
  std::string base = constructor;
  base[0] = static_cast<char>(base[0] - 'A' + 'a');
  auto taken = [&](const std::string& name) {
    return isKeyword(name) || std::any_of(program.functions.begin(), program.functions.end(),
                                          [&](const FunDef& f) { return f.name == name; });
  };
  std::string name = base;
  for (int k = 1; taken(name); ++k)
    name = base + std::to_string(k);
  return name;
}

// A constructor given fewer or more fields than it has.
Diagnostic constructorArity(const Program& program,
                            const std::string& name, Span where) {
  const int fields = fieldsOf(program, name);
  const Located located = locate(functionAt(program, where), where);
  const auto* call = located.expr ? std::get_if<ConstructorCall>(&located.expr->node) : nullptr;
  // Without a declaration there is no count to compare with, and without the call there is no
  // number of arguments to name, so the message stays general.
  if (fields < 0 || !call)
    return Diagnostic{Severity::error, where, "wrong number of fields for " + quoted(name), ""};
  const int given = static_cast<int>(call->arguments.size());
  if (given > fields)
    return Diagnostic{Severity::error, where,
                      quoted(name) + " has " + fieldCount(fields) + ", but is given " +
                          std::to_string(given),
                      "a constructor takes its fields as atoms: parenthesise a field that is an "
                      "application, `Cons (f x) xs`"};
  // Fewer: a constructor passed on as a function.
  const std::string wrapper = wrapperName(program, name);
  // For `Pair` passed without arguments the parameters are ` x1 x2` and the definition is `pair x1
  // x2 = Pair x1 x2;`. A constructor with one field gets a plain ` x`.
  std::string parameters;
  for (int k = 0; k < fields; ++k)
    parameters += " x" + std::to_string(k + 1);
  if (fields == 1)
    parameters = " x";
  const std::string definition = wrapper + parameters + " = " + name + parameters + ";";
  std::vector<Edit> fix;
  // With no arguments the span is the constructor alone, and replacing it with the wrapper's name
  // is the whole change at that place. When some fields are given, the advice comes without an
  // edit. The function is not null here, because `call` was found inside it.
  if (given == 0) {
    const FunDef* function = functionAt(program, where);
    fix = {Edit{Span{function->span.begin, function->span.begin}, definition + "\n"},
           Edit{where, wrapper}};
  }
  return Diagnostic{Severity::error, where,
                    quoted(name) + " has " + fieldCount(fields) + ", but is given " +
                        std::to_string(given) + ": a constructor takes all its fields at once",
                    "to pass it as a function, wrap it in one: define `" + definition +
                        "` and pass `" + wrapper + "`",
                    fix};
}

// A pattern that names fewer or more fields than its constructor has.
Diagnostic patternArity(const Program& program, const std::string& name, Span where) {
  const int fields = fieldsOf(program, name);
  const FunDef* function = functionAt(program, where);
  Span span = where;
  int named = -1;
  // The alternative of the constructor in the case at where.
  const Located located = locate(function, where);
  // The failure points at the case as a whole, so the alternative is found again by its
  // constructor and its wrong number of variables. If there are several, the first is reported.
  if (located.expr)
    if (const auto* c = std::get_if<CaseExpr>(&located.expr->node))
      for (const CaseAlt& alt : c->alternatives)
        if (alt.constructor == name && static_cast<int>(alt.variables.size()) != fields) {
          // Narrows the error to the pattern, from the constructor to its last variable. For `Cons
          // x -> ...` that is `Cons x`, with named = 1 and fields = 2: "the pattern names 1 of the
          // 2 fields of `Cons`".
          span = Span{alt.constructorSpan.begin,
                      alt.variableSpans.empty() ? alt.constructorSpan.end
                                                : alt.variableSpans.back().end};
          named = static_cast<int>(alt.variables.size());
          break;
        }
  if (fields < 0 || named < 0)
    return Diagnostic{Severity::error, where,
                      "wrong number of fields in the pattern for " + quoted(name), ""};
  return Diagnostic{Severity::error, span,
                    named < fields ? "the pattern names " + std::to_string(named) + " of the " +
                                         fieldCount(fields) + " of " + quoted(name)
                                   : "the pattern names " + std::to_string(named) + " fields, but " +
                                         quoted(name) + " has " + fieldCount(fields),
                    "a pattern names every field of its constructor, once each"};
}

} // namespace

Diagnostic diagnoseFailure(std::string_view source, const Program& program,
                           const Failure& failure) {
  // A failure without a place is shown at the start of the source.
  const Span fallback = failure.where.value_or(Span{0, 0});
  if (failure.unknownName) {
    // A name the scope walk did not catch: name it where it arose.
    const Span where = failure.unknownName->where.value_or(fallback);
    return Diagnostic{Severity::error, where, quoted(failure.unknownName->name) + " is not defined",
                      ""};
  }
  if (failure.kind == FailureKind::operandNotNumber) {
    // An operand that is not a number; the left one is checked first.
    const Located located = locate(functionAt(program, fallback), fallback);
    if (located.expr && std::holds_alternative<OpExpr>(located.expr->node)) {
      const auto& op = std::get<OpExpr>(located.expr->node);
      ExpressionTypes types(source, program, {op.left.get(), op.right.get()});
      for (const Expr* operand : {op.left.get(), op.right.get()}) {
        const std::optional<std::string> type = types.describe(operand);
        // An operand whose type is unknown, numeric or still open cannot be the one to blame. The
        // test goes by the wording of `describe`, so a change there must be made here too. If
        // neither operand stands out, the error covers the whole operator expression.
        if (!type || *type == "an Int" || *type == "a Char" ||
            type->rfind("a value of any type", 0) == 0)
          continue;
        AtomHint atom = atomHint(source, *located.expr, *operand, located.parent);
        return Diagnostic{Severity::error, operand->span,
                          "this operand is " + *type + ", but " + quoted(op.op) + " needs an Int",
                          std::move(atom.hint), std::move(atom.fix)};
      }
      return Diagnostic{Severity::error, located.expr->span,
                        "the operands of " + quoted(op.op) + " must be numbers", ""};
    }
  }
  // Failures that do not come from unifying two types end here. The two arity cases build complete
  // diagnostics and return at once; the others change the message or hint and share the last
  // return.
  if (!failure.typeMismatch) {
    std::string message = failure.message;
    std::string hint;
    if (failure.kind == FailureKind::typeGrowth) {
      message = "the type of this expression grows without bound";
      hint = "a function applied to itself, directly or through another, makes its type ever "
             "larger; give the two uses different functions";
    } else if (failure.kind == FailureKind::constructorArity) {
      return constructorArity(program, failure.constructor, fallback);
    } else if (failure.kind == FailureKind::patternArity) {
      return patternArity(program, failure.constructor, fallback);
    } else if (message.rfind("type error: ", 0) == 0) {
      // 12 is the length of the prefix `type error: `, with its blank.
      message = message.substr(12);
    }
    // Keeps the message on one line.
    std::replace(message.begin(), message.end(), '\n', ' ');
    return Diagnostic{Severity::error, fallback, message, hint};
  }

  const TypeMismatchDetail& detail = *failure.typeMismatch;
  const Span at = detail.expression.value_or(fallback);
  const FunDef* function = functionAt(program, at);
  const Located located = locate(function, at);
  // The expressions whose types will be asked for are handed over before the second inference. For
  // an application both sides are needed, since the message names the argument's type and the
  // function's parameter, whichever of the two failed.
  std::vector<const Expr*> targets;
  if (located.expr)
    targets.push_back(located.expr);
  if (located.parent) {
    if (const auto* app = std::get_if<AppExpr>(&located.parent->node)) {
      targets.push_back(app->function.get());
      targets.push_back(app->argument.get());
    }
  }
  ExpressionTypes types(source, program, targets);
  TypeNamer namer;
  // What unification met: the context's expectation (left) and the expression's (right).
  // Which of the two is the expression's own type: the one whose outermost constructor is
  // that of the type the second inference gives the expression.
  const Type* own = detail.right.get();
  const Type* wanted = detail.left.get();
  if (located.expr) {
    // If the mismatch has Int on the right and List on the left, and the second inference says
    // that the expression is a List, the sides are exchanged and List becomes its own type. An
    // empty head proves nothing, so the order is then left alone.
    const std::string head = types.head(located.expr);
    if (!head.empty() && head == headOf(*wanted) && head != headOf(*own))
      std::swap(own, wanted);
  }
  const std::string innerActual = described(*own, namer);
  const std::string innerExpected = described(*wanted, namer);
  // The second inference describes the expression as a whole, while the mismatch may concern a
  // part of its type, so the mismatch serves as the fallback.
  const std::string actual =
      located.expr ? types.describe(located.expr).value_or(innerActual) : innerActual;
  std::string message, hint;
  std::vector<Edit> fix;
  Span span = at;
  // `Finder` sets each role together with its parent, so the std::get calls below cannot meet the
  // wrong kind of node. The roles `body` and `other` come without a parent, and their cases do not
  // touch it.
  switch (located.role) {
  case Role::operand: {
    const auto& op = std::get<OpExpr>(located.parent->node);
    message = "this operand is " + actual + ", but " + quoted(op.op) + " needs an Int";
    AtomHint atom = atomHint(source, *located.parent, *located.expr, located.grandparent);
    hint = std::move(atom.hint);
    fix = std::move(atom.fix);
    break;
  }
  case Role::argument: {
    const auto& app = std::get<AppExpr>(located.parent->node);
    const std::string head = headName(*located.parent);
    message = "this argument is " + actual + ", but " +
              (head.empty() ? std::string("the function") : quoted(head)) + " needs " +
              types.describeParameter(app.function.get()).value_or(innerExpected);
    break;
  }
  case Role::appliedFunction: {
    const auto& app = std::get<AppExpr>(located.parent->node);
    // Two different mistakes end up at the function side of an application. If the head is no
    // function, it is the error itself. If it is one, its parameter does not suit the argument, so
    // the blame and the span move to the argument.
    if (!types.isFunction(located.expr)) {
      message = "this is " + actual + ", not a function: it cannot take an argument";
      break;
    }
    const std::string head = headName(*located.parent);
    span = app.argument->span;
    // The fallbacks are the reverse of those for an argument: here the located expression is the
    // function, so its own side of the mismatch describes the parameter and the other side the
    // argument.
    message = "this argument is " + types.describe(app.argument.get()).value_or(innerExpected) +
              ", but " + (head.empty() ? std::string("the function") : quoted(head)) + " needs " +
              types.describeParameter(located.expr).value_or(innerActual);
    break;
  }
  case Role::field: {
    const auto& call = std::get<ConstructorCall>(located.parent->node);
    message = "this field is " + actual + ", but " + quoted(call.name) + " needs " + innerExpected;
    break;
  }
  case Role::scrutinee:
    message = "this is " + actual + ", but the alternatives of the case match " + innerExpected;
    break;
  case Role::alternative: {
    message = "this alternative gives " + actual + ", but the case must give " + innerExpected;
    // A case that is an outer case's alternative, unparenthesised, takes the alternatives after
    // it: the failing one may be the outer case's.
    const auto& inner = std::get<CaseExpr>(located.parent->node);
    const auto* outer =
        located.grandparent ? std::get_if<CaseExpr>(&located.grandparent->node) : nullptr;
    const bool nested =
        outer && std::any_of(outer->alternatives.begin(), outer->alternatives.end(),
                             [&](const CaseAlt& alt) { return alt.body.get() == located.parent; });
    // Looks at the last character before the inner case, past blanks and comments. An opening
    // parenthesis there means that the case is already closed off and cannot have taken
    // alternatives from outside.
    const std::uint32_t before = endOfTextBefore(source, located.parent->span.begin);
    const bool parenthesised = before > 0 && source[before - 1] == '(';
    // Starts at 1 because the inner case must keep at least its first alternative. If the body of
    // its third alternative fails, k is 2 and the closing parenthesis goes behind the second,
    // which gives the third and those after it back to the outer case.
    for (std::size_t k = 1; nested && !parenthesised && k < inner.alternatives.size(); ++k)
      if (inner.alternatives[k].body.get() == located.expr) {
        const std::uint32_t end = inner.alternatives[k - 1].span.end;
        hint = "a `case` inside an alternative takes all the alternatives after it: if this one "
               "belongs to the case around it, put the inner case in parentheses, `(case ... )`";
        fix = {Edit{Span{located.parent->span.begin, located.parent->span.begin}, "("},
               Edit{Span{end, end}, ")"}};
      }
    break;
  }
  case Role::body:
    message = "the body of " + quoted(detail.function) + " is " + actual + ", but " +
              quoted(detail.function) + " must give " + innerExpected;
    break;
  case Role::other:
    message = "type mismatch in " + quoted(detail.function) + ": " + innerActual + " and " +
              innerExpected + " do not match";
    break;
  }
  return Diagnostic{Severity::error, span, message, hint, fix};
}

namespace {

// The cases of a body whose alternatives match constructors of different data types.
struct MixedCases {
  std::string_view source;
  const Program& program;
  const std::unordered_map<std::string, const DataTypeDef*>& typeOf;
  std::vector<Diagnostic>& out;

  const DataTypeDef* dataOf(const std::string& constructor) const {
    const auto it = typeOf.find(constructor);
    return it == typeOf.end() ? nullptr : it->second;
  }

  // Whether the expression at span stands in parentheses of its own.
  bool parenthesised(Span span) const {
    const std::uint32_t before = endOfTextBefore(source, span.begin);
    return before > 0 && source[before - 1] == '(';
  }

  std::string constructorsOf(const DataTypeDef& d) const {
    std::string names;
    for (const DataTypeAlt& alt : d.alternatives)
      names += (names.empty() ? "`" : ", `") + alt.name + "`";
    return names;
  }

  void check(const Expr& e, const CaseExpr& c, const CaseExpr* outer) {
    // front() needs at least one alternative; `walk` makes sure of that. A constructor of no known
    // type gives nothing to compare with, so such a case is passed over.
    const DataTypeDef* first = dataOf(c.alternatives.front().constructor);
    if (!first)
      return;
    const CaseAlt* odd = nullptr;
    std::size_t oddIndex = 0;
    // Stops at the first alternative of another type. Unknown constructors are skipped, because
    // their type cannot be compared.
    for (std::size_t k = 1; k < c.alternatives.size() && !odd; ++k)
      if (const DataTypeDef* d = dataOf(c.alternatives[k].constructor); d && d != first) {
        odd = &c.alternatives[k];
        oddIndex = k;
      }
    if (!odd)
      return;
    // The types are inferred again after the early returns, so a case that does not mix types does
    // not pay for it.
    ExpressionTypes types(source, program, {c.scrutinee.get()});
    const std::string scrutineeHead = types.head(c.scrutinee.get());
    const DataTypeDef* oddType = dataOf(odd->constructor);
    std::string message, hint;
    std::vector<Edit> fix;
    // The scrutinee's own type tells which alternatives are wrong; else the first one does.
    const CaseAlt* wrong = odd;
    // For `case xs of True -> 1; Nil -> 2` with xs a list, first is Bool and the odd type is List.
    // The scrutinee agrees with the odd one, so `True` is reported and not `Nil`.
    if (scrutineeHead == oddType->name)
      wrong = &c.alternatives.front();
    const DataTypeDef* wrongType = dataOf(wrong->constructor);
    const bool known = scrutineeHead == first->name || scrutineeHead == oddType->name;
    const std::optional<std::string> scrutinee = types.describe(c.scrutinee.get());
    if (known && scrutinee)
      message = quoted(wrong->constructor) + " is a constructor of " + quoted(wrongType->name) +
                ", but this case is on " + *scrutinee;
    else
      message = quoted(wrong->constructor) + " is a constructor of " + quoted(wrongType->name) +
                ", but this case is on a " + quoted(first->name) + ", as its first alternative, " +
                quoted(c.alternatives.front().constructor) + ", says";
    // An alternative was taken from the outer case if the inner one has no parentheses around it
    // and the outer one matches constructors of the odd type. When the first alternative is the
    // wrong one, this explanation does not fit.
    const bool swallowed = wrong == odd && outer && !parenthesised(e.span) &&
                           std::any_of(outer->alternatives.begin(), outer->alternatives.end(),
                                       [&](const CaseAlt& alt) {
                                         return dataOf(alt.constructor) == oddType;
                                       });
    if (swallowed) {
      // oddIndex is at least 1, since the search began there, so there is an alternative before
      // it. The inner case is closed behind that one.
      const Span last = c.alternatives[oddIndex - 1].span;
      hint = "a `case` inside an alternative takes all the alternatives after it, and this one "
             "belongs to the case around it: put the inner case in parentheses, `(case ... )`";
      fix = {Edit{Span{e.span.begin, e.span.begin}, "("}, Edit{Span{last.end, last.end}, ")"}};
    } else {
      // Of the two types found, the right one is whichever the wrong alternative does not belong
      // to; the hint lists its constructors.
      const DataTypeDef* right = wrongType == first ? oddType : first;
      hint = "the alternatives of a case match the constructors of one type, here " +
             quoted(right->name) + ": " + constructorsOf(*right);
    }
    out.push_back(Diagnostic{Severity::error, wrong->constructorSpan, message, hint, fix});
  }

  // outer: the case whose alternative's body e is, if it is one.
  void walk(const Expr& body, const CaseExpr* outer) {
    walkExpr(body, [&](const Expr& e, const ExprPlace& place) {
      // The root of the walk takes its surrounding case from the caller, the expressions below it
      // from their place in the walk. Cases without alternatives are left out, because `check`
      // reads the first one.
      if (const auto* c = std::get_if<CaseExpr>(&e.node); c && !c->alternatives.empty())
        check(e, *c, &e == &body ? outer : place.caseOf);
    });
  }
};

} // namespace

std::vector<Diagnostic> diagnoseCaseConstructors(std::string_view source, const Program& program) {
  // Holds pointers into `program.dataTypes`, so the program must outlive the check. If two types
  // declare the same constructor, emplace keeps the first.
  std::unordered_map<std::string, const DataTypeDef*> typeOf;
  for (const DataTypeDef& d : program.dataTypes)
    for (const DataTypeAlt& alt : d.alternatives)
      typeOf.emplace(alt.name, &d);
  std::vector<Diagnostic> out;
  MixedCases cases{source, program, typeOf, out};
  for (const FunDef& f : program.functions)
    cases.walk(*f.body, nullptr);
  return out;
}

std::optional<std::string> functionOfFailure(const Program& program, const Failure& failure) {
  // The name recorded with the mismatch is preferred. Without it the function is found by place,
  // first that of the mismatched expression, then that of the failure; a place outside all
  // definitions gives nothing.
  if (failure.typeMismatch && !failure.typeMismatch->function.empty())
    return failure.typeMismatch->function;
  const std::optional<Span> where =
      failure.typeMismatch && failure.typeMismatch->expression ? failure.typeMismatch->expression
                                                               : failure.where;
  if (!where)
    return std::nullopt;
  if (const FunDef* f = functionAt(program, *where))
    return f->name;
  return std::nullopt;
}

} // namespace zelk
