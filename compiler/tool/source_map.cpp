// The source map: code addresses from the instruction sizes, the failing instructions' places
// from the origins the code generator recorded beside them.
#include "compiler/tool/source_map.h"

#include "compiler/diagnose/diagnose.h"
#include "compiler/largestack.h"
#include "compiler/opt/frontend_adapter.h"
#include "compiler/prelude/prelude.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <fstream>

namespace zelk::tool {
namespace {

// Words in front of the first function (PUSHGLOBAL main, EVAL, PRINT, END) and per C function.
constexpr std::uint32_t prologueWords = static_cast<std::uint32_t>(entryPrologueWords);
// The module lays the C functions' stubs one after another behind the compiled functions, so mapOf
// advances by this much for each.
constexpr std::uint32_t stubWords = static_cast<std::uint32_t>(cfunctionStubWords);

// The text of a string literal's Cons/Nil chain, if expr is one.
std::optional<std::string> stringLiteral(const Expr& expr) {
  // Follows the chain in a loop, so a long literal costs no call depth. Cons 'h' (Cons 'i' Nil)
  // gives "hi" and a bare Nil gives the empty string; a tail or an element that is computed gives
  // nothing, since the text is then known only at run time.
  std::string text;
  const Expr* e = &expr;
  for (;;) {
    const auto* call = std::get_if<ConstructorCall>(&e->node);
    if (!call)
      return std::nullopt;
    if (call->name == "Nil" && call->arguments.empty())
      return text;
    if (call->name != "Cons" || call->arguments.size() != 2)
      return std::nullopt;
    const auto* c = std::get_if<CharExpr>(&call->arguments[0]->node);
    if (!c)
      return std::nullopt;
    text += c->value;
    e = call->arguments[1].get();
  }
}

// The calls of cabort in a function's body.
struct AbortCollector {
  // Copied into each site that visit records, so a collector serves one function; mapOf makes a
  // new one per function.
  std::string function;
  std::vector<SourceMap::Site> aborts;

