// The parse-error diagnosis: the grammar is run again with the recorder of the furthest failure,
// and what was expected there, the definition being read and the text found there make the
// message.
#include "compiler/diagnose/parse_diagnosis.h"

#include "compiler/frontend/grammar.h"
#include "compiler/frontend/lexer.h"

#include <algorithm>

namespace zelk {
namespace {

// Plain ASCII ranges, free of the locale; a byte above 0x7f is in none of these classes, so
// tokenAt returns it as a token of its own.
bool isUpper(char c) {
  return c >= 'A' && c <= 'Z';
}
bool isLower(char c) {
  return c >= 'a' && c <= 'z';
}
bool isDigit(char c) {
  return c >= '0' && c <= '9';
}
bool isAlnum(char c) {
  return isUpper(c) || isLower(c) || isDigit(c);
}
bool isBlank(char c) {
  return c == ' ' || c == '\n' || c == '\t';
}

// The token that begins at the start of text: a word, a number, an operator or one byte.
std::string_view tokenAt(std::string_view text) {
  if (text.empty())
    return text;
  std::size_t n = 1;
  const char c = text[0];
  if (isAlnum(c)) {
    while (n < text.size() && isAlnum(text[n]))
      ++n;
  } else if (std::string_view("-<>=:").find(c) != std::string_view::npos) {
    // At most two of these characters go together, which covers `->`, `::`, `<=` and `>=`; the
    // pairing does not look at meaning, so `=-` is one token as well.
    while (n < text.size() && n < 2 &&
           std::string_view("-<>=:").find(text[n]) != std::string_view::npos)
      ++n;
  }
  return text.substr(0, n);
}

// The token that ends right before `at` (behind any blanks), or empty.
std::string_view tokenBefore(std::string_view text, std::size_t at) {
  while (at > 0 && isBlank(text[at - 1]))
    --at;
  if (at == 0)
    return {};
  std::size_t start = at - 1;
  if (isAlnum(text[start]))
    while (start > 0 && isAlnum(text[start - 1]))
      --start;
  else if (start > 0 && std::string_view("-<>=:").find(text[start - 1]) != std::string_view::npos &&
           std::string_view("-<>=:").find(text[start]) != std::string_view::npos)
    --start;
  return text.substr(start, at - start);
}

bool isOperator(std::string_view token) {
  for (std::string_view op : {"+", "-", "*", "/", "=", "<", ">", "<=", ">="})
    if (token == op)
      return true;
  return false;
}

std::string quoted(std::string_view text) {
  constexpr std::size_t longest = 24;
  const bool cut = text.size() > longest;
  std::string out = "`";
  // Control bytes are written in hex, so a message stays on one line: a newline, 0x0a, splits into
  // 0 and 10 and becomes `\x0a`. The limit of 24 counts bytes of the text, before this expansion.
  for (char c : text.substr(0, longest)) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) {
      static const char digits[] = "0123456789abcdef";
      out += "\\x";
      out += digits[byte >> 4];
      out += digits[byte & 15];
    } else {
      out += c;
    }
  }
  return out + (cut ? "...`" : "`");
}

enum class DefinitionKind { function, data, cfunction, constr };

// The definition must begin at its first visible character, or the word read here is a blank.
// Whole words are compared, so a function named `database` is still a function.
DefinitionKind kindOf(std::string_view definition) {
  const std::string_view word = tokenAt(definition);
  if (word == "data")
    return DefinitionKind::data;
  if (word == "cfunction")
    return DefinitionKind::cfunction;
  if (word == "constr")
    return DefinitionKind::constr;
  return DefinitionKind::function;
}

struct Expectation {
  const std::vector<std::string_view>& expected;
  bool has(std::string_view what) const {
    return std::find(expected.begin(), expected.end(), what) != expected.end();
  }
};

// Whether the "=" that starts a function's body stands before `at` in the definition.
bool insideBody(std::string_view definition, std::size_t at) {
  // `at` counts from the start of the definition. The text runs on past its end, so the first `=`
  // may belong to a later definition; that one lies behind `at` and the answer stays false.
  const std::size_t equals = definition.find('=');
  return equals != std::string_view::npos && equals < at;
}

// Positions in the text without comments; diagnoseParse turns them into source positions.
struct Located {
  std::size_t at, length;
  std::string message, hint;
};

