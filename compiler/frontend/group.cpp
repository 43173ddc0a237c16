// groupDefinitions: reject the obsolete `constr` form, then sort by kind.
#include "compiler/frontend/group.h"

#include "compiler/host.h"

namespace zelk {

// Takes the list by value and walks it twice: the first pass only inspects, the second moves each
// definition into the vector for its kind, so nothing is moved out until the whole list is
// checked.
Program groupDefinitions(std::vector<Definition> definitions) {
  for (const Definition& definition : definitions)
    if (std::holds_alternative<ConstrDef>(definition))
      fail("'constr' is no longer supported. use 'data' instead!");
  Program program;
  // std::visit must handle every alternative, hence the empty ConstrDef case, which the check
  // above keeps from being reached.
  for (Definition& definition : definitions)
    std::visit(Overloaded{
                   [&](FunDef& fun) { program.functions.push_back(std::move(fun)); },
                   [&](CFunDef& cfun) { program.cfunctions.push_back(std::move(cfun)); },
                   [&](DataTypeDef& data) { program.dataTypes.push_back(std::move(data)); },
                   [&](ConstrDef&) {},
               },
               definition);
  return program;
}

} // namespace zelk