  void visit(const Expr& root) {
    // An explicit stack: the tree may be as deep as the source is long.
    std::vector<const Expr*> pending{&root};
    while (!pending.empty()) {
      const Expr& e = *pending.back();
      pending.pop_back();
      if (const auto* app = std::get_if<AppExpr>(&e.node)) {
        // Only cabort applied directly to an argument counts, not cabort passed on as a value. The
        // pc stays 0 because explainFailure finds an abort by its message and not by an address.
        if (const auto* head = std::get_if<VarExpr>(&app->function->node);
            head && head->name == "cabort")
          aborts.push_back(
              {SourceMap::SiteKind::abort, 0, e.span, function, stringLiteral(*app->argument)});
        // The function side is searched too: in a call with several arguments the inner
        // applications hang there, and a cabort at the head is met only at the innermost one.
        pending.push_back(app->function.get());
        pending.push_back(app->argument.get());
      } else if (const auto* call = std::get_if<ConstructorCall>(&e.node)) {
        for (const ExprPtr& argument : call->arguments)
          pending.push_back(argument.get());
      } else if (const auto* op = std::get_if<OpExpr>(&e.node)) {
        pending.push_back(op->left.get());
        pending.push_back(op->right.get());
      } else if (const auto* caseExpr = std::get_if<CaseExpr>(&e.node)) {
        // Pushed last to first, with the scrutinee on top, so that the scrutinee is popped first
        // and the alternatives follow in source order. The order shows when two calls abort with
        // the same message: explainFailure takes the first one recorded.
        for (auto alt = caseExpr->alternatives.rbegin(); alt != caseExpr->alternatives.rend();
             ++alt)
          pending.push_back(alt->body.get());
        pending.push_back(caseExpr->scrutinee.get());
      }
    }
  }
};

// Keeps a message in one field of a map line: a blank or a line break inside it would otherwise
// split the line. "a b" becomes 612062.
std::string hex(std::string_view text) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  // The unsigned type matters: a byte above 127 in a signed char would give a negative index into
  // digits.
  for (unsigned char c : text) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// The inverse of hex, and as strict: an odd length, an upper-case digit or another character gives
// nothing, which makes readSourceMap refuse the whole map.
std::optional<std::string> unhex(std::string_view text) {
  if (text.size() % 2)
    return std::nullopt;
  std::string out;
  auto value = [](char c) -> int {
    if (c >= '0' && c <= '9')
      return c - '0';
    if (c >= 'a' && c <= 'f')
      return c - 'a' + 10;
    return -1;
  };
  for (std::size_t k = 0; k < text.size(); k += 2) {
    const int high = value(text[k]), low = value(text[k + 1]);
    if (high < 0 || low < 0)
      return std::nullopt;
    // "6e" gives 6 * 16 + 14 = 110, the letter n.
    out += static_cast<char>(high * 16 + low);
  }
  return out;
}

// readSourceMap refuses a text that does not begin with exactly this line, so a change to the line
// format needs a change here for old maps to be turned down.
constexpr std::string_view mapHeader = "zelk source map 1\n";

// The sites' kinds in the text, in the order of SourceMap::SiteKind.
constexpr std::string_view kindNames[] = {"case",        "division",        "abort",
                                          "native-case", "native-division", "native-entry"};

// The fields of one line, split at blanks.
std::vector<std::string_view> fields(std::string_view line) {
  // The fields are views into line, so they hold only as long as the text behind them;
  // readSourceMap copies the names it keeps.
  std::vector<std::string_view> out;
  std::size_t k = 0;
  while (k < line.size()) {
    // Without a further blank, find gives npos; min turns that into the end of the line, so the
    // last field is taken whole and the next k ends the loop.
    const std::size_t blank = std::min(line.find(' ', k), line.size());
    out.push_back(line.substr(k, blank - k));
    k = blank + 1;
  }
  return out;
}

bool number(std::string_view text, std::uint32_t& value) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be the number: "12x" stops early, an empty text has no digits, and
  // 4294967296 does not fit in 32 bits, so all three fail.
  return error == std::errc() && end == text.data() + text.size();
}

// The number behind "at pc: " in a runtime message.
std::optional<std::uint32_t> pcIn(std::string_view message) {
  // Searched from the end because the pc closes the message, and text in front of it, such as a
  // constructor's name, is not under this function's control. "... at pc: 57" gives 57.
  const std::size_t at = message.rfind("at pc: ");
  if (at == std::string_view::npos)
    return std::nullopt;
  std::string_view digits = message.substr(at + 7);
  digits = digits.substr(0, std::min(digits.find('\n'), digits.size()));
  std::uint32_t pc = 0;
  if (!number(digits, pc))
    return std::nullopt;
  return pc;
}

// The last line of text that holds something, without its line break.
std::string_view lastLine(std::string_view text) {
  // Line breaks at the end are dropped first, else the last line would be the empty text behind
  // them. A text of nothing but line breaks gives an empty view.
  while (!text.empty() && text.back() == '\n')
    text.remove_suffix(1);
  const std::size_t newline = text.rfind('\n');
  return newline == std::string_view::npos ? text : text.substr(newline + 1);
}

// The place line and the source line with its caret.
std::string placed(std::string_view fileName, std::string_view source, Span span,
                   const std::string& text) {
  // A place in the prelude's definitions is shown in the prelude file.
  const prelude::Place inPrelude = prelude::locate(source, prelude::preludeText(), span);
  // Declared outside the if because fileName becomes a view of it and is read until the return.
  const std::string preludeFile = inPrelude.inPrelude ? prelude::installedPreludeName() : "";
  if (inPrelude.inPrelude) {
    fileName = preludeFile;
    // File name, source and span change together: the new span counts from the start of the
    // prelude's own text, so using it with the old source would point at the wrong line.
    source = prelude::preludeText();
    span = inPrelude.span;
  }
  // The renderer's text without its first line: the source line and the caret.
  const std::string rendered =
      renderDiagnostic(Diagnostic{Severity::note, span, "", ""}, fileName, source);
  const LineColumn place = lineColumn(source, span.begin);
  return std::string(fileName) + ":" + std::to_string(place.line) + ":" +
         std::to_string(place.column) + ": " + text + "\n" +
         rendered.substr(rendered.find('\n') + 1);
}

// Words of a native function's stub: CCALL w, UPDATE n and POP n when n > 0, UNWIND.
std::uint32_t stubSize(const FunDef& function) {
  // CCALL w takes two words and UNWIND one, which makes 3; UPDATE n and POP n add two words each,
  // which makes 7.
  return function.parameters.empty() ? 3 : 7;
}

// The map of the module in which the functions that native marks have native code.
SourceMap mapOf(const Program& program, const ProgramCode& compiled,
                const std::vector<bool>& native,
                const std::vector<opt::FailureSites::Copy>& copies = {}) {
  const std::vector<std::vector<Instr>>& code = compiled.code;
  SourceMap map;
  // The running address must grow by exactly the words the module gives each piece, in the same
  // order. One wrong size would shift the place of everything behind it.
  std::uint32_t address = prologueWords;
  for (std::size_t f = 0; f < program.functions.size() && f < code.size(); ++f) {
    const FunDef& function = program.functions[f];
    const std::uint32_t begin = address;
    AbortCollector collector{function.name, {}};
    collector.visit(*function.body);
    // A native function leaves only its stub in the code array, so its bytecode's cases and
    // divisions get no site and it gets no function range. Its aborts are kept, since they are
    // found by message. An empty native vector means that no function is native.
    if (f < native.size() && native[f]) {
      for (SourceMap::Site& site : collector.aborts)
        map.sites.push_back(std::move(site));
      address += stubSize(function);
      continue;
    }
    for (std::size_t i = 0; i < code[f].size(); ++i) {
      // origins[f] runs parallel to code[f]: entry i is the source span of instruction i, so both
      // must be indexed alike.
      const Instr& instr = code[f][i];
      if (instr.op == Op::CaseJump)
        map.sites.push_back({SourceMap::SiteKind::caseJump, address, compiled.origins[f][i],
                             function.name, {}});
      else if (instr.op == Op::Div)
        map.sites.push_back({SourceMap::SiteKind::division, address, compiled.origins[f][i],
                             function.name, {}});
      // Added after the site is recorded, so a site holds the address at which its own instruction
      // starts. In a function that begins at 100 with instructions of 2, 1 and 2 words, a Div in
      // third place is at 103 and the function's range is [100, 105).
      address += static_cast<std::uint32_t>(instrSize(instr));
    }
    for (SourceMap::Site& site : collector.aborts)
      map.sites.push_back(std::move(site));
    map.functions.push_back({function.name, begin, address, function.nameSpan});
  }
  for (const CFunDef& cfunction : program.cfunctions) {
    map.functions.push_back({cfunction.name, address, address + stubWords, cfunction.nameSpan});
    address += stubWords;
  }
  // The stubs of the copies come last, behind those of the C functions, and continue the same
  // address count.
  for (const opt::FailureSites::Copy& copy : copies) {
    const std::uint32_t words = copy.arity == 0 ? 3 : 7; // as stubSize
    map.functions.push_back({copy.function, address, address + words, copy.span});
    address += words;
  }
  return map;
}

} // namespace

