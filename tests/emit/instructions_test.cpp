// The instruction table as the module writer, the C compiler and the runtime each take it: every
// instruction's module text, compiled against constants.h and decoded by the runtime's
// disassembler, stands at the address and under the name that the compiler counts for it.
#include "compiler/codegen/instr.h"
#include "tests/support/subprocess.h"

#include <gtest/gtest.h>
#include <sstream>

namespace zelk {
namespace {

std::vector<std::string> words(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> result;
  for (std::string word; in >> word;)
    result.push_back(word);
  return result;
}

// One instruction of each opcode, its operands distinct from one another.
std::vector<Instr> everyInstruction() {
  std::vector<Instr> code;
  for (int opcode = 0; opcode < ZELK_OPCODES; ++opcode) {
    if (!isa::instruction(opcode))
      continue;
    const Op op = static_cast<Op>(opcode);
    switch (op) {
    case Op::PushGlobal: code.push_back(Instr::pushGlobal("f")); break;
    case Op::CCall: code.push_back(Instr::cCall("g")); break;
    case Op::PushChar: code.push_back(Instr::pushChar('q')); break;
    case Op::Pack: code.push_back(Instr::pack(4, 2)); break;
    case Op::CaseJump: code.push_back(Instr::caseJump({{3, 7}, {2, 9}, {1, 11}})); break;
    default: code.push_back(Instr::make(op, 5)); break;
    }
  }
  return code;
}

TEST(InstructionTable, EveryInstructionDecodesAsTheCompilerCountsIt) {
  const std::vector<Instr> code = everyInstruction();
  std::string module = "#include \"constants.h\"\n#include \"gm.h\"\n#include <stdio.h>\n\n"
                       "#define FUNCTION_INDEX_f 3\nenum { cfunction_g = 0 };\n"
                       "char* constructors[] = {\"True\"};\n\nint code[] = {";
  std::string expected;
  std::int64_t address = 0;
  for (const Instr& instr : code) {
    module += address ? "\n  ," : "\n   ";
    appendInstruction(module, instr);
    expected += std::to_string(address) + " " + opcodeName(instr.op) + "\n";
    address += instrSize(instr);
  }
  module += "};\n\nint main(void) {\n"
            "  int at = 0;\n"
            "  while (at < (int)(sizeof code / sizeof code[0])) {\n"
            "    printf(\"%d \", at);\n"
            "    at += printInstruction(at);\n"
            "    printf(\"\\n\");\n"
            "  }\n"
            "  printf(\"%d words\\n\", at);\n"
            "  return 0;\n}\n";
  expected += std::to_string(address) + " words\n";

  const std::string dir = test::makeTempDir();
  test::writeText(dir + "/prog.c", module);
  std::vector<std::string> build = {"cc", "-std=gnu17", "-Wall", "-Wextra", "-Werror",
                                    "-I", ZELK_BINARY_DIR "/include/zelk"};
  for (const std::string& flag : words(ZELK_MODULE_FLAGS))
    build.push_back(flag);
  for (const char* rest : {"-o", "prog", "prog.c", ZELK_BINARY_DIR "/lib/libruntime.a"})
    build.push_back(rest);
  test::Outcome compiled = test::runCommand(build, "", dir);
  ASSERT_EQ(compiled.status, 0) << compiled.err << module;
  test::Outcome run = test::runCommand({dir + "/prog"}, "", dir);
  ASSERT_EQ(run.status, 0) << run.err;

  // The runtime's lines carry the operands too: keep the address and the name.
  std::string decoded;
  std::istringstream lines(run.out);
  for (std::string line; std::getline(lines, line);) {
    std::vector<std::string> fields = words(line);
    ASSERT_GE(fields.size(), 2u) << line;
    decoded += fields[0] + " " + fields[1] + "\n";
  }
  EXPECT_EQ(decoded, expected) << module;
  // And the operands where the module text spells them otherwise than as numbers.
  EXPECT_NE(run.out.find(" PUSHGLOBAL 3\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find(" PUSHCHAR 113\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find(" PACK 4 2\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find(" CASEJUMP 3 (3, 7) (2, 9) (1, 11)\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find(" CCALL 0\n"), std::string::npos) << run.out;
}

} // namespace
} // namespace zelk
