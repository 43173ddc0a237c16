// Duplicate definitions and the sound check's refusals, in the words of the other type errors.
#include "compiler/diagnose/sound_diagnosis.h"

#include "compiler/diagnose/parse_diagnosis.h"
#include "compiler/diagnose/program_diagnosis.h"
#include "compiler/types/type_text.h"

#include <algorithm>
#include <unordered_map>

namespace zelk {
namespace {

std::string quoted(std::string_view name) {
  return "`" + std::string(name) + "`";
}

// Only the start of the span counts, so a definition spread over several lines is named by the
// line where its span begins.
std::string lineOf(std::string_view source, Span span) {
  return std::to_string(lineColumn(source, span.begin).line);
}

// "an Int", "a List a", "a function a -> b", "a value of any type a".
std::string described(const TypePtr& t, TypeNamer& namer) {
  // A failure may carry no type for this side; the sentence then still reads, with "a value" in
  // its place.
  if (!t)
    return "a value";
  const std::string text = printReadableType(*t, namer);
  if (std::holds_alternative<TypeVar>(t->node))
    return "a value of any type " + text;
  if (isFunctionType(*t))
    return "a function " + text;
  // The article follows the first letter of the printed text, and only capitals count as vowels:
  // text that opens with a bracket or a small letter takes "a".
  const bool vowel = !text.empty() && std::string_view("AEIOU").find(text[0]) != std::string_view::npos;
  return (vowel ? "an " : "a ") + text;
}

// `deriving (Show, Eq)` read as two fields: the word `deriving` as a type variable, then the
// parenthesised class names as a type. The error of the other languages' habit, and its removal.
Diagnostic derivingClause(std::string_view source, Span word) {
  // The search starts at the word `deriving` itself and yields the two ends of the whole clause,
  // which are narrowed to the 32-bit offsets of a Span.
  const auto [from, end] = derivingClauseExtent(source, word.begin, 0);
  const Span clause{static_cast<std::uint32_t>(from), static_cast<std::uint32_t>(end)};
  // The error is placed at the word alone, while the edit covers the whole clause and replaces it
  // with nothing.
  return Diagnostic{Severity::error, word, std::string(derivingMessage),
                    std::string(derivingHint), {Edit{clause, ""}}};
}

} // namespace

std::vector<Diagnostic> duplicateDefinitions(std::string_view source, const Program& program) {
  std::vector<Diagnostic> out;
  // Appends exactly two entries, the error at the later definition and then the note at the first.
  // The pairing further down relies on this.
  auto twice = [&](Span first, Span second, std::string message, std::string hint,
                   std::string firstNote) {
    out.push_back(Diagnostic{Severity::error, second, std::move(message), std::move(hint)});
    out.push_back(Diagnostic{Severity::note, first, std::move(firstNote), ""});
  };
  // The keys are views of names, so the program must outlive the map, as it does here.
  std::unordered_map<std::string_view, Span> globals;
  for (const FunDef& f : program.functions) {
    auto [it, isNew] = globals.emplace(f.name, f.nameSpan);
    if (!isNew)
      twice(it->second, f.nameSpan, quoted(f.name) + " is defined twice",
            "the first definition is at line " + lineOf(source, it->second) +
                "; Zelk has one equation per function: choose between cases with `case`",
            "the first definition of " + quoted(f.name));
  }
  // One map for the constructors of all data types, so a repeat is found within one type as well
  // as across two. It is apart from the functions' map, so a function and a constructor do not
  // clash here.
  std::unordered_map<std::string_view, Span> constructors;
  for (const DataTypeDef& d : program.dataTypes)
    for (const DataTypeAlt& alt : d.alternatives) {
      auto [it, isNew] = constructors.emplace(alt.name, alt.nameSpan);
      if (!isNew)
        twice(it->second, alt.nameSpan, "constructor " + quoted(alt.name) + " is defined twice",
              "the first definition is at line " + lineOf(source, it->second) +
                  "; a constructor belongs to one data type: give this one another name",
              "the first definition of " + quoted(alt.name));
    }
  // Each error with its note after it, in the order of the errors.
  std::vector<std::pair<Diagnostic, Diagnostic>> pairs;
  // The length is even, since entries are added two at a time, so k + 1 stays in range.
  for (std::size_t k = 0; k < out.size(); k += 2)
    pairs.emplace_back(out[k], out[k + 1]);
  // Functions were gathered before constructors, so source order has to be restored. Sorting the
  // flat list would part the notes from their errors, because a note's span lies at the first
  // definition.
  std::stable_sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) {
    return a.first.span.begin < b.first.span.begin;
  });
  out.clear();
  for (auto& [error, note] : pairs) {
    out.push_back(std::move(error));
    out.push_back(std::move(note));
  }
  return out;
}

