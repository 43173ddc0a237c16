// Where the page's source spans come from: the compilation the program was built from.
#include "compiler/trace/page.h"

#include "compiler/codegen/instr.h"
#include "compiler/compilation.h"
#include "compiler/passes.h"
#include "compiler/trace/spans.h"

namespace zelk::trace {

void addSpans(const std::string& source, const ModuleInfo& module, PageInput& page) {
  addSpans(Compilation(source, Stage::parsed), module, page);
}

void addSpans(const Compilation& compilation, const ModuleInfo& module, PageInput& page) {
  std::vector<PageInput::AddressSpan>& spans = page.spans;
  if (!compilation.program()) return;
  const std::string& source = compilation.source();
  const Program& program = *compilation.program();
  const GlobalNames names(GlobalNames::functionNames(program), GlobalNames::cfunctionNames(program),
                          constructorNames(program));
  for (const FunDef& function : program.functions)
    page.definitions.emplace_back(static_cast<int>(function.span.begin), static_cast<int>(function.span.end));
  const ParenthesisIndex parentheses(source);
  for (std::size_t k = 0; k < program.functions.size() && k < module.globals.size(); ++k) {
    std::optional<SpannedCode> code = spannedFunction(program.functions[k], names);
    if (!code || module.globals[k].name != program.functions[k].name) continue;
    int address = module.globals[k].address;
    for (std::size_t i = 0; i < code->code.size(); ++i) {
      const SourceSpan span = parentheses.close(code->spans[i]);
      if (span.end > span.begin) spans.push_back({address, span.begin, span.end});
      address += static_cast<int>(instrSize(code->code[i]));
    }
  }
}

} // namespace zelk::trace
