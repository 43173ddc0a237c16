// showValue: a whole value in source syntax, forced field by field from left to right. The nodes
// still to print stay on the machine's stack, where the collector finds and moves them; what to
// do with each (and the text between them) is an explicit task stack beside it, so a deep value
// needs no deep C recursion. Linked only into builds that ask for it.
#include "show.h"

#include "gm_internal.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

using namespace zelk::gm;

const char* const* showGlobalNames = nullptr;
int showGlobalCount = 0;
long showElementBound = 1000;
long showCharBound = 100000;
int showTopIsString = 0;
int showTopIsUnit = 0;

namespace {

// What a task does. Show, ListRest and StringRest take the entry on top of the stack.
enum class Task : unsigned char { Show, ShowArgument, ListRest, StringRest, Text };

struct TaskEntry {
  Task task;
  const char* text = nullptr; // Text only
  // Show: an empty list is an empty string. ListRest: the list's elements are strings.
  bool strings = false;
  bool element = false;       // Show: the value is an element of a list (ListRest below it)
};

class Printer {
public:
  Printer() : base_(nextStack - 1) {}
  ~Printer() { std::free(tasks_); }

  long run() {
    pushTask(TaskEntry{Task::Show, nullptr, showTopIsString == 1, false});
    topStrings_ = showTopIsString == 2;
    while (count_ > 0 && !stopped_) {
      TaskEntry t = tasks_[--count_];
      switch (t.task) {
      case Task::Text:
        emit(t.text);
        break;
      case Task::Show:
        showNode(false, t);
        break;
      case Task::ShowArgument:
        showNode(true, t);
        break;
      case Task::ListRest:
        listRest(t);
        break;
      case Task::StringRest:
        stringRest();
        break;
      }
    }
    if (stopped_)
      gmWrite(gmStdout, "...", 3);
    if (nextStack > base_)
      popn(nextStack - base_);
    return written_;
  }

private:
  int base_;                    // the stack top once the value is printed
  TaskEntry* tasks_ = nullptr;  // the task stack
  long count_ = 0, capacity_ = 0;
  long elements_ = 0, written_ = 0;
  bool stopped_ = false;
  bool top_ = true;             // nothing printed yet
  bool topStrings_ = false;     // the value is a list of strings
  TaskEntry current_{};         // the Show task being carried out

  void pushTask(Task task, const char* text = nullptr) { pushTask(TaskEntry{task, text}); }
  void pushTask(const TaskEntry& entry) {
    if (count_ == capacity_) {
      long larger = capacity_ ? 2 * capacity_ : 64;
      void* grown = std::realloc(tasks_, static_cast<std::size_t>(larger) * sizeof(TaskEntry));
      if (!grown)
        fatalStop(nullptr, "Error: cannot allocate the printer's tasks\n");
      tasks_ = static_cast<TaskEntry*>(grown);
      capacity_ = larger;
    }
    tasks_[count_++] = entry;
  }

  void emit(const char* text) { emit(text, std::strlen(text)); }
  void emit(const char* text, std::size_t length) {
    if (stopped_)
      return;
    if (written_ + static_cast<long>(length) > showCharBound) {
      stopped_ = true;
      return;
    }
    gmWrite(gmStdout, text, length);
    written_ += static_cast<long>(length);
  }

  // Counts one value against the bound; false once past it.
  bool countElement() {
    if (++elements_ > showElementBound)
      stopped_ = true;
    return !stopped_;
  }

  // The top entry evaluated to its head normal form (a value node or a partial application).
  int forceTop() {
    int kind = heap[getAddress(peek(0))];
    if (kind != Num && kind != Chr && kind != Con) {
      std::fflush(stdout); // what is printed so far comes before the evaluation's messages
      whnf();
    }
    return getAddress(peek(0));
  }

  // One character as it is written inside a literal with the given quote.
  void emitChar(int code, char quote) {
    char c = static_cast<char>(code & 0xFF);
    if (c == '\n')
      emit("\\n");
    else if (c == '\t')
      emit("\\t");
    else if (c == '\\')
      emit("\\\\");
    else if (c == '"' && quote == '"')
      emit("\\\"");
    else
      emit(&c, 1);
  }

  void showNode(bool argument, const TaskEntry& t) {
    if (!countElement())
      return;
    bool wasTop = top_;
    top_ = false;
    current_ = t;
    int a = forceTop();
    const int* node = heap + a;
    switch (node[0]) {
    case Num: {
      int value = node[1];
      pop();
      char text[32];
      int length = value < 0 ? std::snprintf(text, sizeof text, argument ? "(0 - %u)" : "0 - %u",
                                             0u - static_cast<unsigned>(value))
                             : std::snprintf(text, sizeof text, "%i", value);
      emit(text, static_cast<std::size_t>(length));
      return;
    }
    case Chr: {
      int code = node[1];
      pop();
      emit("'");
      emitChar(code, '\'');
      emit("'");
      return;
    }
    case Con:
      showConstructor(a, argument, wasTop);
      return;
    default:
      showFunction(a);
      return;
    }
  }

