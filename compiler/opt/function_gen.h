// The native code of one function (compiler/opt/schemes.cpp, calls.cpp, graph.cpp): the
// schemes that turn its body into C over the machine's stack and heap.
#pragma once

#include "compiler/opt/native.h"
#include "compiler/opt/program_info.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zelk::opt::detail {

// A local variable: a machine stack entry (slot, from the frame's base), a C integer, or a
// field of the evaluated constructor node that a slot names (field: the field's cell in that
// node, 0 for none), read in place: the slot keeps the node and so the field alive, and the code
// reads the node's index from the slot at every use, never from a C variable across anything
// that may collect.
struct Binding {
  std::string_view name;
  bool unboxed = false;
  std::int64_t slot = 0;
  std::int64_t field = 0;
  std::string cvar;
};
using Env = std::vector<Binding>; // searched from the back

inline const Binding* lookup(const Env& env, std::string_view name) {
  for (auto b = env.rbegin(); b != env.rend(); ++b)
    if (b->name == name)
      return &*b;
  return nullptr;
}

// The native code of one function: its entry (called from the interpreter's stub, parameters
// on the stack, the result a graph), its worker (called from native code, the result as its
// mode says) or, for a function of an Int, Char or enumeration result, its value entry (called
// from the runtime with the entry's parameters, which it pops, the result as the worker's).
enum class Variant { Entry, Worker, Value };

class FunctionGen {
public:
  FunctionGen(const Globals& p, const FunctionInfo& self, Variant variant,
              std::vector<FailureSites::Site>& sites)
      : p_(p), self_(boxedIf(self, variant == Variant::Value)), worker_(variant != Variant::Entry),
        value_(variant == Variant::Value), sites_(sites), owner_(self.def) {}

  std::string generate();

  const std::string& declaration() const { return declaration_; }

private:
  static FunctionInfo boxedIf(FunctionInfo f, bool boxed);

  // The parameter whose evaluation the body starts with (the scrutinee of a case at its top),
  // in an entry or a value entry, or null. Those two are called through a pointer, by the
  // evaluation of a node (the deep nesting of lazy data); a worker is called by native code,
  // which it is often inlined into, whole.
  const Binding* evaluatedFirst(const Env& env) const;

  // Whether the slot of a variable of this function's body may be overwritten by the value its
  // evaluation gives: the variable's other uses then read that value without evaluating again,
  // which is right unless the node may be one the machine evaluates afresh at every use
  // (Globals::effectsRepeat) and the variable has another use. Not in an inlined body, whose
  // parameters may share a slot.
  bool mayKeepValue(std::string_view name) const;
  static std::size_t occurrences(const Expr& e, std::string_view name);

  Want bodyWant() const;

  // The return from the function with result (a C integer, or the node on top).
  void epilogue(Want want, const std::string& result);

  // The number of a new failure site, in the definition whose code is being generated.
  std::string site(FailureSites::Kind kind, Span span);

  void line(const std::string& text);
  std::string fresh();
  std::string slot(std::int64_t k) const;
  std::string slotIndex(std::int64_t k) const;

  // A node just pushed that may still need evaluation, adapted to want.
  std::string adaptLazy(Want want);

  // A C integer adapted to want: boxed as a number (isTag: as a constructor without fields).
  std::string adaptInt(Want want, const std::string& value, bool isTag);

  std::string gen(const Expr& e, const Env& env, Want want, bool tail);

  std::string literal(std::int64_t value, bool character, Want want);

  std::string variable(const std::string& name, const Env& env, Want want);

  // The C variable that holds the value of a slot's or a field's node, when the code generated
  // so far has evaluated it where it is in scope.
  const std::string* knownValue(const Binding& b) const;

  std::string operation(const OpExpr& op, Span span, const Env& env, Want want);

  std::int32_t tagOf(const std::string& name) const;

  std::string construct(const ConstructorCall& call, const Env& env, Want want);

  // A graph of new nodes (constructors, applications, numbers and characters) built in one
  // allocation. Its parts are planned in the order in which the step-by-step code would build
  // them (the last argument first, the right operand before the left): what that order
  // evaluates, it evaluates in the same order first (integers into C variables, anything else
  // pushed as a node of its own), and only then reserves the cells of all new nodes at once and
  // fills them, reading the nodes they refer to (slots, fields, what was pushed) after the
  // reservation, which may collect. An application's function and argument are resolved and a
  // constructor's fields are not, as zo_mkap and zo_pack do.
  struct Graph {
    // A saturated call of a native function is one call node (Call: its tag is the node's
    // header, the global and the number of arguments) instead of its application spine.
    enum class Kind { Global, Node, Number, Character, Application, Constructor, Call };
    struct Piece {
      Kind kind;
      std::string text; // Global, Node: its index as C; Number, Character: the value
      std::int32_t tag = 0;
      std::vector<std::size_t> parts; // Application: function, argument; Constructor, Call:
                                      // fields, arguments
      std::int64_t offset = 0;
    };
    std::vector<Piece> pieces;
    std::int64_t pushedFrom = -1; // the depth before the first node pushed for it

    std::size_t add(Kind kind, std::string text);

    std::size_t constructor(const ConstructorCall& call, const Env& env, FunctionGen& g);

