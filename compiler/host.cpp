// The compiler's side of the host services: std::string in, the runtime's C services out.
#include "compiler/host.h"

#include "fileIO.h"

#include <cstdlib>
#include <string>

namespace zelk {

void fail(std::string_view message) { throw CompileError(std::string(message)); }

void failAs(FailureKind kind, std::string_view message, std::string constructor) {
  throw CompileError(kind, std::string(message), std::move(constructor));
}

// The name goes into the exception beside the message, so a catcher can read unknownName without
// parsing the text.
void failUnknownName(const std::string& name) {
  throw CompileError("not in environment: " + name + "!", name);
}

void endWithFailure(const CompileError& error) {
  std::string text = error.message;
  cabort(text.data());
  std::exit(1); // cabort has ended the process already
}

void trace(std::string_view message) {
  // A string_view need not end in a null character, and traceThis gets no length, so a terminated
  // copy is passed.
  std::string text(message);
  traceThis(text.data());
}

std::string readFile(const std::string& path) {
  std::string name = path;
  char* content = creadF(name.data());
  // The copy stops at the first null byte: a file holding "ab\0cd" is returned as "ab". The buffer
  // is then released here with free.
  std::string result(content);
  free(content);
  return result;
}

void writeFile(const std::string& path, std::string_view text) {
  // Both services take plain char pointers; the copies supply terminated, writable text.
  std::string name = path, body(text);
  cwriteF(name.data(), body.data());
}

void appendFile(const std::string& path, std::string_view text) {
  std::string name = path, body(text);
  cappendF(name.data(), body.data());
}

} // namespace zelk
