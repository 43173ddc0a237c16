// Debugging aids on standard output: the stack, one node, the whole heap, one instruction.
// Nothing calls them in a normal run; never call them during a collection.
#include "gm_internal.h"
#include "instructions.h"

#include <cstdio>

using namespace zelk::gm;

namespace {

// The two cells that showHeap watches. A heap of fewer cells has no such cells: the watch then
// says so instead of reading outside the array.
constexpr int watched = 206851;

bool watchedCellsExist() {
  return heapSize > watched + 1;
}

} // namespace

void showStack(void) {
  gmPrintf(gmStdout, "stack bottom %i\n:", stackBottom);
  for (int j = 0; j < nextStack; ++j)
    gmPrintf(gmStdout, "%i -> %i\n", j, stack[j]);
}

int printNode(int index) {
  const int* node = heap + index;
  switch (node[0]) {
  case Num:
    gmPrintf(gmStdout, "Num %i", node[1]);
    return 2;
  case Chr:
    gmPrintf(gmStdout, "Chr %c", node[1]);
    return 2;
  case Ind:
    gmPrintf(gmStdout, "Ind %i", node[1]);
    return 2;
  case App:
    gmPrintf(gmStdout, "App %i %i", node[1], node[2]);
    return 3;
  case Con:
    gmPrintf(gmStdout, "(%s", constructors[node[1]]);
    for (int k = 0; k < node[2]; ++k)
      gmPrintf(gmStdout, " %i", getAddress(node[3 + k]));
    gmPrintf(gmStdout, ")");
    return node[2] + 3;
  case Glb:
    gmPrintf(gmStdout, "Glb %i %i", node[1], node[2]);
    return 3;
  case Idn:
    gmPrintf(gmStdout, "Idn %i", node[1]);
    return node[2];
  case Call: {
    int n = callArguments(node[1]);
    gmPrintf(gmStdout, "Call %i", callGlobal(node[1]));
    for (int k = 0; k < n; ++k)
      gmPrintf(gmStdout, " %i", node[2 + k]);
    return n + 2;
  }
  default:
    gmPrintf(gmStdout, "was ist das %i\n", node[0]);
    return 2;
  }
}

// The walk steps over each node by its size; a size below 2 (only in a corrupt heap, from an Idn)
// counts as 2, so that the walk always ends.
void showHeap(void) {
  gmPrintf(gmStdout, "heapSize %i\n", nextHeap);
  if (watchedCellsExist())
    gmPrintf(gmStdout, "206851 %i %c\n", heap[watched], heap[watched + 1]);
  else
    gmPrintf(gmStdout, "206851 outside the heap\n");
  for (int i = 0; i < nextHeap;) {
    gmPrintf(gmStdout, "%i -> ", i);
    int size = printNode(i);
    i += size < 2 ? 2 : size;
    gmPrintf(gmStdout, " %i nextH %i", i, nextHeap);
    if (watchedCellsExist())
      gmPrintf(gmStdout, " special %i %c", heap[watched], heap[watched + 1]);
    else
      gmPrintf(gmStdout, " special outside the heap");
    std::fflush(stdout);
    gmPrintf(gmStdout, "ok\n");
    std::fflush(stdout);
  }
  gmPrintf(gmStdout, "heap gedruckt\n");
  std::fflush(stdout);
}

namespace zelk::gm {

int writeInstruction(FILE* out, int address) {
  const int* word = code + address;
  const zelk::isa::Instruction* instruction = zelk::isa::instruction(word[0]);
  if (!instruction) {
    std::fprintf(out, "?%i", word[0]);
    return 1;
  }
  std::fputs(instruction->name, out);
  for (int k = 1; k < instruction->words; ++k)
    std::fprintf(out, " %i", word[k]);
  if (instruction->wordsPerPair == 0)
    return instruction->words;
  int pairs = word[1] < 0 ? 0 : word[1];
  const int* pair = word + instruction->words;
  for (int k = 0; k < pairs; ++k, pair += instruction->wordsPerPair) {
    std::fputs(" (", out);
    for (int j = 0; j < instruction->wordsPerPair; ++j)
      std::fprintf(out, j ? ", %i" : "%i", pair[j]);
    std::fputc(')', out);
  }
  return instruction->words + instruction->wordsPerPair * pairs;
}

} // namespace zelk::gm

int printInstruction(int address) {
  return writeInstruction(stdout, address);
}
