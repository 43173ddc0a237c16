// The parse-error diagnosis: the grammar is run again with the recorder of the furthest failure,
// and what was expected there, the definition being read and the text found there make the
// message.
#include "compiler/diagnose/parse_diagnosis.h"

#include "compiler/frontend/grammar.h"
#include "compiler/frontend/lexer.h"

#include <algorithm>

namespace zelk {
namespace {

// The letter and digit tests cover ASCII alone, so a byte of a UTF-8 sequence is neither a letter
// nor a digit and never extends a word.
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
// A carriage return is not a blank here, so it counts as visible text wherever blanks are skipped.
bool isBlank(char c) {
  return c == ' ' || c == '\n' || c == '\t';
}

// The token that begins at the start of text: a word, a number, an operator or one byte.
std::string_view tokenAt(std::string_view text) {
  // An empty token is how callers recognise the end of the file.
  if (text.empty())
    return text;
  // One byte is the default, which covers brackets, `;`, quotes, `+`, `*` and `/`. The branches
  // below only ever lengthen it.
  std::size_t n = 1;
  const char c = text[0];
  if (static_cast<unsigned char>(c) >= 0xc0) { // a UTF-8 sequence, whole
    while (n < text.size() && (static_cast<unsigned char>(text[n]) & 0xc0) == 0x80)
      ++n;
  } else if (isAlnum(c)) {
    // Letters and digits form one run, so `2x` is a single token, as `x2` is.
    while (n < text.size() && isAlnum(text[n]))
      ++n;
  } else if (std::string_view("-<>=:").find(c) != std::string_view::npos) {
    // At most two of these characters join: `->`, `::`, `<=` and `==` come out whole, and `===`
    // gives `==`.
    while (n < text.size() && n < 2 &&
           std::string_view("-<>=:").find(text[n]) != std::string_view::npos)
      ++n;
  }
  return text.substr(0, n);
}

// The token that ends right before `at` (behind any blanks), or empty.
std::string_view tokenBefore(std::string_view text, std::size_t at) {
  // The caller's `at` may have blanks, even line breaks, in front of it; the token is looked for
  // behind them.
  while (at > 0 && isBlank(text[at - 1]))
    --at;
  // This empty view does not point into text, unlike the result at the end, so an offset can be
  // computed from its data only after an emptiness test.
  if (at == 0)
    return {};
  // From the last byte the token grows to the left: over a whole word, or by one byte when two
  // operator characters stand together. Anything else stays one byte.
  std::size_t start = at - 1;
  if (isAlnum(text[start]))
    while (start > 0 && isAlnum(text[start - 1]))
      --start;
  else if (start > 0 && std::string_view("-<>=:").find(text[start - 1]) != std::string_view::npos &&
           std::string_view("-<>=:").find(text[start]) != std::string_view::npos)
    --start;
  // The result is a view into text itself. Callers subtract the two data pointers to learn where
  // the token begins.
  return text.substr(start, at - start);
}

// `->`, `::` and `==` are not in the list. `=` is, as equality, so callers must tell it apart from
// the `=` that starts a function's body.
bool isOperator(std::string_view token) {
  for (std::string_view op : {"+", "-", "*", "/", "=", "<", ">", "<=", ">="})
    if (token == op)
      return true;
  return false;
}

// Makes found text fit for a message: at most 24 bytes, not characters, with `...` behind a cut
// and control bytes written as hexadecimal escapes.
std::string quoted(std::string_view text) {
  constexpr std::size_t longest = 24;
  std::size_t kept = std::min(text.size(), longest);
  // The test looks at the first byte dropped. With 23 ASCII letters and then a two-byte character,
  // byte 24 is a continuation byte, so kept falls from 24 to 23 and the character goes as a whole.
  while (kept < text.size() && kept > 0 && (static_cast<unsigned char>(text[kept]) & 0xc0) == 0x80)
    --kept; // never half of a UTF-8 sequence
  const bool cut = kept < text.size();
  std::string out = "`";
  for (char c : text.substr(0, kept)) {
    const auto byte = static_cast<unsigned char>(c);
    // A tab comes out as `\x09`, so a message stays on one line. Bytes from 0x80 up pass
    // unchanged, which keeps UTF-8 text readable.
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

// Selects which group of messages applies. `constr` has no messages of its own; telling it apart
// keeps the function messages from being given for such a definition.
enum class DefinitionKind { function, data, cfunction, constr };

// The definition must begin at its first visible character: behind a leading blank the keyword
// would not be seen. Whatever starts with no keyword counts as a function, empty text included.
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

// Holds a reference, so the vector of the recorded failure must outlive it. The names are compared
// as whole strings and must match what the grammar records, such as "lower name" or ";".
struct Expectation {
  const std::vector<std::string_view>& expected;
  bool has(std::string_view what) const {
    return std::find(expected.begin(), expected.end(), what) != expected.end();
  }
};

// Whether the "=" that starts a function's body stands before `at` in the definition.
bool insideBody(std::string_view definition, std::size_t at) {
  // The definition may run on to the end of the text, so the `=` found may lie beyond the failure
  // or belong to a later definition; the comparison with `at` rules that out. In `f x = )` the `=`
  // is at 4 and the failure at 6, so this is the body.
  const std::size_t equals = definition.find('=');
  return equals != std::string_view::npos && equals < at;
}

// A change of the comment-free text: [begin, end) replaced by text.
struct LocalEdit {
  // Offsets are in the comment-free text. Equal ends insert, and an empty text deletes.
  std::size_t begin, end;
  std::string text;
};

// A message still placed in the comment-free text; diagnoseSegment turns it into a Diagnostic with
// source offsets. Without edits the message offers advice but no automatic change.
struct Located {
  std::size_t at, length;
  std::string message, hint;
  std::vector<LocalEdit> edits = {};
};

// Wider than isAlnum on purpose: Zelk names have no `_` or `'`, but names written in the habit of
// another language must be found whole.
bool isNameChar(char c) {
  return isAlnum(c) || c == '_' || c == '\'';
}

// The word of letters, digits, `_` and `'` around offset at: [begin, end).
std::pair<std::size_t, std::size_t> wordAround(std::string_view text, std::size_t at) {
  // `at` may be any character of the word or the position right behind it. With no name character
  // on either side the range is empty.
  std::size_t begin = at, end = at;
  while (begin > 0 && isNameChar(text[begin - 1]))
    --begin;
  while (end < text.size() && isNameChar(text[end]))
    ++end;
  return {begin, end};
}

// A name with `_` written in camel case: my_fun_2 -> myFun2, _x -> x.
std::string camelCase(std::string_view word) {
  std::string out;
  bool upper = false;
  for (char c : word) {
    if (c == '_') {
      // An underscore in front of everything else asks for no capital, so `_x` gives `x`. Several
      // in a row act as one, and a word made of underscores alone gives an empty string.
      upper = !out.empty();
      continue;
    }
    // A digit takes no capital but still uses up the request: `my_2nd` becomes `my2nd`.
    out += upper && isLower(c) ? static_cast<char>(c - 'a' + 'A') : c;
    upper = false;
  }
  return out;
}

// The end of the word that begins at `at` after blanks, or at itself.
std::size_t wordEnd(std::string_view text, std::size_t at) {
  // Skips the same blanks and the same characters as wordAfter, so the two can be called with one
  // offset to get a word and its end. With no word there the result is the first position after
  // the blanks.
  while (at < text.size() && isBlank(text[at]))
    ++at;
  while (at < text.size() && isAlnum(text[at]))
    ++at;
  return at;
}

// The first word of text after the blanks in front of it.
std::string_view wordAfter(std::string_view text, std::size_t at) {
  while (at < text.size() && isBlank(text[at]))
    ++at;
  std::size_t end = at;
  while (end < text.size() && isAlnum(text[end]))
    ++end;
  return text.substr(at, end - at);
}

// Operators and forms of other languages that the grammar stopped at, told apart by the text
// at (and right before) the furthest failure of a function's body.
std::optional<Located> foreignOperator(std::string_view text, std::size_t at) {
  // Yields nothing when fewer than two characters are left, so a pair is never compared with half
  // an operator.
  auto pairAt = [&](std::size_t k) {
    return k + 2 <= text.size() ? text.substr(k, 2) : std::string_view();
  };
  // The grammar can stop at either character of a two-character operator: in `a == b` the first
  // `=` may be read as equality and the second one fail. So the pair that starts one character
  // earlier is looked at too, and `from` gives the operator's real beginning.
  const std::string_view before = at > 0 ? pairAt(at - 1) : std::string_view();
  const std::string_view here = pairAt(at);
  auto from = [&](std::string_view op) { return before == op ? at - 1 : at; };
  auto is = [&](std::string_view op) { return before == op || here == op; };
  // The zero byte stands for the end of the text and matches none of the characters tested below.
  const char c = at < text.size() ? text[at] : '\0';
  if (is("==")) {
    const std::size_t begin = from("==");
    return Located{begin, 2, "Zelk's equality is `=`, not `==`",
                   "write `a = b`: it gives `True` or `False`", {{begin, begin + 2, "="}}};
  }
  if (is("/="))
    return Located{from("/="), 2, "Zelk has no `/=`",
                   "compare with `=` and swap the alternatives: `case a = b of True -> ...; "
                   "False -> ...`"};
  if (is("++"))
    return Located{from("++"), 2, "Zelk has no `++`",
                   "join two lists with the prelude's `append`: `append xs ys`"};
  if (is("&&"))
    return Located{from("&&"), 2, "Zelk has no `&&`",
                   "choose with case: `case a of True -> b; False -> False`"};
  if (is("||"))
    return Located{from("||"), 2, "Zelk has no `||`",
                   "choose with case: `case a of True -> True; False -> b`"};
  // Tested before the single `.`, which would otherwise take a range for a composition or a
  // decimal point.
  if (is("..")) {
    const std::size_t dots = from("..");
    Located l{dots, 2, "Zelk has no ranges",
              "the prelude's `enumFromTo a b` is the list of the numbers from a to b"};
    // [a..b] of two words or numbers: the call that makes the same list.
    const std::string_view low = tokenBefore(text, dots);
    const std::string_view high = wordAfter(text, dots + 2);
    // The 0 for an empty token is only a placeholder: the condition below asks whether low is
    // empty before it uses the offset.
    const std::size_t lowAt = low.empty() ? 0 : static_cast<std::size_t>(low.data() - text.data());
    const std::size_t highEnd = wordEnd(text, dots + 2);
    std::size_t close = highEnd;
    while (close < text.size() && isBlank(text[close]))
      ++close;
    // The `[` right before the lower bound proves that the bound is a single token. In `[f x..5]`
    // the token before `x` is `f`, so the general hint stays and no edit is made.
    if (!low.empty() && !high.empty() && isAlnum(low[0]) && isAlnum(high[0]) &&
        tokenBefore(text, lowAt) == "[" && close < text.size() && text[close] == ']') {
      const std::string call =
          "(enumFromTo " + std::string(low) + " " + std::string(high) + ")";
      const std::string_view open = tokenBefore(text, lowAt);
      l.hint = "the prelude's `enumFromTo` makes the list: write `" + call + "`";
      // For `[1..5]` the dots are at 2, the upper bound ends at 5 and `]` is at 5, so [0, 6)
      // becomes `(enumFromTo 1 5)`, brackets included.
      l.edits = {{static_cast<std::size_t>(open.data() - text.data()), close + 1, call}};
    } else if (!low.empty() && high.empty()) {
      l.hint = "an endless list is a function's: `from n = Cons n (from (n + 1))`";
    }
    return l;
  }
  // A digit on both sides, as in `3.14`, means a decimal number. This must come before the next
  // test, which takes any remaining `.` for composition.
  if (c == '.' && at > 0 && isDigit(text[at - 1]) && at + 1 < text.size() && isDigit(text[at + 1]))
    return Located{at, 1, "Zelk has no floating-point numbers",
                   "numbers are 32-bit integers: `7 / 2` is 3"};
  if (c == '.')
    return Located{at, 1, "Zelk has no `.` to compose functions",
                   "apply one function to the result of the other: `f (g x)`"};
  if (c == '$')
    return Located{at, 1, "Zelk has no `$`", "parenthesise the argument: `f (g x)`"};
  // A `::` that begins here is left alone, so that it is not explained as a list operator.
  if (c == ':' && here != "::") {
    Located l{at, 1, "Zelk has no `:` operator",
              "a list is built with its constructor: `Cons x xs`"};
    const std::string_view left = tokenBefore(text, at);
    const std::string_view right = wordAfter(text, at + 1);
    const std::size_t begin = static_cast<std::size_t>(left.data() - text.data());
    // Only a left operand that is a whole expression: not the last argument of a call.
    const std::string_view beforeLeft = tokenBefore(text, begin);
    // The token before the left operand decides. In `f x:xs` it is `f`, so `x` is the last
    // argument of a call, and wrapping `x` alone would change what the expression means.
    const bool whole = beforeLeft == "=" || beforeLeft == "(" || beforeLeft == "," ||
                       beforeLeft == "[" || beforeLeft == "->";
    if (!left.empty() && !right.empty() && isAlnum(left[0]) && !isUpper(left[0]) &&
        isLower(right[0]) && whole) {
      const std::string cons = "(Cons " + std::string(left) + " " + std::string(right) + ")";
      l.hint = "a list is built with its constructor: write `" + cons + "`";
      // In `f x = x:xs` the operand begins at 6 and the right word ends at 10, so [6, 10) becomes
      // `(Cons x xs)`.
      l.edits = {{begin, wordEnd(text, at + 1), cons}};
    }
    return l;
  }
  if (c == '`') {
    // The failure is expected at the opening backquote; the name lies between it and the next one.
    // Without a closing quote the name stays empty and the general hint is given.
    const std::size_t close = text.find('`', at + 1);
    const std::string_view name =
        close == std::string_view::npos ? std::string_view() : text.substr(at + 1, close - at - 1);
    Located l{at, 1, "Zelk has no backquoted operators",
              "apply the function before its arguments: `mod a b`"};
    if (!name.empty() && std::all_of(name.begin(), name.end(), isAlnum) && isLower(name[0])) {
      // The message now covers both quotes and the name between them, not just the first quote.
      l.length = close + 1 - at;
      const std::string_view left = tokenBefore(text, at);
      const std::string_view right = wordAfter(text, close + 1);
      if (!left.empty() && !right.empty() && isAlnum(left[0]) && isAlnum(right[0])) {
        const std::string call =
            "(" + std::string(name) + " " + std::string(left) + " " + std::string(right) + ")";
        l.hint = "apply the function before its arguments: write `" + call + "`";
        // The edit reaches from the left operand to the end of the right one: n `mod` 2 becomes
        // `(mod n 2)`.
        l.edits = {{static_cast<std::size_t>(left.data() - text.data()), wordEnd(text, close + 1),
                    call}};
      } else {
        l.hint = "apply the function before its arguments: `" + std::string(name) + " a b`";
      }
    }
    return l;
  }
  // Nothing foreign was recognised, so expectedMessage goes on with its own tests.
  return std::nullopt;
}

// The words that begin declarations of other languages, where Zelk has none.
std::optional<Located> foreignDeclaration(std::string_view text, std::size_t defStart) {
  const std::string_view word = tokenAt(text.substr(defStart));
  const std::string_view next = wordAfter(text, defStart + word.size());
  // These words can also be ordinary function names. An upper-case word behind them marks the
  // foreign declaration, so `type Age = Int` is caught, while `type x = x` is left to the other
  // messages. `import qualified` is the one form with a lower-case second word.
  if (next.empty() || (!isUpper(next[0]) && !(word == "import" && next == "qualified")))
    return std::nullopt;
  // The end includes the line break, so that the removal takes the whole line and leaves no empty
  // one. On the last line it is the end of the text.
  std::size_t lineEnd = text.find('\n', defStart);
  lineEnd = lineEnd == std::string_view::npos ? text.size() : lineEnd + 1;
  if (word == "import")
    return Located{defStart, word.size(), "Zelk has no modules to import: a program is one file",
                   "remove this line; a program defines every function it uses",
                   {{defStart, lineEnd, ""}}};
  if (word == "module")
    return Located{defStart, word.size(), "Zelk has no modules: a program is one file",
                   "remove this line", {{defStart, lineEnd, ""}}};
  if (word == "type")
    return Located{defStart, word.size(), "Zelk has no type synonyms",
                   "write the type itself, or declare a data type of its own: `data " +
                       std::string(next) + " = " + std::string(next) + " (Int);`"};
  if (word == "newtype")
    return Located{defStart, word.size(), "Zelk has no `newtype`",
                   "declare a data type: `data " + std::string(next) + " = " + std::string(next) +
                       " (Int);`"};
  if (word == "class" || word == "instance")
    return Located{defStart, word.size(), "Zelk has no type classes",
                   "define a function for each type instead"};
  return std::nullopt;
}

// Whether the occurrence of length n at `at` is a whole word.
bool wholeWord(std::string_view text, std::size_t at, std::size_t n) {
  // The neighbours are tested with isNameChar, so the `x` in `x'` or `my_x` is not a whole word,
  // and renaming one name leaves longer ones alone.
  return (at == 0 || !isNameChar(text[at - 1])) &&
         (at + n >= text.size() || !isNameChar(text[at + n]));
}

// Every whole-word occurrence of word renamed to name; nothing if name is taken.
std::vector<LocalEdit> renameEverywhere(std::string_view text, std::string_view word,
                                        const std::string& name) {
  // A name already in use would merge two different things, so the rename is given up. An empty
  // result therefore means "taken", and the callers read it that way.
  for (std::size_t at = text.find(name); at != std::string_view::npos;
       at = text.find(name, at + 1))
    if (wholeWord(text, at, name.size()))
      return {};
  // The edits come out in ascending order and cannot overlap, since two whole words never share a
  // character.
  std::vector<LocalEdit> edits;
  for (std::size_t at = text.find(word); at != std::string_view::npos;
       at = text.find(word, at + 1))
    if (wholeWord(text, at, word.size()))
      edits.push_back({at, at + word.size(), name});
  return edits;
}

// A name with `'` or `_` in it, at the furthest failure at.
std::optional<Located> foreignName(std::string_view text, std::size_t at) {
  if (at >= text.size())
    return std::nullopt;
  const char c = text[at];
  // A quote directly behind a letter or digit belongs to a name, as in `x'`. In `f 'a'` a blank
  // stands before it, and it is left to the character literal messages.
  const bool prime = c == '\'' && at > 0 && isAlnum(text[at - 1]);
  // A lone `_` has no letter or digit beside it and is not handled here; expectedMessage has its
  // own text for it.
  const bool underscore = c == '_' && ((at > 0 && isAlnum(text[at - 1])) ||
                                       (at + 1 < text.size() && isAlnum(text[at + 1])));
  if (!prime && !underscore)
    return std::nullopt;
  const auto [begin, end] = wordAround(text, at);
  const std::string_view word = text.substr(begin, end - begin);
  if (prime) {
    // Cut at the first quote: both `x'` and `x''` start from `x`.
    const std::string plain(word.substr(0, word.find('\'')));
    std::vector<LocalEdit> edits;
    std::string name;
    // Tries `x1`, `x2` and so on up to `x9`, and stops at the first one that is free, which is
    // when edits are no longer empty. The name used last is the one the hint shows.
    for (int k = 1; k < 10 && edits.empty(); ++k)
      edits = renameEverywhere(text, word, name = plain + std::to_string(k));
    if (edits.empty())
      return Located{begin, end - begin,
                     "`'` cannot be part of a name: names are letters and digits",
                     "name it with letters and digits only, at each of its uses"};
    return Located{begin, end - begin, "`'` cannot be part of a name: names are letters and digits",
                   "write `" + name + "` for `" + std::string(word) + "`, at each of its uses",
                   std::move(edits)};
  }
  const std::string camel = camelCase(word);
  std::vector<LocalEdit> edits;
  // A word of underscores alone leaves no name to rename to. The hint then asks for a name that
  // begins with a letter, and no edit is offered.
  if (!camel.empty())
    edits = renameEverywhere(text, word, camel);
  return Located{begin, end - begin, "`_` cannot be part of a name: names are letters and digits",
                 camel.empty()     ? "begin the name with a letter"
                 : word[0] == '_' ? "names begin with a letter: write `" + camel +
                                        "`, at each of its uses"
                                  : "write it in camel case: `" + camel + "`, at each of its uses",
                 std::move(edits)};
}

// `deriving` in a data definition: the clause from the word up to the failure, if any.
std::optional<Located> derivingClause(std::string_view text, std::size_t defStart,
                                      std::size_t at) {
  // Looks only at what lies before the failure, so the word must have been read already. The
  // search runs backwards and finds the occurrence nearest to the failure.
  const std::string_view definition = text.substr(defStart, at - defStart);
  std::size_t k = definition.rfind("deriving");
  if (k == std::string_view::npos || (k > 0 && isAlnum(definition[k - 1])) ||
      (k + 8 < definition.size() && isAlnum(definition[k + 8])))
    return std::nullopt;
  const std::size_t begin = defStart + k;
  // The message marks the word alone, but the edit removes the whole clause with the blanks in
  // front of it.
  const auto [from, end] = derivingClauseExtent(text, begin, defStart);
  return Located{begin, 8, std::string(derivingMessage), std::string(derivingHint),
                 {{from, end, ""}}};
}

// The message for a lexical fault inside a literal.
Located faultMessage(std::string_view text, std::size_t at, std::string_view fault) {
  // `at` is the first of the two bytes shown as the escape. At the end of the text there may be
  // just one, and the length follows the string that was really taken.
  if (fault == "escape") {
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
  // The tests run from the particular to the general and the first match is returned, so their
  // order is part of the result: first forms recognised by the text found, then what the grammar
  // expected. defStart must not exceed `at`, because `at - defStart` is unsigned.
  const std::string_view rest = text.substr(at);
  const std::string_view token = tokenAt(rest);
  const std::string_view definition = text.substr(defStart);
  const DefinitionKind kind = kindOf(definition);
  const std::string_view before = tokenBefore(text, at);
  const std::string found =
      token.empty() ? ", found the end of the file" : ", found " + quoted(token);
  // At the end of the file the token is empty, but the span still asks for one character;
  // diagnoseSegment cuts it to the text's length.
  const std::size_t length = std::max<std::size_t>(token.size(), 1);
  auto make = [&](std::string message, std::string hint = "") {
    return Located{at, length, std::move(message), std::move(hint)};
  };
  const bool expression = e.has("expression") || e.has("case");

  // Habits of other functional languages, told apart by the text found.
  if (kind == DefinitionKind::function)
    if (auto declaration = foreignDeclaration(text, defStart))
      return *declaration;
  // C names may contain `_`, so a C function's declaration is left out.
  if (kind != DefinitionKind::cfunction)
    if (auto name = foreignName(text, at))
      return *name;
  // The failure comes after `do`, which was read like a name, so the message is moved back to the
  // word itself.
  if (before == "do" && kind == DefinitionKind::function) {
    const std::size_t word = static_cast<std::size_t>(before.data() - text.data());
    return Located{word, 2, std::string(doMessage), std::string(doHint)};
  }
  if (kind == DefinitionKind::data)
    if (auto clause = derivingClause(text, defStart, at))
      return *clause;
  // The tests inside apply to an expression. Before the body's `=` the same characters mean
  // something else, such as a `|` guard or a `::` signature, and are handled further down.
  if (kind == DefinitionKind::function && insideBody(definition, at - defStart)) {
    const bool operatorHere = !token.empty() && std::string_view("+-*/=<>").find(token[0]) !=
                                                    std::string_view::npos;
    // Compares positions, not text: in `f x = )` the token before the failure is the body's own
    // `=`, while in `(x =)` it is an equality without its right operand.
    const bool afterBodyEquals =
        before.data() == definition.data() + definition.find('='); // `f x = )`
    // Two shapes are sections: `(+ 1)`, with the operator right behind the parenthesis, and `(x
    // +)`, with the parenthesis right behind the operator. `(-` is left out because it is more
    // likely a negative number, which has its own message below.
    if ((before == "(" && operatorHere && token != "-") ||
        (isOperator(before) && !afterBodyEquals && token == ")"))
      return make("Zelk has no operator sections",
                  "define a function, such as `plus1 x = x + 1`, and pass it; a function "
                  "applied to some of its arguments is passed the same way: `map (plus 1) xs`");
    if (auto foreign = foreignOperator(text, at))
      return *foreign;
  }
  if (token == "\\" && expression)
    return make("Zelk has no lambdas",
                "define a named function and pass it, applied to some of its arguments if "
                "need be: `map (plus 1) xs`");
  if (token == "-" && expression) {
    // The token directly behind the minus, with no blanks skipped: `-5` gives `5`, but `- 5` gives
    // a blank. In that case the hint uses 5 as its sample number and there is no edit.
    const std::string_view number = tokenAt(rest.substr(1));
    const bool digits = !number.empty() && isDigit(number[0]);
    Located l = make("there is no negative literal",
                     "write a subtraction: `(0 - " + std::string(digits ? number : "5") + ")`");
    if (digits && number.data() == rest.data() + 1) {
      const std::size_t end = at + 1 + number.size();
      // `(-5)` already has its parentheses, so just `-5` is replaced and the result is `(0 - 5)`.
      // In `f -5` the edit adds them, since otherwise the subtraction would apply to the call.
      const bool inParentheses = before == "(" && end < text.size() && text[end] == ')';
      l.edits = {{at, end, (inParentheses ? "0 - " : "(0 - ") + std::string(number) +
                               (inParentheses ? "" : ")")}};
    }
    return l;
  }
  if (token == "_")
    return make("`_` is not a name: names are letters and digits",
                "give every field of a case alternative a name, even one you do not use");
  // From here the failure lies in the function's head, among its name and parameters.
  if (kind == DefinitionKind::function && !insideBody(definition, at - defStart)) {
    if (token == "::")
      return make("Zelk has no type signatures",
                  "types are inferred: remove this declaration (zelkc writes each function's "
                  "type to the .zelki file)");
    if (token == "|")
      return make("Zelk has no guards",
                  "choose with case: `f x = case x > 0 of True -> ...; False -> ...`");
    // Expecting both `=` and another lower-case name means that the parameter list was being read.
    // `fact 0 = 1` fails here at `0`.
    if (e.has("=") && e.has("lower name") && !token.empty() &&
        (isDigit(token[0]) || isUpper(token[0]) || token == "(" || token == "[" || token == "\"" ||
         token == "'"))
      return make("a parameter is a name, not a pattern",
                  "Zelk has one equation per function: name the parameter and choose with "
                  "case, `f xs = case xs of Nil -> ...; Cons y ys -> ...`");
  }
  // A constructor was expected and an expression was not, so this is the start of a case
  // alternative: `0 -> 1`, for example. Where an expression could stand, a literal would be fine.
  if (e.has("upper name") && e.has("expression") == false && !token.empty() &&
      (isDigit(token[0]) || token == "'" || token == "\"") && before != "data" &&
      kind == DefinitionKind::function)
    return make("a case alternative matches a constructor, not a literal",
                "compare with `=` and choose on the result: `case n = 0 of True -> ...; "
                "False -> ...`");

  if (kind == DefinitionKind::data) {
    // In `data Box = Box Int` the failure is at `Int` while a `(` was possible, so the edit writes
    // `(Int)` around the same word.
    if (!token.empty() && isUpper(token[0]) && e.has("("))
      return Located{at, token.size(), "a field type must be an atom",
                     "write a type name in parentheses: `(" + std::string(token) + ")`",
                     {{at, at + token.size(), "(" + std::string(token) + ")"}}};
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
    // Several things can be expected at one place. The tests follow the order of the parts in a
    // declaration, so the earliest part that could still come is named.
    if (e.has("::"))
      return make("expected `::` after the C function's name" + found, example);
    if (e.has("("))
      return make("expected `(` before the C parameter types" + found, example);
    if (e.has("->"))
      return make("expected `->` before the C result type" + found, example);
    if (e.has("name"))
      return make("expected a C type name" + found, example);
  }
  // Tested before the general expression messages: when both `of` and more of the expression are
  // possible, the keyword that is still due is the more useful one to name.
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
    // `=` is both the start of a body and equality. The message about the body is for a failure at
    // the first visible character after the definition's first `=`; in `f x = a = )` the second
    // `=` is an operator that lacks its operand.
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
  // Reached when nothing recorded fits a message above, for instance when the set of expectations
  // is empty.
  return make("the text from here on cannot be read");
}

// Whether a definition begins at `at`: `data `, `cfunction `, or names and a `=` (not `==`).
bool looksLikeDefinition(std::string_view text, std::size_t at) {
  const std::string_view first = tokenAt(text.substr(at));
  if (first == "data" || first == "cfunction")
    return true;
  std::size_t k = at;
  // Walks over lower-case words and the blanks between them without leaving the line. `f x y = 1`
  // stops at the `=` and qualifies; `go (n + 1)` stops at the parenthesis and does not.
  while (k < text.size() && isLower(text[k])) {
    while (k < text.size() && isAlnum(text[k]))
      ++k;
    while (k < text.size() && (text[k] == ' ' || text[k] == '\t'))
      ++k;
  }
  // `k > at` asks for at least one word. `g x == 1` is refused, as it is more likely the rest of
  // an expression than a new definition.
  return k > at && k < text.size() && text[k] == '=' && (k + 1 == text.size() || text[k + 1] != '=');
}

// A definition that goes on into the next one, which begins a line before the failure at `at`
// behind no `;`: the message at the next one's first word.
std::optional<Located> missingSeparator(std::string_view text, std::size_t defStart,
                                        std::size_t at) {
  // Later matches replace earlier ones, so this ends as the candidate line nearest to the failure.
  // A letter in the first column is required; indented lines count as continuations.
  std::size_t line = std::string_view::npos;
  for (std::size_t k = text.find('\n', defStart); k != std::string_view::npos && k < at;
       k = text.find('\n', k + 1))
    if (k + 1 <= at && k + 1 < text.size() && isLower(text[k + 1]) &&
        looksLikeDefinition(text, k + 1))
      line = k + 1;
  if (line == std::string_view::npos)
    return std::nullopt;
  // The last visible character above the candidate line. If it is a `;` the definitions are
  // separated and the failure has another cause.
  const std::size_t last = text.find_last_not_of(" \n\t", line - 1);
  if (last == std::string_view::npos || text[last] == ';')
    return std::nullopt;
  const std::string_view word = tokenAt(text.substr(line));
  // Line numbers start at 1, so it is one more than the number of line breaks before that
  // character. The count is made in the comment-free text, which must have the same lines as the
  // source.
  const std::size_t previousLine =
      1 + static_cast<std::size_t>(std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(last), '\n'));
  // The message stands at the next definition's first word, but the `;` is inserted directly
  // behind the last visible character of the one above.
  return Located{line, word.size(),
                 "a `;` is missing before this line: the definition above goes on into it",
                 "end the definition on line " + std::to_string(previousLine) + " with `;`",
                 {{last + 1, last + 1, ";"}}};
}

// Connects the parser to a failure record for as long as this object lives. The global pointer
// refers to a member, so the object must not be copied. The destructor sets it to null and does
// not restore an earlier value, so recordings must not be nested.
struct Recording {
  FurthestFailure failure;
  Recording() { furthestFailure = &failure; }
  ~Recording() { furthestFailure = nullptr; }
  Recording(const Recording&) = delete;
  Recording& operator=(const Recording&) = delete;
};

} // namespace

// `word` must be the offset of `deriving`, 8 letters long. For `data T = A deriving (Show);` it is
// 11, and the result is {10, 26}: what remains is `data T = A;`.
std::pair<std::size_t, std::size_t> derivingClauseExtent(std::string_view text, std::size_t word,
                                                         std::size_t lowest) {
  // The clause: a name, or a parenthesised list of names, on the word's line.
  std::size_t end = word + 8;
  while (end < text.size() && (text[end] == ' ' || text[end] == '\t'))
    ++end;
  if (end < text.size() && text[end] == '(') {
    const std::size_t close = text.find(')', end);
    // Without a closing parenthesis the extent stops before the opening one, so the rest of the
    // text is not swallowed.
    end = close == std::string_view::npos ? end : close + 1;
  } else {
    while (end < text.size() && isAlnum(text[end]))
      ++end;
  }
  std::size_t from = word;
  // Line breaks count as blanks here, so a clause on a line of its own is joined to the end of the
  // previous one. `lowest` keeps the range inside the definition.
  while (from > lowest && isBlank(text[from - 1]))
    --from;
  return {from, end};
}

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
  // Columns start at 1. The bound keeps a place at the end of the text within the source.
  return static_cast<std::uint32_t>(std::min(source.size(), lineStart + place.column - 1));
}

namespace {

// The program rule definition { ";" definition } run from `from`, step by step, to learn where
// each definition it tried begins; with the recorder's furthest failure.
struct Attempt {
  // Has one entry more than `ends` when the last definition tried could not be read, and the same
  // number when reading stopped for lack of a `;`.
  std::vector<std::size_t> starts;
  std::vector<std::size_t> ends; // of each definition read
  // Says that the first definition was read, not that the whole text was; restAt must be compared
  // with the text's length for that.
  bool ok = false;
  std::size_t restAt = 0;
  FurthestFailure failure;
};

Attempt attemptFrom(const std::string& text, std::size_t from) {
  Attempt attempt;
  // Must be in place before the first parse call, or the failures are not recorded. It is built in
  // place because a Recording cannot be copied.
  std::optional<Recording> recording(std::in_place);
  auto startOf = [&](Input in) {
    // What is left to read is always a tail of text, so the length of the text minus the length of
    // the rest is the offset.
    attempt.starts.push_back(text.size() - skipSpace(in).rest.size());
  };
  Input rest = std::string_view(text).substr(from);
  startOf(rest);
  const auto first = parseDefinition(rest);
  attempt.ok = first.ok();
  if (attempt.ok) {
    rest = first.rest;
    attempt.ends.push_back(text.size() - rest.size());
    for (;;) {
      const auto separator = parseSymbol(";")(rest);
      if (!separator.ok())
        break;
      startOf(separator.rest);
      const auto next = parseDefinition(separator.rest);
      if (!next.ok())
        break;
      // Moves on only when a definition was read. A `;` with nothing readable behind it therefore
      // stays in the rest, and diagnoseSegment finds it at restAt.
      rest = next.rest;
      attempt.ends.push_back(text.size() - rest.size());
    }
  }
  // The record holds pointers into text, so the string given to this function has to outlive the
  // Attempt.
  attempt.failure = std::move(recording->failure);
  attempt.restAt = text.size() - rest.size();
  return attempt;
}

// Where reading may start again after a parse error at `at`: the next line that begins with a
// lower-case letter in its first column behind a `;`, as the next definition does; or npos.
std::size_t resynchronisation(std::string_view text, std::size_t at) {
  for (std::size_t line = text.find('\n', at); line != std::string_view::npos;
       line = text.find('\n', line + 1)) {
    const std::size_t start = line + 1;
    if (start >= text.size() || !isLower(text[start]))
      continue;
    const std::size_t last = text.find_last_not_of(" \n\t", line);
    // The `;` must lie at or after the error; one before it ends an earlier definition. The result
    // is always greater than `at`, which is what lets the caller's loop advance. For `f = );` and
    // `g = 1` on the next line, the error is at 4 and reading starts again at 7.
    if (last != std::string_view::npos && last >= at && text[last] == ';')
      return start;
  }
  return std::string_view::npos;
}

// The names that the definitions in text, which could not be read, would have defined: the
// first word of each definition (after a `;`, or at a line's start) that is a function's name,
// and of a data type its name and each word after its `=` and its `|`s. More rather than fewer: a name counted here is one
// whose uses are not reported.
void unreadableDefinitions(std::string_view text, std::unordered_set<std::string>& names) {
  // Uses isNameChar, so that a name with `_` or `'`, perhaps the very cause of the error, is
  // collected whole.
  auto word = [&](std::size_t at) {
    while (at < text.size() && isBlank(text[at]))
      ++at;
    std::size_t end = at;
    while (end < text.size() && isNameChar(text[end]))
      ++end;
    return std::pair{text.substr(at, end - at), end};
  };
  auto definitionAt = [&](std::size_t at) {
    auto [first, end] = word(at);
    if (first.empty())
      return;
    if (first == "data") {
      // The search gives the largest possible value when there is no `;`, and the minimum turns
      // that into the end of the text.
      const std::size_t stop = std::min(text.size(), text.find(';', end));
      names.insert(std::string(word(end).first));
      // Constructors follow the `=` and each `|`: `data T = A | B (Int);` yields T, A and B.
      for (std::size_t k = end; k < stop; ++k)
        if (text[k] == '=' || text[k] == '|')
          if (const std::string_view name = word(k + 1).first; !name.empty())
            names.insert(std::string(name));
    } else if (first == "cfunction") {
      names.insert(std::string(word(end).first));
    } else if (isLower(first[0])) { // not the constructor of a case's next alternative
      names.insert(std::string(first));
    }
  };
  // The stretch may begin directly with a definition, with no `;` or line break in front for the
  // loop to find.
  definitionAt(0);
  for (std::size_t k = 0; k < text.size(); ++k)
    if (text[k] == ';' || (text[k] == '\n' && k + 1 < text.size() && !isBlank(text[k + 1])))
      definitionAt(k + 1);
}

// Mixes two kinds of offset: the diagnostic's spans are in the source, while `at` and readEnd are
// in the comment-free text, where the search for the next segment goes on.
struct SegmentError {
  Diagnostic diagnostic;
  std::size_t at; // in the comment-free text
  // The end of the definitions of the segment that were read before the error, or the
  // segment's start if none was.
  std::size_t readEnd = 0;
};

// The first parse error of the definitions from `from` on, if any.
std::optional<SegmentError> diagnoseSegment(std::string_view source, const std::string& text,
                                            std::size_t from) {
  const Attempt attempt = attemptFrom(text, from);
  // The text has to be used up to its last byte. Trailing blanks are an error too and get their
  // message below.
  if (attempt.ok && attempt.restAt == text.size())
    return std::nullopt;
  // A definition read without a `;` behind it, before text that is not blank, is the start of
  // the one that fails.
  std::size_t readEnd = from;
  if (attempt.ok) {
    const std::size_t visible = text.find_first_not_of(" \n\t", attempt.restAt);
    if (visible == std::string::npos || text[visible] == ';')
      readEnd = attempt.restAt;
    else if (attempt.ends.size() >= 2)
      readEnd = attempt.ends[attempt.ends.size() - 2];
  }
  auto offsetOf = [&](const char* p) { return static_cast<std::size_t>(p - text.data()); };
  auto result = [&](const Located& l) {
    // A message may reach one character past the end of the text, so offsets are cut to its length
    // before they are converted.
    auto original = [&](std::size_t at) {
      return originalOffset(source, text, std::min(text.size(), at));
    };
    const std::uint32_t begin = original(l.at);
    const std::uint32_t end = original(l.at + l.length);
    Diagnostic d{Severity::error, Span{begin, std::max(end, begin)}, l.message, l.hint};
    for (const LocalEdit& edit : l.edits) {
      const std::uint32_t editBegin = original(edit.begin);
      d.fix.push_back(Edit{Span{editBegin, std::max(editBegin, original(edit.end))}, edit.text});
    }
    return SegmentError{std::move(d), l.at, readEnd};
  };

  std::size_t defStart = 0;
  if (attempt.ok) {
    const std::size_t restAt = attempt.restAt;
    const std::size_t visible = text.find_first_not_of(" \n\t", restAt);
    // Just blanks are left. Either a comment was stripped from there or the source itself ends in
    // blank space, and the advice differs.
    if (visible == std::string::npos) {
      const std::uint32_t end = originalOffset(source, text, restAt);
      // The stripped text has nothing visible after this point, so a `--` found in the source from
      // here on begins a comment.
      const std::size_t comment = source.find("--", end);
      if (comment != std::string_view::npos) {
        SegmentError e{{Severity::error,
                        Span{static_cast<std::uint32_t>(comment),
                             static_cast<std::uint32_t>(comment + 2)},
                        "a comment after the last definition",
                        "the file must end right after its last definition, and a comment runs "
                        "to the end of its line: move the comment above the definition"},
                       restAt, readEnd};
        return e;
      }
      return result({restAt, 1, "the file goes on after its last definition",
                     "the file must end right after its last definition: remove the " +
                         std::string(text.substr(restAt) == "\n" ? "newline" : "blank space") +
                         " at the end",
                     {{restAt, text.size(), ""}}});
    }
    if (text[visible] == ';' && text.find_first_not_of(" \n\t", visible + 1) == std::string::npos)
      return result({visible, 1, "`;` after the last definition",
                     "`;` separates definitions: remove the last one",
                     {{visible, visible + 1, ""}}});
    // The definition that fails begins behind the `;`, or at the visible text itself when no `;`
    // precedes it.
    defStart = text[visible] == ';' ? text.find_first_not_of(" \n\t", visible + 1) : visible;
  } else {
    // A later segment starts at a letter, so finding nothing visible here means that the whole
    // text is blank.
    defStart = text.find_first_not_of(" \n\t", from);
    if (defStart == std::string::npos)
      return result({text.size(), 1, "the file holds no definition",
                     "a program is definitions separated by `;`, among them `main = ...`"});
  }

  const FurthestFailure& failure = attempt.failure;
  const FurthestFailure::Place* place = &failure.furthest;
  // In `A -> x` the grammar may take the `-` as an operator and fail at the `>`. The failure
  // recorded one character earlier then has the right expectations, and the token found there is
  // `->` as a whole.
  if (place->at && place->at > text.data() && *place->at == '>' && place->at[-1] == '-' &&
      failure.previous.at == place->at - 1)
    place = &failure.previous; // "->" read as a minus with no operand behind it
  // If no failure was recorded, the message goes to the definition's beginning.
  const std::size_t at = place->at ? offsetOf(place->at) : defStart;
  // A literal's fault explains the error only if the parser got at most one character beyond it.
  // With a fault at 10, a furthest failure at 11 still counts; at 12 the grammar read on in
  // another way and the fault is ignored.
  if (failure.faultAt && offsetOf(failure.faultAt) + 1 >= at) {
    const std::size_t faultAt = offsetOf(failure.faultAt);
    if (auto name = foreignName(text, faultAt)) // x' read as x and a character literal
      return result(*name);
    return result(faultMessage(text, faultAt, failure.fault));
  }
  // The starts are in ascending order, so this ends with the last definition that begins at or
  // before the failure.
  for (std::size_t start : attempt.starts)
    if (start <= at)
      defStart = start;
  // Asked first, because without the `;` the grammar reads two definitions as one, and its
  // expectations at the failure would point away from the cause. The minimum keeps defStart from
  // passing `at`.
  if (auto missing = missingSeparator(text, std::min(defStart, at), at))
    return result(*missing);
  return result(expectedMessage(text, std::min(defStart, at), at, Expectation{place->expected}));
}

} // namespace

// Returns at most `bound` errors and, if reading got through the whole file, a version of the
// source that holds just the definitions that could be read.
ParseErrors diagnoseParseErrorsAndRest(std::string_view source, std::size_t bound) {
  ParseErrors parsed;
  // The compiler refuses a NUL byte before it reads anything.
  if (const std::size_t nul = source.find('\0'); nul != std::string_view::npos) {
    parsed.errors = {
        Diagnostic{Severity::error,
                   Span{static_cast<std::uint32_t>(nul), static_cast<std::uint32_t>(nul + 1)},
                   "a NUL byte in the source", "a source is text, which has no NUL bytes: remove it",
                   {Edit{Span{static_cast<std::uint32_t>(nul), static_cast<std::uint32_t>(nul + 1)},
                         ""}}}};
    return parsed;
  }
  const std::string text = stripComments(source);
  // The stretches of definitions that were read, [begin, end) in the comment-free text.
  std::vector<std::pair<std::size_t, std::size_t>> read;
  // Drops the blanks behind a stretch and ignores an empty one. The comparison also guards `end -
  // 1`, which would wrap around at 0.
  auto readFrom = [&](std::size_t begin, std::size_t end) {
    const std::size_t last = end > begin ? text.find_last_not_of(" \n\t", end - 1) : end;
    if (last != std::string::npos && last >= begin && end > begin)
      read.emplace_back(begin, last + 1);
  };
  std::size_t from = 0;
  // Stays false when the bound ends the loop: text after the last error was then not looked at,
  // and neither `readable` nor the unreadable names are filled in.
  bool complete = false; // every segment was diagnosed within the bound
  while (parsed.errors.size() < bound) {
    std::optional<SegmentError> error = diagnoseSegment(source, text, from);
    if (!error) {
      readFrom(from, text.size());
      complete = true;
      break;
    }
    parsed.errors.push_back(std::move(error->diagnostic));
    readFrom(from, error->readEnd);
    // The definitions between the error and this point are skipped; their names are collected
    // further down.
    from = resynchronisation(text, error->at);
    if (from == std::string_view::npos) {
      complete = true;
      break;
    }
  }
  if (!complete || read.empty() || parsed.errors.empty())
    return parsed;

  // Between two stretches the last `;` stays, so that the stretches read as one program; the
  // rest of each gap is what could not be read.
  std::string readable(source.substr(0, originalOffset(source, text, read.back().second)));
  // Writes blanks over the text instead of removing it and keeps the line breaks, so offsets and
  // line numbers in `readable` are the same as in the source.
  auto blank = [&](std::size_t begin, std::size_t end) {
    const std::size_t first = originalOffset(source, text, begin);
    const std::size_t to = std::min<std::size_t>(readable.size(), originalOffset(source, text, end));
    for (std::size_t k = first; k < to; ++k)
      if (readable[k] != '\n')
        readable[k] = ' ';
  };
  // Records the names a gap would have defined, so that their uses in the readable part are not
  // reported as unknown.
  auto gap = [&](std::size_t begin, std::size_t end) {
    unreadableDefinitions(text.substr(begin, end - begin), parsed.unreadableNames);
  };
  blank(0, read.front().first);
  gap(0, read.front().first);
  for (std::size_t k = 0; k + 1 < read.size(); ++k) {
    const std::size_t begin = read[k].second, end = read[k + 1].first;
    // For `f = 1;`, `bad = );` and `g = 2` on three lines, the stretches are [0, 5) and [16, 21).
    // The last `;` before 16 is at 14: it stays, and the rest of the gap is blanked, the `;` at 5
    // included, so exactly one separator remains.
    const std::size_t separator = text.rfind(';', end);
    if (separator == std::string::npos || separator < begin)
      return parsed; // stretches that a `;` does not separate: read nothing more
    blank(begin, separator);
    blank(separator + 1, end);
    gap(begin, end);
  }
  // Nothing needs blanking behind the last stretch, because `readable` was cut there when it was
  // made. That also meets the rule that a file ends right after its last definition.
  gap(read.back().second, text.size());
  parsed.readable = std::move(readable);
  return parsed;
}

std::vector<Diagnostic> diagnoseParseErrors(std::string_view source, std::size_t bound) {
  return diagnoseParseErrorsAndRest(source, bound).errors;
}

std::optional<Diagnostic> diagnoseParse(std::string_view source) {
  // A bound of 1 stops the work after the first error, so no later segment is parsed.
  std::vector<Diagnostic> errors = diagnoseParseErrors(source, 1);
  if (errors.empty())
    return std::nullopt;
  return std::move(errors.front());
}

} // namespace zelk
