// Moving values between the heap and C, on a hand-written program: `gen n` is the lazy string of
// the elements `byteOf k` for k from n up to a limit, and `byteOf k` is 1 + k mod 255, an
// unevaluated application until the walk reaches it. Each test runs in a child process, since
// the machine's state is global.
#include "ccall.h"
#include "constants.h"
#include "gm.h"
#include "tests/support/subprocess.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <string>

namespace {

constexpr int genAddress = 5, byteOfAddress = 51, limitWord = genAddress + 1;
constexpr int genGlobal = 0, byteOfGlobal = 3;

} // namespace

extern "C" {
// clang-format off
int code[] = {
    END, NOP, NOP, NOP, NOP,
    // gen n, frame [root, n]: case n = limit of True -> Nil; False -> Cons (byteOf n) (gen (n + 1))
    PUSHINT, 0, PUSH, 1, EVAL, EQ, CASEJUMP, 2, 0, 6, 1, 16,
    SPLIT, 0, PACK, 2, 0, UPDATE, 1, POP, 1, UNWIND,
    SPLIT, 0, PUSHINT, 1, PUSH, 1, EVAL, ADD, PUSHGLOBAL, genGlobal, MKAP,
    PUSH, 1, PUSHGLOBAL, byteOfGlobal, MKAP, PACK, 3, 2, UPDATE, 1, POP, 1, UNWIND,
    // byteOf n = n - (n / 255) * 255 + 1
    PUSHINT, 255, PUSH, 1, EVAL, DIV, PUSHINT, 255, MULT, PUSH, 1, EVAL, SUB, PUSHINT, 1, ADD,
    UPDATE, 1, POP, 1, UNWIND};
// clang-format on
char trueName[] = "True", falseName[] = "False", nilName[] = "Nil", consName[] = "Cons";
char* constructors[] = {trueName, falseName, nilName, consName};
}

namespace zelk::test {
namespace {

int globalCount = 2;

// A fresh machine with the two globals, as a module's main and init would leave it.
void startMachine() {
  static_assert(sizeof code / sizeof code[0] == byteOfAddress + 21);
  initGM();
  nglb(1, genAddress);
  nglb(1, byteOfAddress);
  numberOfGlobals = &globalCount;
}

// Pushes the unevaluated application gen 0 for a string of length elements.
void pushLazyString(int length) {
  code[limitWord] = length;
  check(5);
  int start = nnum(0);
  push(napp(genGlobal, start));
}

std::string expectedBytes(int length) {
  std::string bytes;
  for (int k = 0; k < length; ++k) bytes += static_cast<char>(1 + k % 255);
  return bytes;
}

int countCollections(const std::string& err) {
  int count = 0;
  for (std::size_t at = err.find("gc: "); at != std::string::npos; at = err.find("gc: ", at + 1))
    ++count;
  return count;
}

void writeString(const char* s) { std::fwrite(s, 1, std::strlen(s), stdout); }

TEST(GetString, WalksALazyStringThroughManyCollectionsInConstantStackSpace) {
  // 300000 elements: a walk that kept one stack entry (or one nested evaluation) per element
  // would overrun the 100000-entry stack long before the end.
  for (int length : {5, 300000}) {
    SCOPED_TRACE(length);
    Outcome run = runChild([length] {
      startMachine();
      pushLazyString(length);
      char* s = getString();
      std::printf("%d %d|", nextStack, stackBottom);
      writeString(s);
    });
    ASSERT_EQ(run.status, 0) << run.err.substr(0, 500);
    EXPECT_EQ(run.out, "0 0|" + expectedBytes(length));
    if (length > 5) {
      EXPECT_GE(countCollections(run.err), 3);
    }
  }
}

TEST(GetString, TakesTheLowEightBitsOfNumElementsAndEndsAtNil) {
  struct Case {
    std::vector<int> values;
    std::string expected;
  };
  const Case cases[] = {
      {{}, ""},
      {{65, 66}, "AB"},
      {{0x141, -191, 0x1ff, 233}, "AA\xff\xe9"},
      {{-23, -128, 127}, "\xe9\x80\x7f"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    Outcome run = runChild([&c] {
      startMachine();
      int none[1] = {0};
      push(ncon(2, 0, none));
      for (std::size_t k = c.values.size(); k-- > 0;) {
        int cell[2] = {nnum(c.values[k]), pop()};
        push(ncon(3, 2, cell));
      }
      char* s = getString();
      std::printf("%zu|", std::strlen(s));
      writeString(s);
      std::free(s);
    });
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, std::to_string(c.expected.size()) + "|" + c.expected);
  }
}

TEST(PushCString, BuildsSignedCharactersThatGetStringReturnsUnchanged) {
  std::string allBytes;
  for (int b = 1; b < 256; ++b) allBytes += static_cast<char>(b);
  for (const std::string& text : {std::string(""), std::string("abc"), allBytes}) {
    SCOPED_TRACE(text.size());
    Outcome run = runChild([&text] {
      startMachine();
      std::string copy = text;
      pushCString(copy.data());
      // The list as stored: Chr nodes holding sign-extended bytes, ended by Nil.
      for (int cell = getAddress(peek(0)); heap[cell + 1] == 3;
           cell = getAddress(heap[cell + 4])) {
        int head = getAddress(heap[cell + 3]);
        std::printf("%d:%d ", heap[head], heap[head + 1]);
      }
      std::printf("| %d\n", heap[getAddress(peek(0))]);
      char* back = getString();
      writeString(back);
    });
    ASSERT_EQ(run.status, 0) << run.err;
    std::string nodes;
    for (unsigned char b : text) nodes += "2:" + std::to_string(static_cast<signed char>(b)) + " ";
    EXPECT_EQ(run.out, nodes + "| 5\n" + text);
  }
}

TEST(PushCString, ReservesOnceForTheWholeString) {
  Outcome run = runChild([] {
    startMachine();
    while (nextHeap + 2 <= heapSize - 10) nnum(0); // garbage up to ten cells before the end
    std::string text(100, 'z');
    pushCString(text.data());
    char* back = getString();
    std::printf("%zu", std::strlen(back));
  });
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "100");
  EXPECT_EQ(countCollections(run.err), 1) << run.err;
  std::smatch cells;
  ASSERT_TRUE(std::regex_search(run.err, cells, std::regex("cells ([0-9]+)")));
  EXPECT_EQ(cells[1], "730"); // 7 * 100 + 30
}

TEST(GetInt, EvaluatesTheArgumentAndReadsNumbersAndCharactersAlike) {
  Outcome run = runChild([] {
    startMachine();
    check(5);
    int n = nnum(300);
    push(napp(byteOfGlobal, n)); // byteOf 300 = 46
    std::printf("%d ", getInt());
    pushCChr(static_cast<char>(0xe9));
    int kind = heap[getAddress(peek(0))];
    std::printf("%d %d ", kind, getInt());
    pushCInt(-7);
    kind = heap[getAddress(peek(0))];
    int value = getChr();
    std::printf("%d %d %d", kind, value, nextStack);
  });
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "46 2 -23 1 -7 0");
}

} // namespace
} // namespace zelk::test