// The message for a lexical fault inside a literal.
Located faultMessage(std::string_view text, std::size_t at, std::string_view fault) {
  if (fault == "escape") {
    // The backslash and the character after it; at the end of the text there may be one byte left,
    // hence the length is taken from the string.
    const std::string escape(text.substr(at, 2));
    return {at, escape.size(), "unknown escape " + quoted(escape) + " in a literal",
            "the escapes are `\\n`, `\\t`, `\\\"` and `\\\\`"};
  }
  if (fault == "string")
    return {at, 1, "this string has no closing `\"`",
            "a string ends at the next `\"`; note that `--` starts a comment even inside a string"};
  return {at, 1, "this character literal is not closed",
          "a character literal is one character or escape between single quotes: `'a'`, `'\\n'`"};
}

// The message at the furthest failure `at` of the definition that begins at defStart.
Located expectedMessage(std::string_view text, std::size_t defStart, std::size_t at,
                        const Expectation& e) {
  // The tests below run from the particular to the general, and the first that holds gives the
  // message. Several things can be expected at one place, so moving a test changes which of them
  // the user hears about.
  const std::string_view rest = text.substr(at);
  const std::string_view token = tokenAt(rest);
  const std::string_view definition = text.substr(defStart);
  const DefinitionKind kind = kindOf(definition);
  const std::string_view before = tokenBefore(text, at);
  const std::string found =
      token.empty() ? ", found the end of the file" : ", found " + quoted(token);
  const std::size_t length = std::max<std::size_t>(token.size(), 1);
  auto make = [&](std::string message, std::string hint = "") {
    return Located{at, length, std::move(message), std::move(hint)};
  };
  const bool expression = e.has("expression") || e.has("case");

  if (!token.empty() && token[0] == '\0')
    return make("a NUL byte in the source",
                "the compiler reads a source only up to its first NUL byte: remove it");

  // Habits of other functional languages, told apart by the text found.
  if (token == "\\" && expression)
    return make("Zelk has no lambdas",
                "define a named function and pass it, applied to some of its arguments if "
                "need be: `map (plus 1) xs`");
  if (token == "-" && expression) {
    // `-7` yields the hint `(0 - 7)`; when no digit follows the minus directly, 5 stands in as the
    // example.
    const std::string_view number = tokenAt(rest.substr(1));
    return make("there is no negative literal",
                "write a subtraction: `(0 - " +
                    std::string(number.empty() || !isDigit(number[0]) ? "5" : number) + ")`");
  }
  if (token == "_")
    return make("`_` is not a name: names are letters and digits",
                "give every field of a case alternative a name, even one you do not use");
  // In `f x | x > 0 = 1` the bar comes before the first `=`, so it counts as part of the
  // function's head; the same signs inside a body fall through to the later tests.
  if (kind == DefinitionKind::function && !insideBody(definition, at - defStart)) {
    if (token == "::")
      return make("Zelk has no type signatures",
                  "types are inferred: remove this declaration (zelkc writes each function's "
                  "type to the .zelki file)");
    if (token == "|")
      return make("Zelk has no guards",
                  "choose with case: `f x = case x > 0 of True -> ...; False -> ...`");
    // Where a further parameter or `=` may follow, a token that begins a literal, a constructor or
    // a bracket is taken as an attempted pattern, as the 0 in `f 0 = 1`.
    if (e.has("=") && e.has("lower name") && !token.empty() &&
        (isDigit(token[0]) || isUpper(token[0]) || token == "(" || token == "[" || token == "\"" ||
         token == "'"))
      return make("a parameter is a name, not a pattern",
                  "Zelk has one equation per function: name the parameter and choose with "
                  "case, `f xs = case xs of Nil -> ...; Cons y ys -> ...`");
  }
  // A constructor expected with no expression as the alternative marks the start of a case
  // alternative: `case n of 0 -> ...` stops at the 0.
  if (e.has("upper name") && e.has("expression") == false && !token.empty() &&
      (isDigit(token[0]) || token == "'" || token == "\"") && before != "data" &&
      kind == DefinitionKind::function)
    return make("a case alternative matches a constructor, not a literal",
                "compare with `=` and choose on the result: `case n = 0 of True -> ...; "
                "False -> ...`");

  if (kind == DefinitionKind::data) {
    // With Int found where `(` could stand, as in `data T = A Int`, the hint shows `(Int)`.
    if (!token.empty() && isUpper(token[0]) && e.has("("))
      return make("a field type must be an atom",
                  "write a type name in parentheses: `(" + std::string(token) + ")`");
    if (token == "->" && e.has(")"))
      return make("the parts of a function type must be atoms",
                  "parenthesise each part: `((Int) -> (Int))`");
    if (e.has("="))
      return make("expected `=` after the type's name and parameters" + found);
    if (e.has("upper name"))
      return make("expected a name that begins with an upper-case letter" + found,
                  "type and constructor names begin with A-Z");
  }
  if (kind == DefinitionKind::cfunction) {
    const std::string example = "`cfunction name :: (int, string) -> string`";
    if (e.has("::"))
      return make("expected `::` after the C function's name" + found, example);
    if (e.has("("))
      return make("expected `(` before the C parameter types" + found, example);
    if (e.has("->"))
      return make("expected `->` before the C result type" + found, example);
    if (e.has("name"))
      return make("expected a C type name" + found, example);
  }
  if (e.has("of"))
    return make("expected `of` after the expression of `case`" + found);
  if (e.has("->") && kind == DefinitionKind::function)
    return make("expected `->` after the pattern" + found,
                "an alternative is a constructor, a name for each of its fields, `->` and "
                "an expression");
  if (e.has("=") && kind == DefinitionKind::function)
    return make("expected `=` after the function's name and parameters" + found);
  if (e.has(")"))
    return make("expected `)`" + found);
  if (e.has("]"))
    return make("expected `]` or `,`" + found);
  if (expression) {
    // Tells the `=` of the definition from a comparison: the failure must be at the first visible
    // character after the first `=`. In `f x = ;` it is, while in `f x = x = ;` that character is
    // x, so the second `=` is reported as an operator lacking its operand.
    const std::size_t equals = definition.find('=');
    if (before == "=" && kind == DefinitionKind::function && equals != std::string_view::npos &&
        text.find_first_not_of(" \n\t", defStart + equals + 1) == at)
      return make("expected the body of the definition after `=`" + found);
    if (isOperator(before))
      return make("expected an operand after " + quoted(before) + found,
                  "an operand is an atom: a literal, a name, or an expression in parentheses");
    if (token == "of" || token == "case" || token == "data" || token == "cfunction")
      return make(quoted(token) + " is a keyword, not a name");
    return make("expected an expression" + found);
  }
  if (e.has("upper name"))
    return make("expected a constructor" + found, "a case alternative begins with a "
                                                  "constructor: `Cons y ys -> ...`");
  if (e.has("lower name")) {
    if (!token.empty() && isLower(token[0]))
      return make(quoted(token) + " is a keyword, not a name");
    return make("expected a name" + found);
  }
  if (e.has(";"))
    return make("expected `;` between definitions" + found,
                "a definition that goes on must be one expression; `f x + 1` reads as "
                "`f (x + 1)`");
  return make("the text from here on cannot be read");
}

