// The sound check of a program's types: the functions split into binding groups by the
// references between them (whatever the order of the file), each group inferred together,
// monomorphic inside the group and generalised after it, with an occurs check. It accepts what
// the language's typing rules accept when every function is checked against the ones it uses,
// wherever they are defined, so a program it accepts cannot go wrong at run time by a value of
// the wrong shape. Int and Char are one class of numbers, as everywhere in the language.
#pragma once

#include "compiler/frontend/span.h"
#include "compiler/frontend/syntax.h"
#include "compiler/types/type.h"

#include <optional>
#include <string>
#include <vector>

namespace zelk {

// What the expression a failure is located at is, in its place.
enum class SoundRole {
  argument,        // the argument of an application: it is `actual`, the function needs `expected`
  notAFunction,    // applied to an argument, but `actual` is no function
  operand,         // an operand of `op`, which needs a number
  field,           // a field of constructor `name`
  scrutinee,       // a case's scrutinee, whose alternatives match `expected`
  alternative,     // an alternative's body, the case gives `expected`
  body,            // the body of the function
  fieldCount,      // constructor `name` called with a wrong number of fields
  patternCount,    // a pattern of constructor `name` with a wrong number of variables
  undefinedName,   // a variable or constructor `name` that nothing defines
  tooLarge,        // the type of the function grows past the bound on type size
  unboundTypeVar,  // type variable `name` in a field is not a parameter of its data type
};

// One refusal: where, what, and the later definition the failing use depends on, if any.
struct SoundFailure {
  Span span;
  SoundRole role = SoundRole::body;
  std::string function; // the function whose body holds span (empty for a data definition)
  std::string name;     // the applied function, constructor, operator or type variable
  TypePtr actual, expected; // the two types, with their variables named alike (may be null)
  bool selfContaining = false; // they differ only in that one would have to contain the other
  // The first definition on the way from the failing function to what it uses that comes after
  // the function using it, and that user.
  struct Later {
    std::string name, user;
    Span nameSpan;
  };
  std::optional<Later> later;
};

struct SoundTypes {
  // Per function in program order, its type with variables named a, b, ... (null where the
  // function's group failed).
  std::vector<TypePtr> types;
  // At most one per binding group and one per data definition, in source order.
  std::vector<SoundFailure> failures;
};

// The program's types, or why they do not hold. Pure; it recurses over the syntax tree and the
// types, so run it on a stack sized for the source (largestack.h).
SoundTypes checkSoundTypes(const Program& program);

// The binding groups of the functions: strongly connected components of the reference graph,
// each in program order, a group after every group it uses.
std::vector<std::vector<std::size_t>> bindingGroups(const Program& program);

} // namespace zelk
