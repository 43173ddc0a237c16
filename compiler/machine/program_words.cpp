/*
 * Flattens a compiled program into one int array, with parallel tables of arities and addresses.
 * encodeProgram numbers the globals before emitting any code through encodeInstr, so a body can
 * refer to a function defined later. setEntry runs afterwards and overwrites the first five words.
 */
#include "compiler/machine/program_words.h"

#include "constants.h"

namespace zelk {

void encodeInstr(std::vector<int>& out, const Instr& instr, const std::map<std::string, int>& globals,
                 const std::map<std::string, int>& wrappers) {
  out.push_back(static_cast<int>(instr.op));
  switch (instr.op) {
  // Operands are scaled by three, so global 2 is written as 6, as in setEntry; at() throws for an
  // unregistered name.
  case Op::PushGlobal: out.push_back(3 * globals.at(instr.name)); return;
  case Op::CCall: out.push_back(wrappers.at(instr.name)); return;
  case Op::Pack: out.insert(out.end(), {instr.n, instr.arity}); return;
  // Two branches take six words: the opcode, 2, then a tag and an offset twice.
  case Op::CaseJump:
    out.push_back(static_cast<int>(instr.pairs.size()));
    for (const CaseBranch& pair : instr.pairs)
      out.insert(out.end(), {pair.tag, pair.offset});
    return;
  default:
    if (fixedWords(instr.op) == 2)
      out.push_back(instr.n);
    return;
  }
}

CompiledProgram encodeProgram(const Program& program, const ProgramCode& compilation) {
  CompiledProgram out;
  out.constructors = compilation.constructorNames;
  std::map<std::string, int> globals, wrappers;
  for (const FunDef& function : program.functions) {
    globals.emplace(function.name, static_cast<int>(out.globalNames.size()));
    out.globalNames.push_back(function.name);
  }
  for (const CFunDef& cfunction : program.cfunctions) {
    // A repeated name keeps its first index, yet globalNames still grows, to stay aligned with
    // arities and addresses.
    globals.emplace(cfunction.name, static_cast<int>(out.globalNames.size()));
    out.globalNames.push_back(cfunction.name);
    if (wrappers.emplace(cfunction.name, static_cast<int>(out.cfunctions.size())).second)
      out.cfunctions.push_back(cfunction);
  }
  // Reserving the entry's words puts the first function at address 5, so setEntry shifts no
  // address.
  out.code = {END, END, END, END, END};
  for (std::size_t k = 0; k < program.functions.size(); ++k) {
    out.arities.push_back(static_cast<int>(program.functions[k].parameters.size()));
    out.addresses.push_back(static_cast<int>(out.code.size()));
    for (const Instr& instr : compilation.code[k])
      encodeInstr(out.code, instr, globals, wrappers);
  }
  for (const CFunDef& cfunction : program.cfunctions) {
    out.arities.push_back(static_cast<int>(cfunction.parameterTypes.size()));
    out.addresses.push_back(static_cast<int>(out.code.size()));
    // Repeated C function names get separate stubs that share one wrapper index.
    out.code.insert(out.code.end(), {CCALL, wrappers.at(cfunction.name), UNWIND});
  }
  return out;
}

void setEntry(CompiledProgram& program, int global) {
  program.code[0] = PUSHGLOBAL;
  program.code[1] = 3 * global;
  program.code[2] = EVAL;
  program.code[3] = PRINT;
  program.code[4] = END;
}

} // namespace zelk