SourceMap makeSourceMap(const Program& program, const ProgramCode& code) {
  return mapOf(program, code, {});
}

SourceMap makeSourceMap(const Program& program, const ProgramCode& code,
                        const opt::FailureSites& native) {
  SourceMap map = mapOf(program, code, native.native, native.copies);
  // The index k is the site number that native code reports. explainFailure compares it with the
  // pc field, so the sites must be numbered in the order of native.sites.
  for (std::size_t k = 0; k < native.sites.size(); ++k) {
    const opt::FailureSites::Site& site = native.sites[k];
    const SourceMap::SiteKind kind =
        site.kind == opt::FailureSites::Kind::caseJump   ? SourceMap::SiteKind::nativeCase
        : site.kind == opt::FailureSites::Kind::division ? SourceMap::SiteKind::nativeDivision
                                                         : SourceMap::SiteKind::nativeEntry;
    map.sites.push_back({kind, static_cast<std::uint32_t>(k), site.span, site.function, {}});
  }
  return map;
}

void writeSourceMap(const std::string& dir, const Compilation& compilation) {
  const ProgramCode* code = compilation.code();
  // Without generated code, or when generating it failed, there is nothing to map and no file is
  // written.
  if (!code || code->failure)
    return;
  const opt::NativeModule* native = compilation.native();
  // Declared outside the lambda, which fills it by reference on the large stack. That stack is
  // sized by the source's length because the syntax tree can be as deep as the source is long.
  SourceMap map;
  runWithLargeStack(stackBytesForSource(compilation.source().size()), [&] {
    map = native && native->sites
              ? makeSourceMap(*compilation.program(), *code, *native->sites)
              : makeSourceMap(*compilation.program(), *code);
  });
  const std::string path = dir + "/" + sourceMapFile;
  std::ofstream out(path, std::ios::binary);
  out << printSourceMap(map);
  // Closed before the check so that an error in writing out the last buffered bytes is seen too. A
  // map that failed to write is removed rather than left half written.
  out.close();
  if (!out)
    std::remove(path.c_str());
}

