// Every byte that a character or string literal can hold (1 to 255; reading stops at NUL)
// survives the whole way: source, syntax tree, module text, C compiler, heap, and back out
// through cwriteF, with gcc and with clang.
#include "tests/hardening/run_support.h"

#include <gtest/gtest.h>

#include <string>

namespace zelk::test {
namespace {

// Writes every byte once as a string literal and once as a list of character literals, each to
// its own file. Bytes stand raw in the source except the backslash, and in the string the
// double quote, which need their escapes.
std::string allBytesProgram() {
  std::string text, chars;
  for (int b = 1; b <= 255; ++b) {
    const char c = static_cast<char>(b);
    text += c == '"' ? std::string("\\\"") : c == '\\' ? std::string("\\\\") : std::string(1, c);
    chars += std::string(b == 1 ? "" : ",") + "'" + (c == '\\' ? std::string("\\\\") : std::string(1, c)) + "'";
  }
  return "data List a = Nil | Cons a (List a);\n"
         "cfunction cwriteF :: (string, string) -> string;\n"
         "main = case cwriteF \"string.out\" \"" +
         text + "\" of Cons c cs -> cwriteF \"chars.out\" [" + chars + "]";
}

TEST(LiteralBytes, EveryByteRoundTripsWithEachCompiler) {
  const std::string program = allBytesProgram();
  for (const std::string compiler : {"cc", "clang"}) {
    SCOPED_TRACE(compiler);
    const std::string dir = makeTempDir();
    writeText(dir + "/bytes.zelk", program);
    const Outcome build = runCommand(
        {"env", "CC=" + compiler, zelkPath, "build", "bytes.zelk", "-o", "bytes"}, "", dir);
    ASSERT_EQ(build.status, 0) << build.err;
    const Outcome run = runCommand({dir + "/bytes"}, "", dir);
    ASSERT_EQ(run.status, 0) << run.err;
    for (const std::string file : {"string.out", "chars.out"}) {
      SCOPED_TRACE(file);
      const std::string written = readText(dir + "/" + file);
      ASSERT_EQ(written.size(), 255u);
      for (int b = 1; b <= 255; ++b) {
        SCOPED_TRACE("byte " + std::to_string(b));
        EXPECT_EQ(static_cast<unsigned char>(written[b - 1]), b);
      }
    }
  }
}

} // namespace
} // namespace zelk::test
