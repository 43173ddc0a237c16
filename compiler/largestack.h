// The compiler's phases recurse over the syntax tree, whose depth grows with the source (a long
// string literal nests one constructor call per character). They run on a thread whose stack is
// sized from the length of the source, so that no input can overflow the native stack.
#pragma once

#include <cstddef>
#include <functional>

namespace zelk {

// Bytes of native stack reserved per byte of source text, on top of a fixed base.
inline constexpr std::size_t stackBytesPerSourceByte = 16 * 1024;
inline constexpr std::size_t stackBaseBytes = std::size_t{256} << 20;

// Runs work on a new thread with at least stackBytes of stack (reserved, not committed) and
// waits for it; on a thread that runWithLargeStack started with enough stack, runs it in place.
// If the stack cannot be reserved, ends the process with a message.
void runWithLargeStack(std::size_t stackBytes, const std::function<void()>& work);

// The stack a compilation of a source of sourceBytes bytes runs on.
inline std::size_t stackBytesForSource(std::size_t sourceBytes) {
  return stackBaseBytes + sourceBytes * stackBytesPerSourceByte;
}

} // namespace zelk
