#include "compiler/opt/frontend_adapter.h"

#include "compiler/driver.h"
#include "compiler/frontend/grammar.h"
#include "compiler/frontend/group.h"
#include "compiler/host.h"
#include "compiler/types/infer.h"

namespace zelk::opt {

TypedProgram typedProgram(std::string_view source) {
  ProgramResult parsed = parseProgram(source);
  if (!parsed.ok)
    fail("parse error: " + std::string(parsed.rest));
  if (!parsed.rest.empty())
    fail("parse error: could not parse: " + std::string(parsed.rest));
  const Zelk program = groupDefinitions(std::move(parsed.definitions));
  TypedProgram typed{inferProgram(NameSupply{}, program), constructorNames(program)};
  return typed;
}

} // namespace zelk::opt
