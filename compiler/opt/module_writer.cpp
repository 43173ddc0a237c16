// The optimised module's text.
#include "compiler/opt/module_writer.h"

#include "compiler/codegen/compile.h"
#include "compiler/emit/module.h"

#include <algorithm>
#include <cctype>
#include <unordered_map>
#include <variant>

namespace zelk::opt::detail {

namespace {

// The constructors without fields that native code builds most often (by their sites), at most
// three: each gets one shared node when main is native.
void countNullary(const Expr& e, std::unordered_map<std::string, int>& sites) {
  // The walk adds to the caller's map, so one map can gather the sites of several bodies. Node
  // kinds without subexpressions fall to the last, empty case.
  std::visit(Overloaded{
                 [&](const ConstructorCall& call) {
                   // A constructor with fields is not counted itself, but its arguments are still
                   // walked: a pair of two empty lists adds two sites for the empty list and none
                   // for the pair.
                   if (call.arguments.empty())
                     ++sites[call.name];
                   for (const ExprPtr& a : call.arguments)
                     countNullary(*a, sites);
                 },
                 [&](const AppExpr& app) {
                   countNullary(*app.function, sites);
                   countNullary(*app.argument, sites);
                 },
                 [&](const CaseExpr& c) {
                   countNullary(*c.scrutinee, sites);
                   for (const CaseAlt& alt : c.alternatives)
                     countNullary(*alt.body, sites);
                 },
                 [&](const OpExpr& op) {
                   countNullary(*op.left, sites);
                   countNullary(*op.right, sites);
                 },
                 [](const auto&) {},
             },
             e.node);
}

// Returns the tags to share, most used first. The list is empty unless main exists, has native
// code and takes no parameters. Bodies that keep their bytecode do not count as sites.
std::vector<std::int32_t> sharedTags(const Globals& p,
                                     const std::vector<std::optional<std::string>>& native) {
  auto main = p.functions.find("main");
  if (main == p.functions.end() || !native[main->second] || p.infos[main->second].arity != 0)
    return {};
  std::unordered_map<std::string, int> sites;
  for (std::size_t k = 0; k < p.infos.size(); ++k)
    if (native[k])
      countNullary(*p.infos[k].def->body, sites);
  // The count is negated so that an ascending sort puts the most used constructor first and breaks
  // ties by the smaller tag: 5 sites of tag 2, 5 of tag 1 and 9 of tag 4 give (-9,4), (-5,1),
  // (-5,2). The result therefore does not depend on the iteration order of the unordered map, and
  // the same program gives the same text.
  std::vector<std::pair<int, std::int32_t>> ranked; // (-sites, tag)
  for (const auto& [name, count] : sites)
    if (auto tag = p.tags.find(name); tag != p.tags.end())
      ranked.push_back({-count, tag->second});
  std::sort(ranked.begin(), ranked.end());
  std::vector<std::int32_t> tags;
  for (std::size_t k = 0; k < ranked.size() && k < 3; ++k)
    tags.push_back(ranked[k].second);
  return tags;
}

// The heat estimate's walk of a body: per function mentioned, the calls of it (an application
// with at least its arguments, or a constant's use) and whether it is passed as a value.
struct Mentioned {
  double calls = 0;
  bool escapes = false;
};

// Adds the mentions found in e to out, keyed by the function's index in p.infos. Alternatives of a
// case are summed rather than compared, so a function called once in two branches counts two
// calls.
void mentioned(const Expr& e, const Globals& p, std::unordered_map<std::size_t, Mentioned>& out) {
  const Spine spine = spineOf(e);
  if (const std::string* name = headName(spine)) {
    if (auto found = p.functions.find(*name); found != p.functions.end()) {
      Mentioned& m = out[found->second];
      // With arity 2, f a b is a call and f a passes f on as a value. A constant has arity 0, so
      // its bare name already satisfies the test and counts as a use.
      if (spine.arguments.size() >= p.infos[found->second].arity)
        m.calls += 1;
      else
        m.escapes = true;
    }
    for (const Expr* a : spine.arguments)
      mentioned(*a, p, out);
    // The spine has been dealt with as a whole. Going on into the AppExpr case would visit f a
    // inside f a b and record f as escaping, since the shorter spine has too few arguments.
    return;
  }
  // Reached when the head of the spine is not a name, for instance an applied case expression,
  // whose parts are walked separately.
  std::visit(Overloaded{
                 [&](const ConstructorCall& call) {
                   for (const ExprPtr& a : call.arguments)
                     mentioned(*a, p, out);
                 },
                 [&](const AppExpr& app) {
                   mentioned(*app.function, p, out);
                   mentioned(*app.argument, p, out);
                 },
                 [&](const CaseExpr& c) {
                   mentioned(*c.scrutinee, p, out);
                   for (const CaseAlt& alt : c.alternatives)
                     mentioned(*alt.body, p, out);
                 },
                 [&](const OpExpr& op) {
                   mentioned(*op.left, p, out);
                   mentioned(*op.right, p, out);
                 },
                 [](const auto&) {},
             },
             e.node);
}

// Removes the internal linkage of the native functions' declarations and definitions (a line
// that starts, maybe after an attribute, with "static" and declares a zo_ function), so that
// parts compiled on their own call each other.
std::string externalLinkage(const std::string& text) {
  static const std::string attribute = "__attribute__((noinline)) ";
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    // The end lies past the newline, so copying a line keeps its line break; a last line without
    // one ends at the text's end.
    end = end == std::string::npos ? text.size() : end + 1;
    std::size_t head = at;
    if (text.compare(head, attribute.size(), attribute) == 0)
      head += attribute.size();
    const std::size_t paren = text.find('(', head);
    const std::size_t name = text.find(" zo_", head);
    // The parenthesis must be on this line and the zo_ name before it, which a failed search
    // (npos) cannot satisfy. An equals sign before the parenthesis marks an initialised variable,
    // which stays static.
    if (text.compare(head, 7, "static ") == 0 && paren < end && name < paren &&
        text.find('=', head) >= paren) {
      // Keeps the attribute, if there was one, and drops the seven characters of "static ":
      // "static int zo_work_3(int a);" becomes "int zo_work_3(int a);".
      out.append(text, at, head - at);
      out.append(text, head + 7, end - head - 7);
    } else {
      out.append(text, at, end - at);
    }
    at = end;
  }
  return out;
}

// The native functions' numbers that a text names: in every name zo_<kind>_<number> (zo_entry_N,
// zo_work_N, zo_value_N, their _rest parts, any other C function made for function N).
void namedFunctions(const std::string& text, std::vector<bool>& named) {
  const auto isLetter = [](char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; };
  const auto isDigit = [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; };
  for (std::size_t at = text.find("zo_"); at != std::string::npos; at = text.find("zo_", at + 3)) {
    std::size_t end = at + 3;
    while (end < text.size() && isLetter(text[end]))
      ++end;
    // zo_work_12_rest passes, with end on the underscore before 12. A runtime name such as zo_run
    // fails, because no underscore and digit follow its letters.
    if (end == at + 3 || end + 1 >= text.size() || text[end] != '_' || !isDigit(text[end + 1]))
      continue;
    std::size_t n = 0;
    for (++end; end < text.size() && isDigit(text[end]); ++end)
      n = n * 10 + static_cast<std::size_t>(text[end] - '0');
    // A number past the vector's end belongs to no native function and is ignored.
    if (n < named.size())
      named[n] = true;
  }
}

const char* const includes =
    "#include \"constants.h\"\n#include \"gm.h\"\n#include \"ccall.h\"\n#include \"opt.h\"\n"
    "#include <stdio.h>\n";

// The lines before the includes of a module or a part: cold code keeps one copy of each helper
// and is compiled at the cheapest level.
std::string levelLines(bool cold) {
  if (cold)
    return "#define ZO_OUTLINED\n#pragma GCC optimize (\"O0\")\n";
  // its pairs of stack entries moved as one stall on the entries just stored one by one
  return "#pragma GCC optimize (\"no-tree-slp-vectorize\")\n";
}

// The least cost of a part of functions (see splitBytes).
constexpr std::size_t leastPartCost = 48 * 1024;

} // namespace

