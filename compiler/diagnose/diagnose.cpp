// diagnoseSource: the passes run in order; the first that fails is diagnosed in detail.
#include "compiler/diagnose/diagnose.h"

#include "compiler/diagnose/parse_diagnosis.h"

namespace zelk {

std::vector<Diagnostic> diagnoseSource(std::string_view source) {
  std::vector<Diagnostic> diagnostics;
  if (auto parseError = diagnoseParse(source)) {
    diagnostics.push_back(std::move(*parseError));
    return diagnostics;
  }
  return diagnostics;
}

} // namespace zelk
