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
  switch (op) {
  case Op::Nop:
    return "NOP";
  case Op::End:
    return "END";
  case Op::Jump:
    return "JUMP";
  case Op::Unwind:
    return "UNWIND";
  case Op::Eval:
    return "EVAL";
  case Op::Print:
    return "PRINT";
  case Op::PrintString:
    return "PRINTSTRING";
  case Op::Output:
    return "OUTPUT";
  case Op::MkAp:
    return "MKAP";
  case Op::Add:
    return "ADD";
  case Op::Sub:
    return "SUB";
  case Op::Mult:
    return "MULT";
  case Op::Div:
    return "DIV";
  case Op::Le:
    return "LE";
  case Op::Ge:
    return "GE";
  case Op::Lt:
    return "LT";
  case Op::Gt:
    return "GT";
  case Op::Eq:
    return "EQ";
  case Op::PushGlobal:
    return "PUSHGLOBAL";
  case Op::Push:
    return "PUSH";
  case Op::Pop:
    return "POP";
  case Op::PushInt:
    return "PUSHINT";
  case Op::PushChar:
    return "PUSHCHAR";
  case Op::Slide:
    return "SLIDE";
  case Op::Update:
    return "UPDATE";
  case Op::Pack:
    return "PACK";
  case Op::CaseJump:
    return "CASEJUMP";
  case Op::Split:
    return "SPLIT";
  case Op::JavaCall:
    return "JAVACALL";
  case Op::StaticJavaCall:
    return "STATICJAVACALL";
  case Op::GetRuntime:
    return "GETRUNTIME";
  case Op::CCall:
    return "CCALL";
  }
  return "NOP"; // not reached: the switch names every Op
}

std::int64_t instrSize(const Instr& instr) {
  switch (instr.op) {
  case Op::Nop:
  case Op::End:
  case Op::Unwind:
  case Op::Eval:
  case Op::Print:
  case Op::PrintString:
  case Op::Output:
  case Op::MkAp:
  case Op::Add:
  case Op::Sub:
  case Op::Mult:
  case Op::Div:
  case Op::Le:
  case Op::Ge:
  case Op::Lt:
  case Op::Gt:
  case Op::Eq:
  case Op::JavaCall:
  case Op::StaticJavaCall:
  case Op::GetRuntime:
    return 1;
  case Op::Jump:
  case Op::PushGlobal:
  case Op::Push:
  case Op::Pop:
  case Op::PushInt:
  case Op::PushChar:
  case Op::Slide:
  case Op::Update:
  case Op::Split:
  case Op::CCall:
    return 2;
  case Op::Pack:
    return 3;
  case Op::CaseJump:
    return 2 + 2 * static_cast<std::int64_t>(instr.pairs.size());
  }
  return 1; // not reached
}

std::int64_t codeSize(const std::vector<Instr>& code) {
  std::int64_t words = 0;
  for (const Instr& instr : code)
    words += instrSize(instr);
  return words;
}

void appendInstruction(std::string& out, const Instr& instr) {
  out += opcodeName(instr.op);
  switch (instr.op) {
  case Op::Jump:
  case Op::Push:
  case Op::Pop:
  case Op::PushInt:
  case Op::Slide:
  case Op::Update:
  case Op::Split:
    out += ',';
    appendNumber(out, instr.n);
    return;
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
  case Op::Nop:
  case Op::End:
  case Op::Unwind:
  case Op::Eval:
  case Op::Print:
  case Op::PrintString:
  case Op::Output:
  case Op::MkAp:
  case Op::Add:
  case Op::Sub:
  case Op::Mult:
  case Op::Div:
  case Op::Le:
  case Op::Ge:
  case Op::Lt:
  case Op::Gt:
  case Op::Eq:
  case Op::JavaCall:
  case Op::StaticJavaCall:
  case Op::GetRuntime:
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
