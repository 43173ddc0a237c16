// zelk lsp: a language server for Zelk on the editor's standard input and output. Diagnostics
// come from the compiler, run on every change in a check process of its own; everything else is
// answered at once from the document's index.
#pragma once

#include "compiler/lsp/checker.h"

namespace zelk::lsp {

struct ServerOptions {
  CheckLimits limits;
  // How long output may wait for a client that reads none of it before the server ends.
  std::chrono::milliseconds stallTimeout{60000};
};

// Serves the protocol on the two descriptors until the client's exit notification or the end of
// the input. The exit status: 0 after shutdown and exit, 1 otherwise.
int serve(int in, int out, const ServerOptions& options = {});

// zelk lsp [--stdio]: serve on standard input and output.
int runLanguageServer(int argc, char** argv);

} // namespace zelk::lsp
