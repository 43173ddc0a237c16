// Sizes and module text of instructions.
#include "compiler/codegen/instr.h"

#include <charconv>

namespace zelk {

void appendNumber(std::string& out, std::int64_t value) {
  char digits[24];
  auto [end, error] = std::to_chars(digits, digits + sizeof digits, value);
  (void)error; // 24 characters hold every 64-bit value
  out.append(digits, end);
}

namespace {

// A C character constant for one byte. Newline, backslash and single quote need an escape; a
// carriage return does too, since a C compiler ends the line at a raw one. Every other byte,
// tab, double quote and bytes 128-255 included, stands as itself.
void appendCharConstant(std::string& out, std::int32_t byte) {
  switch (byte) {
  case '\n':
    out += "'\\n'";
    return;
  case '\\':
    out += "'\\\\'";
    return;
  case '\'':
    out += "'\\''";
    return;
  case '\r':
    out += "'\\r'";
    return;
  default:
    out += '\'';
    out += static_cast<char>(static_cast<unsigned char>(byte));
    out += '\'';
    return;
  }
}

} // namespace

const char* opcodeName(Op op) {
  return isa::instructions[static_cast<int>(op)].name;
}

std::int64_t instrSize(const Instr& instr) {
  const isa::Instruction& row = isa::instructions[static_cast<int>(instr.op)];
  return row.words + row.wordsPerPair * static_cast<std::int64_t>(instr.pairs.size());
}

std::int64_t codeSize(const std::vector<Instr>& code) {
  std::int64_t words = 0;
  for (const Instr& instr : code)
    words += instrSize(instr);
  return words;
}

// After the macro name: a global's, a character's and a C function's operand in the module's
// spelling, Pack's tag and arity, CaseJump's pairs, and n for every other instruction that the
// table gives an operand word.
void appendInstruction(std::string& out, const Instr& instr) {
  out += opcodeName(instr.op);
  switch (instr.op) {
  case Op::PushGlobal:
    out += ",FUNCTION_INDEX_";
    out += instr.name;
    return;
  case Op::PushChar:
    out += ',';
    appendCharConstant(out, instr.n);
    return;
  case Op::Pack:
    out += ',';
    appendNumber(out, instr.n);
    out += ',';
    appendNumber(out, instr.arity);
    return;
  case Op::CaseJump:
    out += ',';
    appendNumber(out, static_cast<std::int64_t>(instr.pairs.size()));
    for (const CaseBranch& pair : instr.pairs) {
      out += ',';
      appendNumber(out, pair.tag);
      out += ',';
      appendNumber(out, pair.offset);
    }
    return;
  case Op::CCall:
    out += ",(int)cfunction_";
    out += instr.name;
    return;
  default: // the table's words: the opcode alone, or the opcode and n
    if (instrSize(instr) == 2) {
      out += ',';
      appendNumber(out, instr.n);
    }
    return;
  }
}

std::string printInstruction(const Instr& instr) {
  std::string text;
  appendInstruction(text, instr);
  return text;
}

std::string printListing(const std::vector<Instr>& code) {
  std::string text;
  std::int64_t word = 0;
  for (const Instr& instr : code) {
    appendNumber(text, word);
    text += ' ';
    appendInstruction(text, instr);
    text += '\n';
    word += instrSize(instr);
  }
  return text;
}

} // namespace zelk
