// Times zelkc's passes in process on one source file and prints, for each, the seconds and the
// peak resident memory while it ran (the peak is reset before each step), so that the share of
// one pass in a long compilation shows apart from the others. Not a test: nothing is asserted.
//   passes_bench [--no-infer] FILE.zelk
// --no-infer skips inference (code generation does not need its result). The steps: read
// (parse and group), infer, compile (code generation), tree (the release of the function bodies,
// as the driver does it here), text (the module text), and the release of the code and the text.
#include "compiler/driver.h"
#include "compiler/largestack.h"
#include "compiler/passes.h"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

namespace {

using namespace zelk;

long residentKiB(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind(field, 0) == 0)
      return std::stol(line.substr(std::string_view(field).size()));
  return -1;
}

class Step {
public:
  explicit Step(const char* name) : name_(name) {
    std::ofstream("/proc/self/clear_refs") << "5"; // resets the peak to the current size
    startKiB_ = residentKiB("VmRSS:");
    start_ = std::chrono::steady_clock::now();
  }
  ~Step() {
    const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - start_;
    std::printf("%-8s %8.3f s  peak %7.1f MiB  (%+7.1f MiB over the start, %7.1f MiB after)\n",
                name_, seconds.count(), residentKiB("VmHWM:") / 1024.0,
                (residentKiB("VmHWM:") - startKiB_) / 1024.0, residentKiB("VmRSS:") / 1024.0);
  }
  Step(const Step&) = delete;
  Step& operator=(const Step&) = delete;

private:
  const char* name_;
  long startKiB_;
  std::chrono::steady_clock::time_point start_;
};

} // namespace

int main(int argc, char** argv) {
  bool infer = true;
  int first = 1;
  if (argc > 1 && std::string_view(argv[1]) == "--no-infer") {
    infer = false;
    first = 2;
  }
  if (argc != first + 1) {
    std::fputs("usage: passes_bench [--no-infer] FILE.zelk\n", stderr);
    return 1;
  }
  std::ifstream file(argv[first], std::ios::binary);
  const std::string source{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  std::printf("%s: %zu bytes\n", argv[first], source.size());
  int status = 0;
  allocateFromOneHeap(); // as zelkc does
  runWithLargeStack(stackBytesForSource(source.size()), [&] {
    std::optional<Program> program;
    {
      Step step("read");
      Result<Program> read = readProgram(source);
      if (!read.ok()) {
        std::fprintf(stderr, "Error: %s\n", read.failure().message.c_str());
        status = 1;
        return;
      }
      program = std::move(read).value();
    }
    if (infer) {
      Step step("infer");
      const Inference inference = inferTypes(*program);
      if (inference.failure)
        std::printf("inference failed: %s\n", inference.failure->message.c_str());
    }
    std::optional<ProgramCode> compilation;
    {
      Step step("compile");
      compilation = compileProgram(*program);
    }
    {
      // As the driver does: the module text needs no function bodies.
      Step step("tree");
      for (FunDef& function : program->functions)
        function.body.reset();
    }
    std::optional<std::string> text;
    {
      Step step("text");
      text = moduleText(*program, *compilation);
    }
    std::printf("module: %zu bytes\n", text->size());
    {
      Step step("release");
      program.reset();
      compilation.reset();
      text.reset();
    }
  });
  return status;
}
