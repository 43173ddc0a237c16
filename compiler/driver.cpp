// compileFile: parse, check that the whole text was read, group, infer and write the interface,
// then generate and write the module.
#include "compiler/driver.h"

#include "compiler/emit/module.h"
#include "compiler/frontend/grammar.h"
#include "compiler/frontend/group.h"
#include "compiler/host.h"
#include "compiler/types/interface.h"

namespace zelk {

std::vector<std::string> constructorNames(const Zelk& program) {
  std::vector<std::string> names{"True", "False", "Nil", "Cons", "Pair"};
  for (const DataTypeDef& data : program.dataTypes)
    for (const DataTypeAlt& alternative : data.alternatives) names.push_back(alternative.name);
  return names;
}

std::string compileFile(const std::string& base) {
  const std::string source = readFile(base + ".zelk");
  ProgramResult parsed = parseProgram(source);
  if (!parsed.ok) fail("parse error: " + std::string(parsed.rest));
  if (!parsed.rest.empty()) fail("parse error: could not parse: " + std::string(parsed.rest));
  const Zelk program = groupDefinitions(std::move(parsed.definitions));
  writeInterface(base + ".zelki", program);
  trace("start GenCode");
  return writeModule(base + ".c", constructorNames(program), program);
}

} // namespace zelk