Diagnostic diagnoseSoundFailure(std::string_view source, const SoundFailure& f) {
  // One namer serves both types of a message, so that their type variables are named together.
  TypeNamer namer;
  // The fallback is used only for an argument; the other roles quote the failure's own name or the
  // function's.
  const std::string name = f.name.empty() ? std::string("the function") : quoted(f.name);
  std::string message, hint;
  // This comes before the role, and neither the role nor the two types are then looked at.
  if (f.selfContaining) {
    message = "in " + quoted(f.function) + ", this needs a type that contains itself";
    hint = "a value applied to itself, directly or through other functions, has no type; give "
           "the two uses different values";
  } else {
    // Most roles leave the hint empty; the step after the switch may still fill it.
    switch (f.role) {
    case SoundRole::argument:
      message = "this argument is " + described(f.actual, namer) + ", but " + name + " needs " +
                described(f.expected, namer);
      break;
    case SoundRole::notAFunction:
      message = "this is " + described(f.actual, namer) + ", not a function: it cannot take an "
                                                           "argument";
      break;
    case SoundRole::operand:
      message = "this operand is " + described(f.actual, namer) + ", but " + quoted(f.name) +
                " needs an Int";
      break;
    case SoundRole::field:
      message = "this field is " + described(f.actual, namer) + ", but " + quoted(f.name) +
                " needs " + described(f.expected, namer);
      break;
    case SoundRole::scrutinee:
      message = "this is " + described(f.actual, namer) +
                ", but the alternatives of the case match " + described(f.expected, namer);
      break;
    case SoundRole::alternative:
      message = "this alternative gives " + described(f.actual, namer) +
                ", but the case must give " + described(f.expected, namer);
      break;
    case SoundRole::body:
      message = "the body of " + quoted(f.function) + " is " + described(f.actual, namer) +
                ", but " + quoted(f.function) + " must give " + described(f.expected, namer);
      break;
    case SoundRole::fieldCount:
      message = "wrong number of fields for " + quoted(f.name);
      break;
    case SoundRole::patternCount:
      message = "wrong number of variables in the pattern for " + quoted(f.name);
      break;
    case SoundRole::undefinedName:
      message = quoted(f.name) + " is not defined";
      break;
    case SoundRole::tooLarge:
      message = "the type of " + quoted(f.function) + " is too large to check";
      hint = "functions that each double the type of their argument, applied to one another "
             "level upon level, make types that grow without bound";
      break;
    case SoundRole::unboundTypeVar:
      // Returns at once, so no remark about a later definition is added to this error.
      if (f.name == "deriving")
        return derivingClause(source, f.span);
      message = "type variable " + quoted(f.name) + " is not a parameter of " +
                quoted(f.function);
      // Here the function field holds the data type's name: `Box` with variable `a` gives `data
      // Box a = ...`.
      hint = "a field's type variables are the data type's parameters: `data " + f.function +
             " " + f.name + " = ...`";
      break;
    }
  }
  // The type may clash because of a definition further down, which the user would not see at this
  // place, so the hint names it.
  if (f.later) {
    // Without source text no line can be worked out, and the line number is left out.
    const std::string later =
        quoted(f.later->name) + ", defined later" +
        (source.empty() ? std::string() : " at line " + lineOf(source, f.later->nameSpan));
    const std::string says = f.later->user == f.function
                                 ? quoted(f.function) + " uses " + later
                                 : "this depends on " + quoted(f.later->user) + ", which uses " +
                                       later;
    // The later definition is told first, and a hint set by the role follows after a semicolon.
    hint = hint.empty() ? says : says + "; " + hint;
  }
  return Diagnostic{Severity::error, f.span, message, hint};
}

std::vector<Diagnostic> soundTypeErrors(std::string_view source, const SoundTypes& checked) {
  // One failure per binding group, the uses of a failed group unconstrained: each is an error
  // of its own.
  std::vector<Diagnostic> errors;
  for (const SoundFailure& failure : checked.failures) {
    // Tested before each push, so the list never grows past reportedErrors; the failures beyond it
    // are dropped.
    if (errors.size() == reportedErrors)
      break;
    errors.push_back(diagnoseSoundFailure(source, failure));
  }
  return errors;
}

std::vector<Diagnostic> soundTypeErrors(std::string_view source, const Program& program) {
  return soundTypeErrors(source, checkSoundTypes(program));
}

// Takes the result of a check already made, so that the types are not inferred again.
std::vector<Diagnostic> refusalsOf(std::string_view source, const Program& program,
                                   const SoundTypes& checked) {
  std::vector<Diagnostic> errors = builtinNameErrors(source, program);
  for (Diagnostic& d : duplicateDefinitions(source, program))
    errors.push_back(std::move(d));
  // Type errors are held back while names clash, since a type error could then speak of another
  // definition than the one meant.
  if (!errors.empty())
    return errors;
  return soundTypeErrors(source, checked);
}

} // namespace zelk
