// The graph builder: new nodes (constructors, applications, numbers and characters) planned in
// the order the step-by-step code would build them and built in one allocation.
#include "compiler/opt/function_gen.h"

namespace zelk::opt::detail {

// Planning and building share only the list of pieces: constructor, spine and part append to it,
// recursing into each other for nested expressions, and emit C at once for whatever must be
// evaluated first. build then emits the reservation and the stores, so it must run after the whole
// plan and with the root's number. Pieces refer to each other by position in the list, not by
// pointer, since the vector may reallocate as it grows.
std::size_t FunctionGen::Graph::add(Kind kind, std::string text) {
  pieces.push_back({kind, std::move(text), 0, {}, 0});
  return pieces.size() - 1;
}

std::size_t FunctionGen::Graph::constructor(const ConstructorCall& call, const Env& env,
                                            FunctionGen& g) {
  const std::int32_t tag = g.tagOf(call.name);
  std::vector<std::size_t> fields(call.arguments.size());
  // Counting down keeps the evaluation order, because part may emit code; storing at k still
  // leaves the fields in source order.
  for (std::size_t k = call.arguments.size(); k-- > 0;)
    fields[k] = part(*call.arguments[k], env, g);
  std::size_t at = add(Kind::Constructor, {});
  pieces[at].tag = tag;
  pieces[at].parts = std::move(fields);
  return at;
}

// The application graph of a spine of at least one argument.
std::size_t FunctionGen::Graph::spine(const Spine& spine, const Env& env, FunctionGen& g) {
  std::vector<std::size_t> arguments(spine.arguments.size());
  for (std::size_t i = spine.arguments.size(); i-- > 0;)
    arguments[i] = part(*spine.arguments[i], env, g);
  std::size_t f;
  const std::string* name = headName(spine);
  // A local variable of the same name hides the global function, so env is asked first.
  if (name && !lookup(env, *name) && *name != "getProgArgs") {
    if (auto known = g.p_.functions.find(*name); known != g.p_.functions.end()) {
      const FunctionInfo& callee = g.p_.infos[known->second];
      // Only an exactly saturated call fits a call node; with fewer or more arguments the code
      // falls through to the application spine below.
      if (callee.arity == arguments.size() && callee.arity <= maxCallArguments &&
          callee.global < maxCallGlobal) {
        std::size_t at = add(Kind::Call, {});
        // One cell holds both the global and the argument count: global 5 with 2 arguments gives 5
        // * 256 + 2 = 1282.
        pieces[at].tag =
            static_cast<std::int32_t>(callee.global * 256 + static_cast<std::int64_t>(callee.arity));
        pieces[at].parts = std::move(arguments);
        return at;
      }
    }
    if (auto known = g.p_.functions.find(*name); known != g.p_.functions.end())
      // A constant's node may be updated into an indirection: resolved as zo_mkap does.
      f = add(g.p_.infos[known->second].def->parameters.empty() ? Kind::Node : Kind::Global,
              number(3 * g.p_.infos[known->second].global));
    else // a C function (supported)
      f = add(Kind::Global, number(3 * g.p_.cfunctions.at(*name).global));
  } else {
    // The head is planned after the arguments, so anything it evaluates comes last.
    f = part(*spine.head, env, g);
  }
  // Applications nest to the left: for f x y the first round makes (f x), and the second applies
  // that piece to y. The last piece made is the root.
  for (std::size_t argument : arguments) {
    std::size_t at = add(Kind::Application, {});
    pieces[at].parts = {f, argument};
    f = at;
  }
  return f;
}

// A part of the graph, as gen would push it lazily (not in tail position).
std::size_t FunctionGen::Graph::part(const Expr& e, const Env& env, FunctionGen& g) {
  if (const auto* num = std::get_if<NumExpr>(&e.node))
    return add(Kind::Number, g.literal(num->value, false, Want::Int));
  if (const auto* chr = std::get_if<CharExpr>(&e.node))
    return add(Kind::Character, g.literal(static_cast<signed char>(chr->value), true, Want::Int));
  if (const auto* var = std::get_if<VarExpr>(&e.node)) {
    // For a boxed variable the piece keeps the C text that reads its slot or field, not an index
    // read now, so the read happens when build fills the cells.
    if (const Binding* b = lookup(env, var->name))
      return b->unboxed ? add(Kind::Number, b->cvar) : add(Kind::Node, g.nodeOf(e, env));
    // A function short of arguments is its global, as buildSpine pushes it (no constant:
    // its node may be an indirection, and gen may compute its value).
    if (auto known = g.p_.functions.find(var->name);
        known != g.p_.functions.end() && g.p_.infos[known->second].arity != 0 &&
        !g.p_.infos[known->second].def->parameters.empty())
      return add(Kind::Global, number(3 * g.p_.infos[known->second].global));
    if (auto cf = g.p_.cfunctions.find(var->name);
        cf != g.p_.cfunctions.end() && cf->second.arity != 0)
      return add(Kind::Global, number(3 * cf->second.global));
  }
  // gen emits the computation here, during planning; the piece keeps only the C text of the
  // result.
  if (const auto* op = std::get_if<OpExpr>(&e.node); op && isArithmetic(op->op))
    return add(Kind::Number, g.gen(e, env, Want::Int, false));
  if (const auto* call = std::get_if<ConstructorCall>(&e.node); call && !call->arguments.empty())
    return constructor(*call, env, g);
  if (std::holds_alternative<AppExpr>(e.node)) {
    Spine s = spineOf(e);
    const std::string* name = headName(s);
    if (name && !lookup(env, *name) && *name != "getProgArgs") {
      if (auto known = g.p_.functions.find(*name); known != g.p_.functions.end()) {
        const FunctionInfo& f = g.p_.infos[known->second];
        // A lazy call computed at once, as application does.
        if (f.arity == s.arguments.size() && g.p_.workers && f.mode == Mode::Int &&
            g.safeCall(f, s, env))
          return add(f.character ? Kind::Character : Kind::Number,
                     g.callWorker(f, s, env, Want::Int));
      }
    }
    return spine(s, env, g);
  }
  // Anything else pushed as the step-by-step code pushes it.
  g.gen(e, env, Want::Lazy, false);
  // Only the first push sets this, as later ones lie above it. If depth_ was 4, gen leaves it at
  // 5, the node is in slot 4 and pushedFrom becomes 4.
  if (pushedFrom < 0)
    pushedFrom = g.depth_ - 1;
  return add(Kind::Node, g.slot(g.depth_ - 1));
}

// The graph's nodes built, the nodes pushed for it popped, and its root (which is new) pushed.
void FunctionGen::build(Graph& graph, std::size_t root) {
  // Offsets are fixed for all pieces before any store is emitted, so a node can refer to any
  // other. A number (2 cells) followed by a constructor of two fields (3 + 2) gets offsets 0 and
  // 2, with cells 7 and smallest 2.
  std::int64_t cells = 0, smallest = 0;
  for (Graph::Piece& piece : graph.pieces) {
    piece.offset = cells;
    std::int64_t size = 0;
    switch (piece.kind) {
    case Graph::Kind::Global:
    case Graph::Kind::Node:
      break;
    case Graph::Kind::Number:
    case Graph::Kind::Character:
      size = 2;
      break;
    case Graph::Kind::Application:
      size = 3;
      break;
    case Graph::Kind::Constructor:
      size = 3 + static_cast<std::int64_t>(piece.parts.size());
      break;
    case Graph::Kind::Call:
      size = 2 + static_cast<std::int64_t>(piece.parts.size());
      break;
    }
    // Globals and existing nodes add nothing, and smallest skips them too; their offset is never
    // used.
    cells += size;
    if (size != 0 && (smallest == 0 || size < smallest))
      smallest = size;
  }
  const std::string a = fresh();
  const auto at = [&](std::int64_t offset) { return offset == 0 ? a : a + " + " + number(offset); };
  // A new node is named by its offset and needs no resolving; only an existing node can be an
  // indirection.
  const auto node = [&](std::size_t k, bool resolved) {
    const Graph::Piece& piece = graph.pieces[k];
    if (piece.kind == Graph::Kind::Global)
      return piece.text;
    if (piece.kind != Graph::Kind::Node)
      return at(piece.offset);
    return resolved ? "zo_resolve(" + piece.text + ")" : piece.text;
  };
  line("zo_reserveGraph(" + number(cells) + ", " + number(smallest) + ");");
  // The base is read after the reservation, since a collection there may change nextHeap.
  line("int " + a + " = nextHeap;");
  for (const Graph::Piece& piece : graph.pieces) {
    const auto cell = [&](std::int64_t k, const std::string& value) {
      return "heap[" + at(piece.offset + k) + "] = " + value + ";";
    };
    switch (piece.kind) {
    case Graph::Kind::Global:
    case Graph::Kind::Node:
      break;
    case Graph::Kind::Number:
      line(cell(0, "zoNum") + " " + cell(1, piece.text));
      break;
    case Graph::Kind::Character:
      line(cell(0, "zoChr") + " " + cell(1, "(int)(signed char)(" + piece.text + ")"));
      break;
    case Graph::Kind::Application:
      line(cell(0, "zoApp") + " " + cell(1, node(piece.parts[0], true)) + " " +
           cell(2, node(piece.parts[1], true)));
      break;
    case Graph::Kind::Constructor: {
      std::string text = cell(0, "zoCon") + " " + cell(1, number(piece.tag)) + " " +
                         cell(2, number(static_cast<std::int64_t>(piece.parts.size())));
      for (std::size_t j = 0; j < piece.parts.size(); ++j)
        text += " " + cell(3 + static_cast<std::int64_t>(j), node(piece.parts[j], false));
      line(text);
      break;
    }
    // The argument count has no cell of its own, unlike a constructor's, because the tag includes
    // it.
    case Graph::Kind::Call: {
      std::string text = cell(0, "zoCall") + " " + cell(1, number(piece.tag));
      for (std::size_t j = 0; j < piece.parts.size(); ++j)
        text += " " + cell(2 + static_cast<std::int64_t>(j), node(piece.parts[j], true));
      line(text);
      break;
    }
    }
  }
  line("nextHeap = " + at(cells) + ";");
  // The pops come after the stores, which still read the pushed nodes from their slots. depth_
  // follows nextStack, so later slots are numbered correctly.
  if (graph.pushedFrom >= 0) {
    line("nextStack = " + slotIndex(graph.pushedFrom) + ";");
    depth_ = graph.pushedFrom;
  }
  // The root must be a piece with cells of its own: for a Global or Node piece this offset would
  // name some other node. The net effect is one more stack entry than before planning.
  line("zo_push(" + at(graph.pieces[root].offset) + ");");
  ++depth_;
}

} // namespace zelk::opt::detail