    // The application graph of a spine of at least one argument.
    std::size_t spine(const Spine& spine, const Env& env, FunctionGen& g);

    // A part of the graph, as gen would push it lazily (not in tail position).
    std::size_t part(const Expr& e, const Env& env, FunctionGen& g);
  };

  // The graph's nodes built, the nodes pushed for it popped, and its root (which is new) pushed.
  void build(Graph& graph, std::size_t root);

  // Whether the scrutinee can deliver its tag without a node.
  bool tagOnly(const Expr& scrutinee, const Env& env) const;

  const FunctionInfo* knownSaturated(const Expr& e, const Env& env) const;

  std::string caseOf(const CaseExpr& c, Span span, const Env& env, Want want, bool tail);

  // An argument that needs no evaluation of its own to be a C integer: a number literal, an
  // operator (computed where it stands in any case), an integer variable, a variable whose value
  // the code has read already, a lazy call that is computed at once in any case (safeCall).
  bool staticReady(const Expr& e, const Env& env) const;

  std::string application(const Expr& e, const Env& env, Want want, bool tail);

  // A tail call of a small function that may call this one back, inlined: the arguments are
  // built as for the call (the last first), bound to the callee's parameters, and its body
  // follows in tail position, where calls of this function become jumps. Once deep only.
  static constexpr std::size_t inlineLimit = 48;
  static std::size_t size(const Expr& e);

  std::string inlineCall(const FunctionInfo& g, const Spine& spine, const Env& env, Want want);

  // The application graph, as the default code builds it: the last argument first. In one
  // allocation, except in the largest programs, whose modules stay small for the C compiler.
  void buildSpine(const Spine& spine, const Env& env);

  void pushHead(const Spine& spine, const Env& env);

  // The arguments of a saturated call of g, from the last to the first: integer positions as C
  // integers where they are ready, else pushed and checked at run time (a number node passes
  // its value; anything else takes the application path); the other positions pushed.
  struct Argument {
    bool pushed = false;
    bool checked = false;
    std::int64_t slot = 0;
    std::string value;
    std::string node; // a node read where it is (a slot, a field), for a tail call of itself
  };
  // A tail call of the function itself (inPlace) reads an argument that is a slot or a field
  // where it is instead of pushing it.
  std::vector<Argument> arguments(const FunctionInfo& g, const Spine& spine, const Env& env,
                                  bool inPlace = false);

  // An argument whose evaluation is silent where it stands: a literal, an integer variable or
  // one whose value is known, an operator that cannot fail on such, a saturated call of a silent
  // function on such.
  bool silentArgument(const Expr& e, const Env& env) const;

  // The tag of the evaluated node in the C variable node, as C (-1 for no constructor).
  static std::string tagOfNode(const std::string& node);
  // The node in the cell at (a slot) evaluated where it is: its index in a new C variable
  // named node, resolved, and written back into the cell.
  void evaluateInPlace(const std::string& at, const std::string& node);

  // The node of a variable bound to a slot or a field, as C, read where it is; empty for
  // anything else.
  std::string nodeOf(const Expr& e, const Env& env) const;

  // The condition under which every checked argument is a number, and the code that reads them
  // and moves the others together (for the worker); empty if none is checked.
  std::string checks(const std::vector<Argument>& args);

  void readChecked(std::vector<Argument>& args, std::int64_t regionStart);

  std::string workerCall(const FunctionInfo& g, const std::vector<Argument>& args) const;

  // The application of g to the arguments as the graph the default code builds, evaluated as
  // want says; leaves result (a C integer) or the node in result's variable.
  void applicationPath(const FunctionInfo& g, const std::vector<Argument>& args, Want want,
                       const std::string& result);

  std::string callWorker(const FunctionInfo& g, const Spine& spine, const Env& env, Want want);

  // Whether the saturated call of g in spine surely ends, without a failure or an effect, in a
  // few steps: its arguments are values already (literals, computed operators, integer
  // variables) and g's body, with them, uses only operators that cannot fail, cases of
  // comparisons, and calls of such functions, a few levels deep.
  bool safeCall(const FunctionInfo& g, const Spine& spine, const Env& env) const;

  // A tail call of the function itself: the new arguments replace the parameters and the code
  // starts again.
  std::string selfCall(const Spine& spine, const Env& env, Want want);

  const Globals& p_;
  const FunctionInfo self_;
  bool worker_;
  bool value_;
  std::vector<FailureSites::Site>& sites_;
  const FunDef* owner_;
  std::int64_t boxed_ = 0;
  std::vector<std::int64_t> paramSlots_;
  std::string body_, declaration_;
  std::int64_t depth_ = 0;
  int temps_ = 0;
  // The fields and slots (field 0) whose values the code generated so far has read into C
  // variables that are in scope at the current point.
  struct KnownField {
    std::int64_t slot;
    std::int64_t field;
    std::string value;
  };
  std::vector<KnownField> known_;
  // The slot of the parameter evaluated before the body runs (an entry's first part), whether
  // the body's first case has been generated, and whether it reads that slot as a value, so
  // that a self call evaluates it before it jumps back.
  std::string evaluatedOnEntry_;
  bool topCaseSeen_ = false;
  bool jumpsEvaluate_ = false;
  int indent_ = 0;
  int inlined_ = 0;
};

} // namespace zelk::opt::detail
