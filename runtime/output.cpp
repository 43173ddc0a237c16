// The runtime's output: the hook, and the stdio streams when none is installed. Text formatted
// here is written with one call, as printf would write it to the same stream.
#include "output.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

OutputHook outputHook = nullptr;

void gmWriteStdio(int stream, const char* text, size_t length) {
  std::fwrite(text, 1, length, stream == gmStderr ? stderr : stdout);
}

void gmWrite(int stream, const char* text, size_t length) {
  if (outputHook)
    outputHook(stream, text, length);
  else
    gmWriteStdio(stream, text, length);
}

void gmPuts(int stream, const char* text) {
  size_t length = 0;
  while (text[length])
    ++length;
  gmWrite(stream, text, length);
}

void gmPrintf(int stream, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  gmVprintf(stream, format, arguments);
  va_end(arguments);
}

void gmVprintf(int stream, const char* format, va_list arguments) {
  char small[256];
  va_list again;
  va_copy(again, arguments);
  int length = std::vsnprintf(small, sizeof small, format, arguments);
  if (length < 0) {
    va_end(again);
    return;
  }
  if (static_cast<size_t>(length) < sizeof small) {
    gmWrite(stream, small, static_cast<size_t>(length));
  } else if (char* large = static_cast<char*>(std::malloc(static_cast<size_t>(length) + 1))) {
    std::vsnprintf(large, static_cast<size_t>(length) + 1, format, again);
    gmWrite(stream, large, static_cast<size_t>(length));
    std::free(large);
  }
  va_end(again);
}