std::string printSourceMap(const SourceMap& map) {
  std::string out(mapHeader);
  for (const SourceMap::Function& f : map.functions)
    out += "function " + std::to_string(f.codeBegin) + " " + std::to_string(f.codeEnd) + " " +
           std::to_string(f.span.begin) + " " + std::to_string(f.span.end) + " " + f.name + "\n";
  for (const SourceMap::Site& s : map.sites) {
    // The kind's number indexes kindNames, so the enum and that table must keep the same order. A
    // case at 103 in head with the span 40 to 52 prints as "case 103 40 52 head"; an abort with a
    // literal message has the message in hex as a sixth field.
    out += std::string(kindNames[static_cast<std::size_t>(s.kind)]) + " " + std::to_string(s.pc) +
           " " + std::to_string(s.span.begin) + " " + std::to_string(s.span.end) + " " +
           s.function + (s.message ? " " + hex(*s.message) : std::string()) + "\n";
  }
  return out;
}

// All or nothing: one line that does not parse refuses the whole text, so a caller never works
// with part of a map.
std::optional<SourceMap> readSourceMap(std::string_view text) {
  if (text.substr(0, mapHeader.size()) != mapHeader)
    return std::nullopt;
  text.remove_prefix(mapHeader.size());
  SourceMap map;
  while (!text.empty()) {
    const std::size_t newline = text.find('\n');
    // Each line must end in a line break, the last one included, so a text cut off in the middle
    // of a line is refused.
    if (newline == std::string_view::npos)
      return std::nullopt;
    const std::vector<std::string_view> f = fields(text.substr(0, newline));
    text.remove_prefix(newline + 1);
    if (f.empty())
      return std::nullopt;
    // "function" is not among kindNames, so a function line with another number of fields falls
    // through to the refusal at the end.
    if (f.size() == 6 && f[0] == "function") {
      SourceMap::Function function;
      if (!number(f[1], function.codeBegin) || !number(f[2], function.codeEnd) ||
          !number(f[3], function.span.begin) || !number(f[4], function.span.end))
        return std::nullopt;
      function.name = std::string(f[5]);
      map.functions.push_back(std::move(function));
    } else if (const auto kind = std::find(std::begin(kindNames), std::end(kindNames), f[0]);
               (f.size() == 5 || f.size() == 6) && kind != std::end(kindNames)) {
      SourceMap::Site site;
      // The position in kindNames is the enum's value, the reverse of the lookup in
      // printSourceMap.
      site.kind = static_cast<SourceMap::SiteKind>(kind - std::begin(kindNames));
      if (!number(f[1], site.pc) || !number(f[2], site.span.begin) || !number(f[3], site.span.end))
        return std::nullopt;
      site.function = std::string(f[4]);
      if (f.size() == 6) {
        site.message = unhex(f[5]);
        if (!site.message)
          return std::nullopt;
      }
      map.sites.push_back(std::move(site));
    } else {
      return std::nullopt;
    }
  }
  return map;
}

