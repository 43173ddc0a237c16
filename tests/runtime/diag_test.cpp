// The diagnostic dumps: showStack, printNode, showHeap and the disassembler.
#include "tests/runtime/machine.h"

#include <cstdlib>
#include <gtest/gtest.h>

using namespace zelk::test;

// An empty stack gives just the header and the colon, with no entry lines. With frames, the
// listing starts at index 0 and not at the current bottom, so entries of outer frames show too.
TEST(ShowStack, ListsEveryEntryOfEveryFrame) {
  Outcome empty = runChild([] {
    resetMachine();
    showStack();
  });
  EXPECT_EQ(empty.out, "stack bottom 0\n:");
  Outcome framed = runChild([] {
    resetMachine();
    push(5);
    push(7);
    pc = 12;
    // Pushes the saved pc (12) and the old bottom (0) as entries 2 and 3, then starts the new
    // frame at 4, where the 9 lands.
    dump();
    push(9);
    showStack();
  });
  EXPECT_EQ(framed.out, "stack bottom 4\n:0 -> 5\n1 -> 7\n2 -> 12\n3 -> 0\n4 -> 9\n");
}

// The returned size is what lets a caller step to the next node. Idn reports the size stored in
// it, here 5, and an unknown kind counts as 2 cells.
TEST(PrintNode, WritesEachKindAndReturnsItsSize) {
  struct Case {
    const char* name;
    // Called in the child after resetMachine, so the node lies at address 0. The Ind case
    // therefore points at itself, and printing must not follow it.
    int (*build)();
    const char* out;
    int size;
  };
  const Case cases[] = {
      {"Num", [] { return nnum(-3); }, "Num -3", 2},
      {"Chr", [] { return nchr('z'); }, "Chr z", 2},
      {"Ind", [] { return nind(0); }, "Ind 0", 2},
      {"App", [] { return napp(0, 2); }, "App 0 2", 3},
      {"Glb", [] { return nglb(2, 17); }, "Glb 2 17", 3},
      {"Idn", [] { return nidn(0, 5); }, "Idn 0", 5},
      {"Nil", [] { return nil(); }, "(Nil)", 3},
      {"kind 7",
       [] {
         int a = nnum(0);
         heap[a] = 7;
         return a;
       },
       "was ist das 7\n", 2},
      {"kind 0",
       [] {
         int a = nnum(0);
         heap[a] = 0;
         return a;
       },
       "was ist das 0\n", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Outcome run = runChild([&] {
      resetMachine();
      int size = printNode(c.build());
      std::printf("|%i", size);
    });
    EXPECT_EQ(run.out, std::string(c.out) + "|" + std::to_string(c.size));
  }
}

// The second field is an Ind at 42, yet 52 is printed, the node it leads to. The size is 3 cells
// plus one for each of the two fields.
TEST(PrintNode, ShowsConstructorFieldsResolved) {
  Outcome run = runChild([] {
    resetMachine();
    // A Num takes two cells, so filling from an even address lands exactly on 40, and later on 52.
    while (nextHeap < 40)
      nnum(0);
    nnum(40);           // at 40
    int ind = nind(52); // at 42
    while (nextHeap < 52)
      nnum(0);
    nnum(52); // at 52
    int size = printNode(cons(40, ind));
    std::printf("|%i", size);
  });
  EXPECT_EQ(run.out, "(Cons 40 52)|5");
}

// After each node comes the address of the next one; the walk ends when that reaches nextH. The
// heapSize line gives the cells in use, not the array's length.
TEST(ShowHeap, WalksTheHeapNodeByNode) {
  Outcome run = runChild([] {
    resetMachine();
    nnum(1);
    nnum(2);
    showHeap();
  });
  EXPECT_EQ(run.out, "heapSize 4\n"
                     "206851 outside the heap\n"
                     "0 -> Num 1 2 nextH 4 special outside the heapok\n"
                     "2 -> Num 2 4 nextH 4 special outside the heapok\n"
                     "heap gedruckt\n");
}

TEST(ShowHeap, StepsOverIdnByItsRecordedSize) {
  Outcome run = runChild([] {
    resetMachine();
    int num = nnum(8);
    int app = napp(num, num);
    // The App's function cell stays as the Idn's target (0), and its argument cell becomes the
    // size, so the walk goes from 2 to 5.
    heap[app] = 8; // an App overwritten by UPDATE: Idn of 3 cells
    heap[app + 2] = 3;
    nchr('k');
    showHeap();
  });
  EXPECT_EQ(run.out, "heapSize 7\n"
                     "206851 outside the heap\n"
                     "0 -> Num 8 2 nextH 7 special outside the heapok\n"
                     "2 -> Idn 0 5 nextH 7 special outside the heapok\n"
                     "5 -> Chr k 7 nextH 7 special outside the heapok\n"
                     "heap gedruckt\n");
}

TEST(ShowHeap, WatchesTwoCellsOfALargeHeap) {
  Outcome run = runChild([] {
    resetMachine();
    std::free(heap);
    // Large enough for both watched cells; the first prints as a number, the second as a
    // character.
    heapSize = 210000;
    heap = static_cast<int*>(std::calloc(heapSize, sizeof(int)));
    heap[206851] = 77;
    heap[206852] = 'Z';
    nnum(3);
    showHeap();
  });
  EXPECT_EQ(run.out, "heapSize 2\n"
                     "206851 77 Z\n"
                     "0 -> Num 3 2 nextH 2 special 77 Zok\n"
                     "heap gedruckt\n");
}

TEST(PrintInstruction, DisassemblesEveryOperandShape) {
  Outcome run = runChild([] {
    resetMachine();
    placeCode(0, {PUSHGLOBAL, 6, CASEJUMP, 2, 6, 14, 5, 6, PACK, 3, 2, MKAP, CCALL, 0, 10, 30});
    // Advances by the returned length: CASEJUMP with 2 pairs takes 2 + 2 * 2 = 6 words, and the
    // unknown 10 takes one. A wrong length would decode operands as opcodes.
    for (int at = 0; at < 16;) {
      at += printInstruction(at);
      std::printf("\n");
    }
  });
  EXPECT_EQ(run.out, "PUSHGLOBAL 6\nCASEJUMP 2 (6, 14) (5, 6)\nPACK 3 2\nMKAP\nCCALL 0\n?10\n"
                     "STATICJAVACALL\n");
}
