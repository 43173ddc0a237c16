// The module text, piece by piece, and writeModule, which writes it.
#include "compiler/emit/module.h"

#include "compiler/codegen/compile.h"
#include "compiler/codegen/instr.h"
#include "compiler/host.h"

#include <cstdint>
#include <optional>
#include <string_view>

namespace zelk {

// Piece 4, one C function.
void appendCFunctionWrapper(std::string& out, const CFunDef& cfunction) {
  const std::size_t n = cfunction.parameterTypes.size();
  out += "\nvoid cfunction_";
  out += cfunction.name;
  out += "(){";
  for (std::size_t k = 1; k <= n; ++k) {
    const std::string& type = cfunction.parameterTypes[k - 1];
    out += "\n  ";
    out += type;
    out += " x";
    appendNumber(out, static_cast<std::int64_t>(k));
    out += ";\n  x";
    appendNumber(out, static_cast<std::int64_t>(k));
    out += " = ";
    out += type == "int" ? "getInt()" : "getString()";
    out += ";";
  }
  for (std::size_t k = 0; k < n; ++k)
    out += "\n  ";
  out += cfunction.resultType;
  out += " result=0;\n  result = ";
  out += cfunction.name;
  out += "(";
  // A declaration always has a parameter; one without (never parsed) passes only the 0.
  for (std::size_t k = 1; k <= n; ++k) {
    out += k == 1 ? "x" : ",x";
    appendNumber(out, static_cast<std::int64_t>(k));
  }
  out += n == 0 ? "result);\n  " : ",result);\n  ";
  out += cfunction.resultType == "int" ? "pushCInt" : "pushCString";
  out += "(result);";
  out += "\n}\n\n";
}

namespace {

// Piece 2: the constructor names, each on its own line, closing the array.
void appendConstructors(std::string& out, const std::vector<std::string>& names) {
  for (std::size_t k = 0; k < names.size(); ++k) {
    out += '"';
    out += names[k];
    out += k + 1 < names.size() ? "\"\n  ," : "\"};\n\n\n";
  }
  if (names.empty())
    out += "};\n\n\n"; // not produced: the built-in names are always there
}


void appendDefine(std::string& out, const std::string& name, std::int64_t global) {
  out += "\n#define FUNCTION_INDEX_";
  out += name;
  out += ' ';
  appendNumber(out, 3 * global);
}

void appendRegistration(std::string& out, std::size_t arity, std::int64_t address) {
  out += "\n  nglb(";
  appendNumber(out, static_cast<std::int64_t>(arity));
  out += ',';
  appendNumber(out, address);
  out += ");";
}

} // namespace

std::string moduleText(const std::vector<std::string>& constructorNames, const Program& program,
                       const std::vector<std::vector<Instr>>& code) {
  // Piece 1.
  std::string out = "#include \"constants.h\"\n#include \"gm.h\"\n"
                    "#include \"ccall.h\"\n#include <stdio.h>\n\n"
                    "int i;\n\n char* constructors [] = \n   {";

  // Pieces 2 and 3.
  appendConstructors(out, constructorNames);
  out += "\n";

  // Piece 4.
  for (const CFunDef& cfunction : program.cfunctions)
    appendCFunctionWrapper(out, cfunction);

  // Piece 5: globals are the functions, then the C functions, global k at heap index 3k.
  std::int64_t global = 0;
  for (const FunDef& function : program.functions)
    appendDefine(out, function.name, global++);
  for (const CFunDef& cfunction : program.cfunctions)
    appendDefine(out, cfunction.name, global++);

  // Pieces 6 and 7. A function's registration needs only the sizes of the functions before it;
  // the text of a program whose code generation stopped ends with the registration of the
  // function that stopped it. The code's text is written after piece 9, directly into out.
  out += "\n\nvoid init(){\n";
  std::int64_t address = entryPrologueWords;
  for (std::size_t f = 0; f < program.functions.size(); ++f) {
    appendRegistration(out, program.functions[f].parameters.size(), address);
    if (f >= code.size())
      return out;
    address += codeSize(code[f]);
  }
  for (const CFunDef& cfunction : program.cfunctions) {
    appendRegistration(out, cfunction.parameterTypes.size(), address);
    address += cfunctionStubWords;
  }

  // Pieces 8 and 9.
  out += "\n  i=";
  appendNumber(out, global);
  out += ";\n  numberOfGlobals=&i;";
  out += "\n}\n\n int code [] =\n   {PUSHGLOBAL\n   ,FUNCTION_INDEX_main\n   ,EVAL\n   ,PRINT\n   "
         ",END";

  // Piece 10.
  for (std::size_t f = 0; f < program.functions.size(); ++f)
    for (const Instr& instr : code[f]) {
      out += "\n  ,";
      appendInstruction(out, instr);
    }

  // Pieces 11 and 12.
  for (const CFunDef& cfunction : program.cfunctions) {
    out += "\n   ,CCALL";
    out += ",(int)cfunction_";
    out += cfunction.name;
    out += "\n   ,UNWIND";
  }
  out += "  };\n\nint main(int argc,char** argv){\n   progArgsV=argv;\n   progArgsC=argc;\n  "
         "initGM();";
  out += "\n  init();\n  eval();\n  return(0);\n}\n";
  return out;
}

std::string writeModule(const std::string& path, const std::vector<std::string>& constructorNames,
                        const Program& program) {
  const GlobalNames names(GlobalNames::functionNames(program), GlobalNames::cfunctionNames(program),
                          constructorNames);
  std::vector<std::vector<Instr>> code;
  std::optional<std::string> failure;
  for (const FunDef& function : program.functions) {
    FunctionCode compiled = tryCompileFunction(function, names);
    if (compiled.failure) {
      failure = std::move(compiled.failure);
      break;
    }
    code.push_back(std::move(compiled.code));
  }
  writeFile(path, moduleText(constructorNames, program, code));
  if (failure)
    fail(*failure);
  return path;
}

} // namespace zelk
