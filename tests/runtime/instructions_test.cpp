// The instruction table against the places that spell instructions out: the opcode macros that
// modules see, and the interpreter's handlers.
#include "instructions.h"
#include "tests/runtime/machine.h"

#include <cstdio>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <regex>
#include <set>
#include <sstream>

using namespace zelk::test;

namespace {

// The opcode macros of constants.h, read from its text: what a module sees.
std::map<std::string, int> macrosOfConstantsHeader() {
  std::ifstream in(ZELK_SOURCE_DIR "/runtime/constants.h");
  std::stringstream text;
  text << in.rdbuf();
  std::map<std::string, int> macros;
  const std::regex define(R"(#define ([A-Z]+) ([0-9]+))");
  const std::string source = text.str();
  for (std::sregex_iterator m(source.begin(), source.end(), define), end; m != end; ++m)
    macros[(*m)[1]] = std::stoi((*m)[2]);
  return macros;
}

void pushNumbers(int count) {
  for (int k = 0; k < count; ++k)
    push(nnum(k + 1));
}

void wrapper() {
  pushCInt(1);
}
CWrapper wrappers[] = {wrapper};

// The instructions that choose the next pc themselves (or stop), and the reserved ones.
const std::set<int> controlInstructions = {END, JUMP, UNWIND, EVAL, CASEJUMP};

} // namespace

TEST(InstructionTable, ConstantsHeaderDefinesExactlyTheTablesMacros) {
  std::map<std::string, int> table;
  for (int op = 0; op < ZELK_OPCODES; ++op) {
    if (const zelk::isa::Instruction* row = zelk::isa::instruction(op))
      table[row->name] = op;
  }
  EXPECT_EQ(macrosOfConstantsHeader(), table);
}

// Every instruction that goes on with the next one moves pc past as many words as the runtime's
// disassembler (which reads the table) decodes there. Each case sets up a stack the instruction
// runs on, and together they cover every instruction that is neither reserved nor a jump.
TEST(InstructionTable, EachInstructionMovesPcPastItsWords) {
  struct Case {
    std::initializer_list<int> code;
    void (*setUp)();
  };
  const Case cases[] = {
      {{NOP}, [] {}},
      {{POP, 2}, [] { pushNumbers(2); }},
      {{PUSH, 1}, [] { pushNumbers(2); }},
      {{PRINT}, [] { pushNumbers(1); }},
      {{MKAP}, [] { pushNumbers(2); }},
      {{PUSHGLOBAL, 0}, [] {}},
      {{PUSHINT, -4}, [] {}},
      {{PUSHCHAR, 'a'}, [] {}},
      {{SLIDE, 1}, [] { pushNumbers(2); }},
      {{UPDATE, 0},
       [] {
         push(napp(nnum(1), nnum(2)));
         pushNumbers(1);
       }},
      {{PACK, tagPair, 2}, [] { pushNumbers(2); }},
      {{SPLIT, 2}, [] { push(con(tagPair, {nnum(1), nnum(2)})); }},
      {{ADD}, [] { pushNumbers(2); }},
      {{SUB}, [] { pushNumbers(2); }},
      {{MULT}, [] { pushNumbers(2); }},
      {{DIV}, [] { pushNumbers(2); }},
      {{LE}, [] { pushNumbers(2); }},
      {{GE}, [] { pushNumbers(2); }},
      {{LT}, [] { pushNumbers(2); }},
      {{GT}, [] { pushNumbers(2); }},
      {{EQ}, [] { pushNumbers(2); }},
      {{GETRUNTIME}, [] {}},
      {{CCALL, 0},
       [] {
         cWrappers = wrappers;
         cWrapperCount = 1;
       }},
  };
  std::set<int> covered;
  for (const Case& c : cases) {
    const int op = *c.code.begin();
    covered.insert(op);
    SCOPED_TRACE(zelk::isa::instructions[op].name);
    Outcome run = runChild([&] {
      resetMachine();
      std::vector<int> words(c.code);
      words.push_back(END);
      loadProgram({NOP, NOP, NOP}, {{0, 1}}); // global 0, then the instruction at 3
      for (std::size_t k = 0; k < words.size(); ++k)
        code[3 + k] = words[k];
      c.setUp();
      pc = 3;
      step();
      std::FILE* nowhere = std::fopen("/dev/null", "w");
      int decoded = zelk::gm::writeInstruction(nowhere, 3);
      std::fclose(nowhere);
      std::fprintf(stderr, "moved %i decoded %i\n", pc - 3, decoded);
    });
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "moved " + std::to_string(c.code.size()) + " decoded " +
                           std::to_string(c.code.size()) + "\n");
  }
  for (int op = 0; op < ZELK_OPCODES; ++op) {
    const zelk::isa::Instruction* row = zelk::isa::instruction(op);
    if (row && !row->reserved && !controlInstructions.count(op)) {
      EXPECT_TRUE(covered.count(op)) << "no case for " << row->name;
    }
  }
}