// Spreads main's single call down the call graph, one component at a time. If main calls f at two
// sites and f calls g at three, f gets 2 and g gets 2 * 3 = 6. The result is indexed like p.infos.
std::vector<double> estimatedCalls(const Globals& p) {
  const std::size_t n = p.infos.size();
  std::vector<std::unordered_map<std::size_t, Mentioned>> mentions(n);
  std::vector<bool> recursive(n, false);
  std::unordered_map<int, std::size_t> members;
  for (std::size_t k = 0; k < n; ++k) {
    mentioned(*p.infos[k].def->body, p, mentions[k]);
    ++members[p.infos[k].component];
    // A function that mentions itself is a loop even when it is alone in its component; the
    // component's size would not show that.
    recursive[k] = mentions[k].count(k) != 0;
  }
  // Components are numbered callees first: callers come before their callees from the last.
  std::vector<std::size_t> order(n);
  for (std::size_t k = 0; k < n; ++k)
    order[k] = k;
  // Brings the members of a component next to each other, which the scan below relies on, and
  // settles a caller's estimate before it is multiplied into its callees.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return p.infos[a].component > p.infos[b].component;
  });
  const double unbounded = unboundedCalls;
  std::vector<double> calls(n, 0);
  if (auto main = p.functions.find("main"); main != p.functions.end())
    calls[main->second] = 1;
  for (std::size_t at = 0; at < n;) {
    // One component: a loop if it has more than one function or one that calls itself.
    std::size_t end = at;
    bool loop = false;
    // Sums what callers outside the component, or main's starting 1, have contributed. A loop with
    // a sum of zero is not reached by the estimate and stays at zero.
    double into = 0;
    while (end < n && p.infos[order[end]].component == p.infos[order[at]].component) {
      loop = loop || recursive[order[end]];
      into += calls[order[end]];
      ++end;
    }
    loop = loop || end - at > 1;
    for (std::size_t k = at; k < end; ++k)
      if (loop && into > 0)
        calls[order[k]] = unbounded;
    for (std::size_t k = at; k < end; ++k) {
      const std::size_t f = order[k];
      for (const auto& [g, m] : mentions[f]) {
        // Calls inside the component are already covered by the unbounded estimate given to the
        // loop.
        if (p.infos[g].component == p.infos[f].component)
          continue;
        // The sum is capped so that it cannot grow past unboundedCalls. A function passed as a
        // value gets the cap even if the function passing it is itself estimated at zero calls.
        calls[g] = std::min(unbounded, calls[g] + (m.escapes ? unbounded : calls[f] * m.calls));
      }
    }
    at = end;
  }
  return calls;
}