// After a stack overflow: the functions whose frames fill the stack (those the innermost frames
// return to, most frequent first), the first of them placed, and what to do about it.
std::string holders(const SourceMap& map, const std::vector<std::uint32_t>& held,
                    std::string_view message, std::string_view source, std::string_view fileName) {
  // Holds one entry per function in the order first met, which is innermost first. The pointers
  // lead into map.functions, which stays unchanged here, so comparing addresses tells the
  // functions apart.
  std::vector<std::pair<const SourceMap::Function*, int>> counts;
  for (std::uint32_t pc : held)
    for (const SourceMap::Function& f : map.functions)
      if (f.codeBegin <= pc && pc < f.codeEnd) {
        auto known = std::find_if(counts.begin(), counts.end(),
                                  [&](const auto& c) { return c.first == &f; });
        if (known == counts.end())
          counts.emplace_back(&f, 1);
        else
          ++known->second;
        // The ranges do not overlap, so the first match is the only one. A pc outside every range
        // is not counted for a function, but it is still part of held.size() in the note.
        break;
      }
  if (counts.empty())
    return "";
  // Stable, so among functions with equal counts the one met nearest the top of the stack stays in
  // front.
  std::stable_sort(counts.begin(), counts.end(),
                   [](const auto& a, const auto& b) { return a.second > b.second; });
  std::string names;
  // Names three functions at most: two give "f and g", three give "f, g and h", and with more the
  // third still gets the "and" because of the test k == 2.
  for (std::size_t k = 0; k < counts.size() && k < 3; ++k)
    names += (k == 0 ? "" : k + 1 == counts.size() || k == 2 ? " and " : ", ") + counts[k].first->name;
  std::string entries = "100000";
  // Takes the word behind "at most ", which is 8 characters long: "at most 5000 entries" gives
  // 5000. A message without it leaves the figure above.
  if (const std::size_t at = message.find("at most "); at != std::string_view::npos)
    entries = std::string(message.substr(at + 8, message.find(' ', at + 8) - at - 8));
  const SourceMap::Function& first = *counts[0].first;
  return placed(fileName, source, first.span,
                "note: the stack is held by " + names + ": " + std::to_string(counts[0].second) +
                    " of the " + std::to_string(held.size()) +
                    " innermost frames wait in " + first.name + " for a call's value") +
         "hint: an operator or a case whose operand is a recursive call keeps a frame until the "
         "call returns; carry the result in an accumulator and make the recursive call the "
         "whole value of its alternative, or give the program more stack: zelk run --stack N "
         "(now " + entries + " entries)\n";
}

