// The peephole pass and its evaluated flag.
#include "compiler/codegen/peephole.h"

#include <algorithm>
#include <iterator>

namespace zelk {

namespace {

// What an instruction does to the walk's knowledge that the top entry is in weak head normal form.
// False means only that nothing is known, and Unchanged carries the earlier answer across.
enum class Flag : std::uint8_t { True, False, Unchanged };

struct Rule {
  bool keep;
  Flag after;
};

// What the pass does with one instruction other than CaseJump and Jump.
Rule ruleFor(const Instr& instr, bool evaluated) {
  switch (instr.op) {
  // After an Eval the top is evaluated whether or not the instruction was kept, so of two in a row
  // the second goes.
  case Op::Eval:
    return {!evaluated, Flag::True};
  case Op::Slide:
    return {instr.n != 0, Flag::Unchanged};
  // A real Pop uncovers an entry the walk knows nothing about, so a following Eval must stay; Pop
  // 0 uncovers nothing.
  case Op::Pop:
    return instr.n == 0 ? Rule{false, Flag::Unchanged} : Rule{true, Flag::False};
  case Op::Nop:
    return {false, Flag::Unchanged};
  case Op::End:
    return {true, Flag::Unchanged};
  case Op::PushInt:
  case Op::PushChar:
  case Op::Pack:
  case Op::Add:
  case Op::Sub:
  case Op::Mult:
  case Op::Div:
  case Op::Le:
  case Op::Ge:
  case Op::Lt:
  case Op::Gt:
  case Op::Eq:
  case Op::GetRuntime:
  case Op::CCall:
  case Op::Unwind:
    return {true, Flag::True};
  // The new top may be an unevaluated graph, even if the entry before it was evaluated.
  case Op::Push:
  case Op::PushGlobal:
  case Op::MkAp:
  case Op::Split:
  case Op::Update:
  case Op::Print:
    return {true, Flag::False};
  // Never generated. Kept, and nothing is assumed about the top afterwards.
  case Op::PrintString:
  case Op::Output:
  case Op::JavaCall:
  case Op::StaticJavaCall:
    return {true, Flag::False};
  // Handled by the caller: the pass stops there.
  case Op::CaseJump:
  case Op::Jump:
    return {true, Flag::Unchanged};
  }
  return {true, Flag::False}; // not reached
}

} // namespace

// Keeps write at or behind read and moves each kept instruction down. From 0 and false, PushInt 1,
// Eval, Slide 0, Unwind ends with read 4 and write 2, leaving PushInt 1, Unwind.
void peepholeInPlace(bool evaluated, std::vector<Instr>& code, std::size_t from,
                     std::vector<Span>* origins) {
  std::size_t write = from, read = from;
  for (; read < code.size(); ++read) {
    const Op op = code[read].op;
    if (op == Op::CaseJump || op == Op::Jump)
      break;
    const Rule rule = ruleFor(code[read], evaluated);
    if (rule.after == Flag::True)
      evaluated = true;
    if (rule.after == Flag::False)
      evaluated = false;
    if (!rule.keep)
      continue;
    if (write != read) {
      code[write] = std::move(code[read]);
      if (origins)
        (*origins)[write] = (*origins)[read];
    }
    ++write;
  }
  if (write == read)
    return; // nothing dropped
  // Closes the gap by moving the jump and everything behind it down as one block, so distances
  // within that block stay the same.
  std::move(code.begin() + static_cast<std::ptrdiff_t>(read), code.end(),
            code.begin() + static_cast<std::ptrdiff_t>(write));
  code.resize(code.size() - (read - write));
  if (origins) {
    std::copy(origins->begin() + static_cast<std::ptrdiff_t>(read), origins->end(),
              origins->begin() + static_cast<std::ptrdiff_t>(write));
    origins->resize(origins->size() - (read - write));
  }
}

std::vector<Instr> peephole(bool evaluated, std::vector<Instr> code) {
  peepholeInPlace(evaluated, code, 0);
  return code;
}

} // namespace zelk