std::size_t nativeBytes(const NativeFunctions& functions) {
  std::size_t bytes = 0;
  // A function that keeps its bytecode has no C text and adds nothing.
  for (const std::optional<std::string>& text : functions.native)
    bytes += text ? text->size() : 0;
  return bytes;
}

std::optional<std::vector<bool>> hotWithin(const NativeFunctions& functions, std::size_t budget) {
  // Starts with each native byte at the cheap level's cost of one. If that alone exceeds the
  // budget, no choice of hot functions can fit.
  std::size_t cost = nativeBytes(functions);
  if (cost > budget)
    return std::nullopt;
  const std::vector<double> calls = estimatedCalls(functions.program);
  std::vector<std::size_t> order;
  for (std::size_t k = 0; k < functions.native.size(); ++k)
    if (functions.native[k] && calls[k] >= hotCalls)
      order.push_back(k);
  // Equal estimates, such as several functions at unboundedCalls, stay in program order.
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return calls[a] > calls[b]; });
  std::vector<bool> hot(functions.native.size(), false);
  for (std::size_t k : order) {
    // The cheap level's share is already in cost, so the step up adds hotCost - 1 = 8 per byte.
    // With 2000 native bytes and a budget of 10000, a hottest function of 500 bytes brings the
    // cost to 6000; a next one of 600 would need 4800 more and is refused.
    const std::size_t more = functions.native[k]->size() * (hotCost - 1);
    // Stops at the first function that does not fit; a smaller but less often called one behind it
    // is not tried.
    if (cost + more > budget)
      break;
    cost += more;
    hot[k] = true;
  }
  return hot;
}