std::string explainFailure(const SourceMap& map, std::string_view errTail,
                           std::optional<std::uint32_t> enteredCode, std::int32_t nativeSite,
                           std::string_view source, std::string_view fileName,
                           const std::vector<std::uint32_t>& held) {
  // Everything below judges the last line alone, and the order of the tests matters: overflow and
  // division messages also begin with "Error: ", so they must be handled before the general abort
  // case.
  const std::string_view message = lastLine(errTail);
  auto siteAt = [&](SourceMap::SiteKind kind, std::uint32_t pc) -> const SourceMap::Site* {
    for (const SourceMap::Site& site : map.sites)
      if (site.kind == kind && site.pc == pc)
        return &site;
    return nullptr;
  };
  // The site of a failure: native code's by its number, else the interpreter's by the pc.
  auto failedAt = [&](SourceMap::SiteKind bytecode,
                      SourceMap::SiteKind native) -> const SourceMap::Site* {
    // In native code the site number decides and the message's pc is not read. At -2 the place is
    // unknown, so the pc is not used either and the result is null.
    if (nativeSite >= 0)
      return siteAt(native, static_cast<std::uint32_t>(nativeSite));
    const auto pc = pcIn(message);
    return nativeSite == -1 && pc ? siteAt(bytecode, *pc) : nullptr;
  };
  if (message.rfind("Error: stack overflow", 0) == 0) {
    auto entering = [&](const std::string& function, Span span) {
      return placed(fileName, source, span,
                    "in " + function + ": the stack overflowed while entering " + function +
                        " (a recursion too deep for the machine's stack)");
    };
    if (nativeSite >= 0) {
      const SourceMap::Site* site =
          siteAt(SourceMap::SiteKind::nativeEntry, static_cast<std::uint32_t>(nativeSite));
      return site ? entering(site->function, site->span) : "";
    }
    // Bytecode needs the address of the function being entered, and -2 says that native code
    // stopped instead; in both cases no place is given.
    if (!enteredCode || nativeSite != -1)
      return "";
    // The address must be a function's first word, not just lie in its range, because the overflow
    // is met on entry. The stubs of C functions and of copies are in the list too.
    for (const SourceMap::Function& f : map.functions)
      if (f.codeBegin == *enteredCode)
        return entering(f.name, f.span) + holders(map, held, message, source, fileName);
    return "";
  }
  constexpr std::string_view unmatched = "unmatched pattern ";
  if (const std::size_t at = message.rfind(unmatched); at != std::string_view::npos) {
    const SourceMap::Site* site =
        failedAt(SourceMap::SiteKind::caseJump, SourceMap::SiteKind::nativeCase);
    if (!site)
      return "";
    // "unmatched pattern TAG NAME at pc: N"
    std::string_view rest = message.substr(at + unmatched.size());
    // Cuts off the tag. For "2 Nil at pc: 57" this leaves " Nil at pc: 57", where " at pc: " is
    // found at 4, so the 3 characters from position 1 are the name, Nil.
    rest = rest.substr(std::min(rest.find(' '), rest.size()));
    const std::size_t end = rest.rfind(" at pc: ");
    const std::string constructor(rest.substr(1, end == std::string_view::npos ? 0 : end - 1));
    // A name in angle brackets stands for a value that is no constructor: "<function>" would be
    // reported as "the case's value is a function, not a constructor".
    if (constructor.size() > 2 && constructor.front() == '<' && constructor.back() == '>')
      return placed(fileName, source, site->span,
                    "in " + site->function + ": the case's value is a " +
                        constructor.substr(1, constructor.size() - 2) + ", not a constructor");
    return placed(fileName, source, site->span,
                  "in " + site->function + ": the case has no alternative for " + constructor);
  }
  if (message.rfind("Error: division ", 0) == 0) {
    const SourceMap::Site* site =
        failedAt(SourceMap::SiteKind::division, SourceMap::SiteKind::nativeDivision);
    if (!site)
      return "";
    // Both division failures share the sites of the division, so the message's wording alone tells
    // a zero divisor from a quotient out of range.
    const bool byZero = message.rfind("Error: division by zero", 0) == 0;
    return placed(fileName, source, site->span,
                  "in " + site->function + ": " +
                      (byZero ? "this division's divisor is 0"
                              : "this division's quotient does not fit in an Int"));
  }
  if (message.rfind("Error: ", 0) == 0) {
    // An abort by the program: the call of cabort whose literal message it is, or the only call
    // (unless the message is one of the runtime's own).
    const std::string_view text = message.substr(7);
    // Guards only the fallback after the loop: a runtime message must not be blamed on the
    // program's one cabort. A literal that matches the text exactly is accepted whatever this
    // says.
    bool runtimeMessage = false;
    for (std::string_view own : {"cannot ", "Heap size exceeded", "stack ", "the heap",
                                 "gc:", "evaluation nested", "corrupt", "no instruction",
                                 "nothing to", "opcode", "unknown opcode", "CCALL", "nidn", "ncon"})
      runtimeMessage = runtimeMessage || text.rfind(own, 0) == 0;
    const SourceMap::Site* only = nullptr;
    std::size_t calls = 0;
    for (const SourceMap::Site& site : map.sites) {
      if (site.kind != SourceMap::SiteKind::abort)
        continue;
      ++calls;
      only = &site;
      // Equal text is enough, and the first such call wins; neither the pc nor nativeSite is
      // consulted, so this also works when native code stopped at an unknown place.
      if (site.message && *site.message == text)
        return placed(fileName, source, site.span,
                      "in " + site.function + ": the program stopped here with cabort");
    }
    // The fallback needs a single call whose message is computed. If that call had a literal, the
    // loop has already shown that it differs from the text; with two or more calls, nothing tells
    // which one stopped the program.
    if (calls == 1 && !only->message && !runtimeMessage)
      return placed(fileName, source, only->span,
                    "in " + only->function + ": the program stopped here with cabort");
  }
  return "";
}

} // namespace zelk::tool
