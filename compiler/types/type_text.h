// Types as a user reads them: `List Int -> Int`, variables named a, b, c in the order they
// appear, parentheses only where they are needed. The one printer of the messages, the REPL and
// the language server.
#pragma once

#include "compiler/types/type.h"

#include <string>
#include <unordered_map>

namespace zelk {

// The readable names given so far; one namer over the types of one message keeps a variable's
// name the same in all of them.
class TypeNamer {
  std::unordered_map<std::string, std::string> names_;

public:
  const std::string& nameOf(const std::string& variable);
};

// The readable text of t, at most about 200 characters (a longer type ends in "...").
std::string printReadableType(const Type& t, TypeNamer& namer);
std::string printReadableType(const Type& t);

// The whole text of t, however long.
std::string printWholeType(const Type& t, TypeNamer& namer);
std::string printWholeType(const Type& t);

// Whether t is a function type.
inline bool isFunctionType(const Type& t) {
  return std::holds_alternative<FunType>(t.node);
}

} // namespace zelk