// Switches the grammar's recorder on for its lifetime. The global points into this object, so a
// copy would leave it aimed at the wrong one. The destructor clears it instead of restoring an
// earlier value, so recordings cannot be nested.
struct Recording {
  FurthestFailure failure;
  Recording() { furthestFailure = &failure; }
  ~Recording() { furthestFailure = nullptr; }
  Recording(const Recording&) = delete;
  Recording& operator=(const Recording&) = delete;
};

} // namespace

std::uint32_t originalOffset(std::string_view source, std::string_view stripped,
                             std::size_t strippedOffset) {
  const LineColumn place = lineColumn(stripped, static_cast<std::uint32_t>(strippedOffset));
  std::size_t lineStart = 0;
  for (std::uint32_t line = 1; line < place.line; ++line) {
    const std::size_t newline = source.find('\n', lineStart);
    if (newline == std::string_view::npos)
      break;
    lineStart = newline + 1;
  }
  return static_cast<std::uint32_t>(std::min(source.size(), lineStart + place.column - 1));
}

std::optional<Diagnostic> diagnoseParse(std::string_view source) {
  // The recorder's places are pointers into this string, so it has to live unchanged until the
  // diagnostic is built.
  const std::string text = stripComments(source);
  // The program rule definition { ";" definition }, step by step, to learn where each
  // definition it tried begins.
  std::vector<std::size_t> starts;
  std::optional<Recording> recording(std::in_place);
  auto startOf = [&](Input in) {
    const std::size_t at = text.size() - skipSpace(in).rest.size();
    starts.push_back(at);
  };
  Input rest = text;
  startOf(rest);
  const auto first = parseDefinition(rest);
  const bool ok = first.ok();
  if (ok) {
    rest = first.rest;
    for (;;) {
      const auto separator = parseSymbol(";")(rest);
      if (!separator.ok())
        break;
      // Noted before the attempt, so the list includes a definition that fails.
      startOf(separator.rest);
      const auto next = parseDefinition(separator.rest);
      if (!next.ok())
        break;
      // rest moves on only after a complete definition. When the one behind a `;` fails, rest
      // still begins before that `;`, which the code below uses to tell the cases apart.
      rest = next.rest;
    }
  }
  // Taken out before the recorder ends; its pointers go into text and not into the recording, so
  // they survive the move.
  const FurthestFailure failure = std::move(recording->failure);
  recording.reset();
  struct {
    bool ok() const { return okay; }
    bool okay;
    Input rest;
  } parsed{ok, rest};
  if (parsed.ok() && parsed.rest.empty())
    return std::nullopt;

  auto offsetOf = [&](const char* p) { return static_cast<std::size_t>(p - text.data()); };
  auto result = [&](const Located& l) {
    const std::uint32_t begin = originalOffset(source, text, l.at);
    const std::uint32_t end = originalOffset(source, text, std::min(text.size(), l.at + l.length));
    return Diagnostic{Severity::error, Span{begin, std::max(end, begin)}, l.message, l.hint};
  };

  std::size_t defStart = 0;
  if (parsed.ok()) {
    const std::size_t restAt = text.size() - parsed.rest.size();
    const std::size_t visible = text.find_first_not_of(" \n\t", restAt);
    if (visible == std::string::npos)
      return result({restAt, 1, "the file goes on after its last definition",
                     "the file must end right after its last definition: remove the " +
                         std::string(parsed.rest == "\n" ? "newline" : "blank space") +
                         " at the end"});
    if (text[visible] == ';' && text.find_first_not_of(" \n\t", visible + 1) == std::string::npos)
      return result({visible, 1, "`;` after the last definition",
                     "`;` separates definitions: remove the last one"});
    // After a `;` the failing definition starts at the next visible character, which exists
    // because a lone `;` has returned above.
    defStart = text[visible] == ';' ? text.find_first_not_of(" \n\t", visible + 1) : visible;
  } else {
    defStart = text.find_first_not_of(" \n\t");
    if (defStart == std::string::npos)
      return result({text.size(), 1, "the file holds no definition",
                     "a program is definitions separated by `;`, among them `main = ...`"});
  }

  const FurthestFailure::Place* place = &failure.furthest;
  // When the minus of `->` has been consumed, the furthest failure is at `>`. Going back to the
  // place recorded at `-` lets tokenAt read `->` whole and uses what was expected there. The
  // address test comes before at[-1], which must not reach in front of the text.
  if (place->at && place->at > text.data() && *place->at == '>' && place->at[-1] == '-' &&
      failure.previous.at == place->at - 1)
    place = &failure.previous; // "->" read as a minus with no operand behind it
  // With nothing recorded, the start of the definition serves as the place.
  const std::size_t at = place->at ? offsetOf(place->at) : defStart;
  // A literal's fault wins if it lies at most one byte before the furthest failure: with the fault
  // at 10, a failure at 11 yields to it and one at 12 does not.
  if (failure.faultAt && offsetOf(failure.faultAt) + 1 >= at)
    return result(faultMessage(text, offsetOf(failure.faultAt), failure.fault));
  // The starts ascend, so the last one not beyond `at` is the definition that holds the failure,
  // and its kind and head decide the wording.
  for (std::size_t start : starts)
    if (start <= at)
      defStart = start;
  // The min keeps `at - defStart`, an unsigned difference, from wrapping round.
  return result(expectedMessage(text, std::min(defStart, at), at, Expectation{place->expected}));
}

} // namespace zelk
