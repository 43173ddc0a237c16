// Runs the compiler's inference and zelk's sound check side by side on Zelk source files and
// prints, per file, whether each accepts it and the milliseconds each took, then the totals and
// every file that the compiler accepts and zelk refuses, with zelk's message. With --orders it
// also checks each accepted file with its definitions reversed and in three shuffled orders:
// the sound check must accept every order and give every function the same type. Not a test:
//   cmake --build build/dev --target sound_bench
//   build/dev/bin/sound_bench [--orders] FILE... 2>/dev/null
#include "compiler/diagnose/sound_diagnosis.h"
#include "compiler/largestack.h"
#include "compiler/passes.h"
#include "compiler/types/sound.h"
#include "compiler/types/unify.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace zelk;
using Clock = std::chrono::steady_clock;

double millisecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

Span spanOf(const Definition& d) {
  return std::visit([](const auto& x) { return x.span; }, d);
}

// The source with its definitions in the given order, one a line.
std::string reordered(const std::string& source, const std::vector<Definition>& definitions,
                      const std::vector<std::size_t>& order) {
  std::string out;
  for (std::size_t k = 0; k < order.size(); ++k) {
    const Span s = spanOf(definitions[order[k]]);
    out += (k ? ";\n" : "") + source.substr(s.begin, s.end - s.begin);
  }
  return out;
}

std::map<std::string, std::string> typesByName(const Program& program, const SoundTypes& checked) {
  std::map<std::string, std::string> out;
  for (std::size_t k = 0; k < program.functions.size(); ++k)
    out.emplace(program.functions[k].name,
                checked.types[k] ? showType(checked.types[k]) : std::string("-"));
  return out;
}

struct Outcome {
  bool parsed = false, exact = false, sound = false, orders = true;
  double exactMs = 0, soundMs = 0;
  std::string message;
};

Outcome survey(const std::string& source, bool orders) {
  Outcome out;
  auto definitions = parseSource(source);
  auto grouped = readProgram(source);
  if (!definitions.ok() || !grouped.ok())
    return out;
  out.parsed = true;
  const Program& program = grouped.value();
  Clock::time_point start = Clock::now();
  const Inference inference = inferTypes(program);
  out.exact = !inference.failure && !compileProgram(program).failure;
  out.exactMs = millisecondsSince(start);
  start = Clock::now();
  const SoundTypes checked = checkSoundTypes(program);
  std::vector<Diagnostic> refused = duplicateDefinitions(source, program);
  out.soundMs = millisecondsSince(start);
  if (refused.empty())
    refused = soundTypeErrors(source, checked);
  out.sound = refused.empty();
  if (!refused.empty()) {
    const LineColumn at = lineColumn(source, refused[0].span.begin);
    out.message = std::to_string(at.line) + ":" + std::to_string(at.column) + ": " +
                  refused[0].message;
  }
  if (!orders || !out.exact || !out.sound)
    return out;
  const auto types = typesByName(program, checked);
  std::vector<std::size_t> order(definitions.value().size());
  for (std::size_t k = 0; k < order.size(); ++k)
    order[k] = order.size() - 1 - k;
  std::mt19937 random(12345);
  for (int round = 0; round < 4; ++round) {
    if (round > 0)
      std::shuffle(order.begin(), order.end(), random);
    const std::string text = reordered(source, definitions.value(), order);
    auto other = readProgram(text);
    if (!other.ok()) {
      out.orders = false;
      continue;
    }
    const SoundTypes again = checkSoundTypes(other.value());
    if (!again.failures.empty() || typesByName(other.value(), again) != types)
      out.orders = false;
  }
  return out;
}

} // namespace

int main(int argc, char** argv) {
  bool orders = false;
  std::vector<std::string> files;
  for (int k = 1; k < argc; ++k) {
    const std::string a = argv[k];
    if (a == "--orders")
      orders = true;
    else
      files.push_back(a);
  }
  int parsed = 0, exact = 0, both = 0, orderFailures = 0;
  double exactMs = 0, soundMs = 0;
  std::vector<std::string> refusedOnlyByZelk;
  for (const std::string& file : files) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    const std::string source = text.str();
    Outcome o;
    runWithLargeStack(stackBytesForSource(source.size()), [&] { o = survey(source, orders); });
    if (!o.parsed)
      continue;
    ++parsed;
    exact += o.exact;
    both += o.exact && o.sound;
    exactMs += o.exactMs;
    soundMs += o.soundMs;
    if (o.exact && !o.sound)
      refusedOnlyByZelk.push_back(file + ": " + o.message);
    if (!o.orders) {
      ++orderFailures;
      std::printf("ORDER DIFFERS %s\n", file.c_str());
    }
    std::printf("%-60s zelkc=%s zelk=%s %9.2f ms %9.2f ms\n", file.c_str(),
                o.exact ? "ok" : "refused", o.sound ? "ok" : "refused", o.exactMs, o.soundMs);
  }
  std::printf("\n%d parsed, %d accepted by zelkc, %d of them by zelk too; %d orders differ\n",
              parsed, exact, both, orderFailures);
  std::printf("inference %.1f ms, sound check %.1f ms in all\n", exactMs, soundMs);
  for (const std::string& r : refusedOnlyByZelk)
    std::printf("refused only by zelk: %s\n", r.c_str());
  return 0;
}