bool hasValueEntry(const FunctionInfo& f) {
  return f.mode != Mode::Node;
}
bool anyUnboxed(const FunctionInfo& f) {
  return std::find(f.unbox.begin(), f.unbox.end(), true) != f.unbox.end();
}

namespace {

struct Tables {
  std::string head;  // the constructors, the wrappers, the globals' indices
  std::string front; // init and the code array
  std::string back;  // the entry tables and main
  std::size_t natives = 0;
};

// Lays out the tables and the code array. The text of the code and the running address are built
// side by side, so a change to the words written for a function or stub needs the same change in
// the address arithmetic.
std::optional<Tables> tables(const NativeFunctions& analysed, const Program& typed,
                             const std::vector<std::string>& constructorNames) {
  const Globals& p = analysed.program;
  Tables t;
  std::string& out = t.head;
  out = "\nint i;\n\n char* constructors [] = \n   {";
  for (std::size_t k = 0; k < constructorNames.size(); ++k) {
    // A constructor's position in this array is its tag, the same numbering analysed() uses to
    // fill p.tags.
    out += '"' + constructorNames[k];
    out += k + 1 < constructorNames.size() ? "\"\n  ," : "\"};\n\n\n";
  }
  out += "\n";
  for (const CFunDef& c : typed.cfunctions)
    appendCFunctionWrapper(out, c);
  for (const FunDef& f : typed.functions)
    out += "\n#define FUNCTION_INDEX_" + f.name + " " +
           number(3 * p.infos[p.functions.at(f.name)].global);
  for (const CFunDef& c : typed.cfunctions)
    out += "\n#define FUNCTION_INDEX_" + c.name + " " + number(3 * p.cfunctions.at(c.name).global);
  out += "\n\n";

  const GlobalNames names(GlobalNames::functionNames(typed), GlobalNames::cfunctionNames(typed),
                          constructorNames);
  std::string init = "\n\nvoid init(){\n", code, copies;
  // Addresses count words from the start of the code array, so the first function lies behind the
  // prologue that front writes from PUSHGLOBAL to END. The -1 means that the stubs have no address
  // yet.
  std::int64_t address = entryPrologueWords, cfunctionsAddress = -1;
  std::size_t& natives = t.natives;
  for (std::size_t k = 0; k < typed.functions.size(); ++k) {
    // Reserves the stubs' words between the program's own functions and the copies, matching the
    // order in which front joins code, stubs and copies.
    if (k == analysed.own) { // the C functions' stubs, then the copies
      cfunctionsAddress = address;
      address += static_cast<std::int64_t>(typed.cfunctions.size() * cfunctionStubWords);
    }
    std::string& text = k < analysed.own ? code : copies;
    const FunDef& f = typed.functions[k];
    const std::size_t n = f.parameters.size();
    // The address is recorded before the function's own words are added to it. The nglb calls
    // follow the order of the global numbers: functions first, then C functions.
    init += "\n  nglb(" + number(static_cast<std::int64_t>(n)) + "," + number(address) + ");";
    if (analysed.native[k]) {
      // Native functions are numbered as wrappers behind the user's C functions: with two of
      // those, the third native function is wrapper 2 + 2 = 4. The entry table below walks the
      // functions in the same order, so its positions agree with these numbers.
      const std::int64_t wrapper =
          static_cast<std::int64_t>(p.userWrappers) + static_cast<std::int64_t>(natives++);
      text += "\n  ,CCALL," + number(wrapper);
      address += fixedWords(Op::CCall);
      // A constant has no arguments to drop, so its stub is just CCALL and UNWIND.
      if (n > 0) {
        text += "\n  ,UPDATE," + number(static_cast<std::int64_t>(n)) + "\n  ,POP," +
                number(static_cast<std::int64_t>(n));
        address += fixedWords(Op::Update) + fixedWords(Op::Pop);
      }
      text += "\n  ,UNWIND";
      address += fixedWords(Op::Unwind);
    } else {
      FunctionCode compiled = tryCompileFunction(f, names);
      // One function that has neither native code nor bytecode gives up the whole module, because
      // the code array would have a gap.
      if (compiled.failure)
        return std::nullopt;
      for (const Instr& instr : compiled.code) {
        text += "\n  ,";
        appendInstruction(text, instr);
        address += instrSize(instr);
      }
    }
  }
  // With no copies the loop did not reach index own, so the stubs follow the last function.
  if (cfunctionsAddress < 0)
    cfunctionsAddress = address;
  for (const CFunDef& c : typed.cfunctions) {
    init += "\n  nglb(" + number(static_cast<std::int64_t>(c.parameterTypes.size())) + "," +
            number(cfunctionsAddress) + ");";
    // The step must equal the words that the stub text below puts into the code array for one C
    // function, or later stubs would be entered at the wrong word.
    cfunctionsAddress += cfunctionStubWords;
  }
  t.front = init + "\n  i=" +
            number(static_cast<std::int64_t>(p.infos.size() + p.cfunctions.size())) +
            ";\n  numberOfGlobals=&i;\n}\n\n int code [] =\n   {PUSHGLOBAL\n   "
            ",FUNCTION_INDEX_main\n   ,EVAL\n   ,PRINT\n   ,END" +
            code;
  for (const CFunDef& c : typed.cfunctions)
    t.front += "\n   ,CCALL,(int)cfunction_" + c.name + "\n   ,UNWIND";
  t.front += copies + "  };\n\n";
  std::string entries, values;
  for (std::size_t k = 0; k < typed.functions.size(); ++k)
    if (analysed.native[k]) {
      entries += entries.empty() ? "" : ", ";
      values += values.empty() ? "" : ", ";
      const std::string native = number(static_cast<std::int64_t>(p.infos[k].native));
      entries += "zo_entry_" + native;
      // Has to name a function that generated() has made: zo_value_N exists just for a function
      // with a value entry and an unboxed parameter, otherwise the worker zo_work_N serves.
      // Without workers or a value entry the slot holds 0, which keeps both tables aligned.
      values += !p.workers || !hasValueEntry(p.infos[k]) ? "0"
                : anyUnboxed(p.infos[k])                 ? "zo_value_" + native
                                                         : "zo_work_" + native;
    }
  const std::vector<std::int32_t> shared = sharedTags(p, analysed.native);
  std::string sharedList;
  for (std::int32_t tag : shared)
    sharedList += (sharedList.empty() ? "" : ", ") + number(tag);
  // An empty list is written as a single 0, since C before C23 does not accept empty braces as an
  // initialiser. The counts passed to zo_run are the real ones, so the filler is not counted.
  t.back = "static CWrapper zoEntries[] = {" + (entries.empty() ? std::string("0") : entries) +
           "};\nstatic ZoValueEntry zoValues[] = {" +
           (values.empty() ? std::string("0") : values) + "};\nstatic const int zoShared[] = {" +
           (sharedList.empty() ? std::string("0") : sharedList) +
           "};\n\nint main(int argc,char** argv){\n   progArgsV=argv;\n   progArgsC=argc;\n  "
           "initGM();\n  init();\n  zo_constructorCount = " +
           number(static_cast<std::int64_t>(p.constructorCount)) +
           ";\n  zo_run(zoEntries, zoValues, " + number(static_cast<std::int64_t>(natives)) +
           ", " + number(static_cast<std::int64_t>(p.userWrappers)) + ", zoShared, " +
           number(static_cast<std::int64_t>(shared.size())) + ");\n  return(0);\n}\n";
  return t;
}

// The parts of the native functions: the hot ones and the cold ones apart, each run of them in
// program order cut where a part's share of the C compiler's time is reached, about twice as
// many parts as compilers run at once so that they end together.
std::vector<std::string> functionParts(const NativeFunctions& analysed,
                                       const std::vector<bool>& hot, unsigned jobs) {
  const std::size_t n = analysed.native.size();
  std::size_t cost = 0;
  for (std::size_t k = 0; k < n; ++k)
    if (analysed.native[k])
      cost += analysed.native[k]->size() * (hot[k] ? hotCost : 1);
  // With 4 jobs and a cost of 800000 the share is 800000 / 8 = 100000; a cost of 200000 would give
  // 25000, so leastPartCost (49152) applies instead. The division needs jobs to be at least 1,
  // which nativeModule ensures.
  const std::size_t share = std::max(leastPartCost, cost / (2 * std::size_t{jobs}));
  std::vector<std::string> parts;
  std::vector<std::string> declarations(n);
  const std::size_t natives =
      n == 0 ? 0 : analysed.program.infos.size(); // native numbers are below the functions' count
  // Maps a native number, as it appears in the C names, back to the function's index; n marks a
  // number that no function has.
  std::vector<std::size_t> byNative(natives, n);
  for (std::size_t k = 0; k < n; ++k)
    if (analysed.native[k]) {
      byNative[analysed.program.infos[k].native] = k;
      declarations[k] = externalLinkage(analysed.declarations[k]);
    }
  for (const bool heat : {true, false}) {
    std::size_t k = 0;
    while (k < n) {
      std::string body;
      std::size_t spent = 0;
      std::vector<bool> named(natives, false);
      // The share is tested before a function is added, so functions stay whole and a part may run
      // over by its last one. The index k carries on into the next part.
      for (; k < n && spent < share; ++k) {
        if (!analysed.native[k] || hot[k] != heat)
          continue;
        body += externalLinkage(*analysed.native[k]);
        spent += analysed.native[k]->size() * (heat ? hotCost : 1);
        namedFunctions(*analysed.native[k], named);
      }
      // Nothing of this heat was left: with nothing spent the inner loop has run k up to n, so
      // this also ends the outer loop.
      if (body.empty())
        continue;
      std::string part = levelLines(!heat) + includes + "\n";
      // Declares just the functions whose names occur in this part's text, so that a small part
      // does not pay for parsing the declarations of the entire program.
      for (std::size_t m = 0; m < natives; ++m)
        if (named[m] && byNative[m] < n)
          part += declarations[byNative[m]];
      parts.push_back(part + "\n" + body);
    }
  }
  return parts;
}

} // namespace

