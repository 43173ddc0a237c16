// Where the page's source spans come from: the origins of the code the program was built from.
#include "compiler/trace/page.h"

#include "compiler/codegen/instr.h"
#include "compiler/compilation.h"
#include "compiler/passes.h"
#include "compiler/trace/spans.h"

namespace zelk::trace {

// Links code addresses to the source text their instructions came from. This overload compiles the
// text up to Stage::code and forwards to the other, which walks the functions, their instructions
// and the parallel list of origins, appending to the page's definitions and spans.
void addSpans(const std::string& source, const ModuleInfo& module, PageInput& page) {
  addSpans(Compilation(source, Stage::code), module, page);
}

void addSpans(const Compilation& compilation, const ModuleInfo& module, PageInput& page) {
  const Program* program = compilation.program();
  if (!program) return;
  // Added before the code is checked, so the definitions are there even when code generation
  // failed.
  for (const FunDef& function : program->functions)
    page.definitions.emplace_back(static_cast<int>(function.span.begin), static_cast<int>(function.span.end));
  const ProgramCode* compiled = compilation.code();
  if (!compiled || compiled->failure) return;
  const ParenthesisIndex parentheses(compilation.source());
  for (std::size_t k = 0; k < program->functions.size() && k < module.globals.size(); ++k) {
    // Spans are added only where module and program agree on the name at index k; a mismatch skips
    // that function alone.
    if (module.globals[k].name != program->functions[k].name) continue;
    const std::vector<Instr>& code = compiled->code[k];
    const std::vector<Span>& origins = compiled->origins[k];
    int address = module.globals[k].address;
    for (std::size_t i = 0; i < code.size(); ++i) {
      const SourceSpan span = parentheses.close(
          {static_cast<int>(origins[i].begin), static_cast<int>(origins[i].end)});
      if (span.end > span.begin) page.spans.push_back({address, span.begin, span.end});
      // Advances even when no span was added: from address 10, sizes 2 and 1 lead to 12 and 13.
      address += static_cast<int>(instrSize(code[i]));
    }
  }
}

} // namespace zelk::trace
