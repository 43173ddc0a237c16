// The interface file: one line "name :: type;" per function, in program order.
#pragma once

#include "compiler/frontend/syntax.h"
#include "compiler/types/type.h"

#include <string>

namespace zelk {

// Traces "writing interface", infers the program's types (with a trace after each function),
// and only then creates or empties the file at path and appends one line per function. A type
// error leaves an existing file untouched; a deferred C type name that only the printing of a
// line looks at stops the compilation with the lines before it in the file. Returns path.
std::string writeInterface(const std::string& path, const Program& program);

// The line of one function with its type, newline included.
std::string interfaceLine(const std::string& name, const TypePtr& type);

} // namespace zelk