std::optional<ModuleText> moduleText(const NativeFunctions& analysed, const Program& typed,
                                     const std::vector<std::string>& constructorNames,
                                     const std::vector<bool>* hot, unsigned jobs) {
  std::optional<Tables> t = tables(analysed, typed, constructorNames);
  if (!t)
    return std::nullopt;
  // Past largeProgram the single file is compiled like cold code, to keep the C compiler's time
  // down.
  const bool large = typed.functions.size() > largeProgram;
  std::string declarations, functions;
  for (std::size_t k = 0; k < typed.functions.size(); ++k) {
    declarations += analysed.declarations[k];
    if (analysed.native[k])
      functions += *analysed.native[k];
  }
  ModuleText module;
  // The declarations come before the entry tables and the function bodies, which may then refer to
  // functions defined later in the file.
  module.whole = (large ? "#define ZO_OUTLINED\n#pragma GCC optimize (\"O0\")\n"
                        : levelLines(false)) +
                 includes + t->head + declarations + t->front + functions + t->back;
  if (!hot)
    return module;
  // Holds no native function bodies. Its entry tables name functions defined in the other parts,
  // which is why the declarations lose their static here; functionParts does the same to the
  // definitions, and the two must agree for the parts to link.
  module.parts.push_back(levelLines(true) + includes + t->head + externalLinkage(declarations) +
                         t->front + t->back);
  std::vector<std::string> rest = functionParts(analysed, *hot, jobs);
  for (std::string& part : rest)
    module.parts.push_back(std::move(part));
  return module;
}

} // namespace zelk::opt::detail
