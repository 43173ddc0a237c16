// G-machine instructions in symbolic form, their sizes in code words and their text, which is
// the text the C module writes for them (so the disassembler prints exactly what the module holds).
#pragma once

#include "runtime/instructions.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace zelk {

// The constructors of an instruction, one per row of the instruction table, whose value is its
// opcode. The opcode macro of each is its name in capitals (MkAp is MKAP, PushGlobal is
// PUSHGLOBAL, ...).
enum class Op : std::uint8_t {
#define ZELK_OP(macro, constructor, number, ...) constructor = number,
#define ZELK_NO_OP(number)
  ZELK_INSTRUCTIONS(ZELK_OP, ZELK_NO_OP)
#undef ZELK_OP
#undef ZELK_NO_OP
};

// One (constructor tag, offset) pair of a CaseJump.
struct CaseBranch {
  std::int32_t tag = 0;
  std::int32_t offset = 0;
  bool operator==(const CaseBranch&) const = default;
};

// An operand that few instructions have, kept behind a pointer so that the others stay small:
// it reads as a const T& (an empty T when none was given) and is given a T to hold.
template <class T> class OutOfLine {
public:
  OutOfLine() = default;
  OutOfLine(T value) { *this = std::move(value); }
  OutOfLine(const OutOfLine& other) : value_(other.value_ ? new T(*other.value_) : nullptr) {}
  OutOfLine(OutOfLine&&) noexcept = default;
  OutOfLine& operator=(const OutOfLine& other) {
    if (this != &other)
      value_.reset(other.value_ ? new T(*other.value_) : nullptr);
    return *this;
  }
  OutOfLine& operator=(OutOfLine&&) noexcept = default;
  OutOfLine& operator=(T value) {
    value_.reset(value.empty() ? nullptr : new T(std::move(value)));
    return *this;
  }

  const T& get() const { return value_ ? *value_ : empty(); }
  operator const T&() const { return get(); }
  std::size_t size() const { return get().size(); }
  auto begin() const { return get().begin(); }
  auto end() const { return get().end(); }
  void clear() { value_.reset(); }

  friend bool operator==(const OutOfLine& a, const OutOfLine& b) { return a.get() == b.get(); }
  friend bool operator==(const OutOfLine& a, const T& b) { return a.get() == b; }

private:
  static const T& empty() {
    static const T none{};
    return none;
  }
  std::unique_ptr<T> value_;
};

// One instruction. Which operand fields mean something depends on op:
//   n      Jump offset; Push and Update stack offset; Pop, Slide and Split count; PushInt value;
//          PushChar the character's byte (0-255); Pack tag; Output its operand
//   arity  Pack arity
//   name   PushGlobal global name; CCall C function name
//   pairs  CaseJump pairs, in the order the interpreter tries them
// Every other field stays at its default, so that == compares instructions exactly. An
// instruction takes 32 bytes: a long string literal's code is two instructions per character.
struct Instr {
  Op op = Op::Nop;
  std::int32_t n = 0;
  std::int32_t arity = 0;
  OutOfLine<std::string> name;
  OutOfLine<std::vector<CaseBranch>> pairs;

  bool operator==(const Instr&) const = default;

  static Instr make(Op op, std::int32_t n = 0, std::int32_t arity = 0, std::string name = {},
                    std::vector<CaseBranch> pairs = {}) {
    Instr instr;
    instr.op = op;
    instr.n = n;
    instr.arity = arity;
    instr.name = std::move(name);
    instr.pairs = std::move(pairs);
    return instr;
  }

  static Instr nop() { return make(Op::Nop); }
  static Instr end() { return make(Op::End); }
  static Instr jump(std::int32_t offset) { return make(Op::Jump, offset); }
  static Instr unwind() { return make(Op::Unwind); }
  static Instr eval() { return make(Op::Eval); }
  static Instr print() { return make(Op::Print); }
  static Instr mkAp() { return make(Op::MkAp); }
  static Instr simple(Op op) { return make(op); } // any instruction without operands
  static Instr pushGlobal(std::string global) {
    return make(Op::PushGlobal, 0, 0, std::move(global));
  }
  static Instr push(std::int32_t offset) { return make(Op::Push, offset); }
  static Instr pop(std::int32_t count) { return make(Op::Pop, count); }
  static Instr pushInt(std::int32_t value) { return make(Op::PushInt, value); }
  static Instr pushChar(char c) { return make(Op::PushChar, static_cast<unsigned char>(c)); }
  static Instr slide(std::int32_t count) { return make(Op::Slide, count); }
  static Instr update(std::int32_t offset) { return make(Op::Update, offset); }
  static Instr pack(std::int32_t tag, std::int32_t arity) { return make(Op::Pack, tag, arity); }
  static Instr caseJump(std::vector<CaseBranch> pairs) {
    return make(Op::CaseJump, 0, 0, {}, std::move(pairs));
  }
  static Instr split(std::int32_t count) { return make(Op::Split, count); }
  static Instr getRuntime() { return make(Op::GetRuntime); }
  static Instr cCall(std::string cfunction) { return make(Op::CCall, 0, 0, std::move(cfunction)); }
};
static_assert(sizeof(void*) != 8 || sizeof(Instr) == 32);

// The opcode macro name of op: "PUSHGLOBAL", "MKAP", ...
const char* opcodeName(Op op);

// The words of an instruction of op without CaseJump's pairs, as the instruction table gives them.
constexpr std::int64_t fixedWords(Op op) {
  return isa::instructions[static_cast<int>(op)].words;
}

// The words of the entry prologue that every module's code starts with (PUSHGLOBAL main, EVAL,
// PRINT, END) and of a C function's stub (CCALL, UNWIND).
constexpr std::int64_t entryPrologueWords =
    fixedWords(Op::PushGlobal) + fixedWords(Op::Eval) + fixedWords(Op::Print) + fixedWords(Op::End);
constexpr std::int64_t cfunctionStubWords = fixedWords(Op::CCall) + fixedWords(Op::Unwind);

// Size in code words, as the instruction table gives it: the opcode word and the operand words.
// PrintString, Output, JavaCall and StaticJavaCall are never generated; they count the one word
// that their text occupies.
std::int64_t instrSize(const Instr& instr);
std::int64_t codeSize(const std::vector<Instr>& code);

// The module text of an instruction: the macro name and its operands, each after a comma.
// Appends to out, which is how the module writer uses it.
// A number in decimal, as the module text writes every number.
void appendNumber(std::string& out, std::int64_t value);
void appendInstruction(std::string& out, const Instr& instr);
std::string printInstruction(const Instr& instr);

// A listing, one instruction per line behind its word offset from the first instruction:
// "0 PUSH,0\n2 EVAL\n3 CASEJUMP,2,6,14,5,6\n".
std::string printListing(const std::vector<Instr>& code);

} // namespace zelk
