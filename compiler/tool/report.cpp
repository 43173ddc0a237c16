// Messages of the zelk tool itself, in the system's "Error: " convention for fatal ones.
#include "compiler/tool/report.h"

#include <cstdio>
#include <cstdlib>

namespace zelk::tool {

void reportError(const std::string& message) {
  std::fprintf(stderr, "Error: %s\n", message.c_str());
  std::fflush(stderr);
}

void fatal(const std::string& message) {
  reportError(message);
  std::exit(1);
}

void note(const std::string& message) {
  std::fprintf(stderr, "zelk: %s\n", message.c_str());
  std::fflush(stderr);
}

} // namespace zelk::tool