  void showConstructor(int a, bool argument, bool wasTop) {
    int tag = heap[a + 1], fields = heap[a + 2];
    if (tag == tagNil && fields == 0) {
      pop();
      emit(current_.strings ? "\"\"" : "[]");
      return;
    }
    if (tag == tagCons && fields == 2) {
      startList(a, wasTop && topStrings_);
      return;
    }
    const char* name = constructors[tag];
    pop();
    if (fields == 2 && std::strcmp(name, "Pair") == 0) {
      push(heap[a + 4]);
      push(heap[a + 3]);
      emit("(");
      pushTask(Task::Text, ")");
      pushTask(Task::Show);
      pushTask(Task::Text, ", ");
      pushTask(Task::Show);
      return;
    }
    if (fields == 0) {
      emit(name);
      return;
    }
    for (int k = fields - 1; k >= 0; --k)
      push(heap[a + 3 + k]);
    if (argument) {
      emit("(");
      pushTask(Task::Text, ")");
    }
    emit(name);
    for (int k = fields - 1; k >= 0; --k) {
      pushTask(Task::ShowArgument);
      pushTask(Task::Text, " ");
    }
  }

  // A Cons on top: a string if its first element is a character, else a list. A string that is
  // an element of a list tells the list: its empty elements are empty strings too.
  void startList(int a, bool stringElements) {
    const bool element = current_.element;
    pop();
    push(heap[a + 4]);
    push(heap[a + 3]);
    int head = forceTop();
    if (heap[head] == Chr) {
      if (element && count_ > 0 && tasks_[count_ - 1].task == Task::ListRest)
        tasks_[count_ - 1].strings = true;
      emit("\"");
      emitChar(heap[head + 1], '"');
      pop();
      pushTask(Task::StringRest);
      return;
    }
    emit("[");
    pushTask(TaskEntry{Task::ListRest, nullptr, stringElements, false});
    pushTask(TaskEntry{Task::Show, nullptr, stringElements, true});
    --elements_; // the element's Show counts it
  }

  void listRest(const TaskEntry& t) {
    int a = forceTop();
    pop();
    if (heap[a] == Con && heap[a + 2] == 2) {
      push(heap[a + 4]);
      push(heap[a + 3]);
      emit(", ");
      pushTask(TaskEntry{Task::ListRest, nullptr, t.strings, false});
      pushTask(TaskEntry{Task::Show, nullptr, t.strings, true});
      return;
    }
    emit("]");
  }

  void stringRest() {
    int a = forceTop();
    pop();
    if (!(heap[a] == Con && heap[a + 2] == 2)) {
      emit("\"");
      return;
    }
    if (!countElement())
      return;
    push(heap[a + 4]);
    push(heap[a + 3]);
    int head = forceTop();
    if (heap[head] == Chr) {
      emitChar(heap[head + 1], '"');
      pop();
      pushTask(Task::StringRest);
      return;
    }
    // Not a character after all (never for a well-typed program): the rest as a list.
    emit("\", ");
    pushTask(Task::ListRest);
    pushTask(Task::Show);
  }

  // A partial application: a spine of App nodes over a global with more parameters.
  void showFunction(int a) {
    pop();
    int arguments = 0;
    while (heap[a] == App) {
      ++arguments;
      a = getAddress(heap[a + 1]);
    }
    char text[64];
    if (heap[a] != Glb) {
      emit("<value>");
      return;
    }
    int global = a / 3, arity = heap[a + 1];
    emit("<function ");
    if (a % 3 == 0 && global < showGlobalCount && showGlobalNames)
      emit(showGlobalNames[global]);
    else {
      int length = std::snprintf(text, sizeof text, "at %i", heap[a + 2]);
      emit(text, static_cast<std::size_t>(length));
    }
    int length = std::snprintf(text, sizeof text, ", %i of %i argument%s>", arguments, arity,
                               arity == 1 ? "" : "s");
    emit(text, static_cast<std::size_t>(length));
  }
};

} // namespace

long showValue(void) {
  Printer printer;
  return printer.run();
}

void showPrint(void) {
  showValue();
  gmWrite(gmStdout, "\n", 1);
  std::fflush(stdout);
}

namespace {

// The top entry evaluated to its head normal form, left on the stack.
int forcedTop() {
  int kind = heap[getAddress(peek(0))];
  if (kind != Num && kind != Chr && kind != Con) {
    std::fflush(stdout);
    whnf();
  }
  return getAddress(peek(0));
}

bool isCons(int a) { return heap[a] == Con && heap[a + 1] == tagCons && heap[a + 2] == 2; }

} // namespace

void textPrint(void) {
  int a = forcedTop();
  if (showTopIsUnit == 1 && heap[a] == Con && heap[a + 2] == 0) {
    pop();
    std::fflush(stdout);
    return;
  }
  bool text = showTopIsString == 1 && heap[a] == Con;
  if (!text && isCons(a)) {
    push(heap[a + 3]);
    text = heap[forcedTop()] == Chr;
    pop();
  }
  if (!text) {
    showPrint();
    return;
  }
  // The list on top: its first element written, its tail takes its place.
  int last = -1;
  for (a = forcedTop(); isCons(a); a = forcedTop()) {
    push(heap[a + 3]);
    int c = forcedTop();
    last = heap[c + 1] & 0xFF;
    std::putchar(last);
    pop();
    a = getAddress(peek(0)); // the collection the element's evaluation ran may have moved it
    int tail = heap[a + 4];
    pop();
    push(tail);
  }
  pop();
  if (last != '\n')
    std::putchar('\n');
  std::fflush(stdout);
}
