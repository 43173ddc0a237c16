// The compiler's phases read the syntax tree, whose depth grows with the source (nested
// brackets, a long chain of operators or arguments), on explicit stacks; what recursion remains
// (over types, and in -O's passes) runs on a thread whose stack is sized from the length of the
// source, so that no input can overflow the native stack.
#pragma once

#include <cstddef>
#include <functional>
#include <new>

namespace zelk {

// Thrown by runWithLargeStack, once a caller asked for it, when the stack cannot be reserved.
struct StackUnavailable : std::bad_alloc {
  const char* what() const noexcept override { return "no address space for the compiler's stack"; }
};

// From now on a stack that cannot be reserved throws StackUnavailable instead of ending the
// process: for a caller that fails the one input and goes on (the REPL).
void throwWhenStackUnavailable();

// Runs work on a new thread with at least stackBytes of stack (reserved, not committed) and
// waits for it; on a thread that runWithLargeStack started with enough stack, runs it in place.
// An exception that work throws is thrown again on the caller's thread. If the stack cannot be
// reserved, ends the process with a message (or throws, see throwWhenStackUnavailable).
void runWithLargeStack(std::size_t stackBytes, const std::function<void()>& work);

// The stack a compilation of a source of sourceBytes bytes runs on: a fixed base and a share per
// byte. The phases read nested expressions on explicit stacks (bench/compiler/stack_depth
// measures each phase on deep inputs): what still recurses in the depth of the source is a walk
// over a type as deep as the nesting (a list literal nested in its elements, "[[[...]]]"), at
// about 150 bytes per source byte. The share is 512 bytes, and four times that in a build
// without the optimiser or with the address sanitizer, whose frames are larger.
std::size_t stackBytesForSource(std::size_t sourceBytes);

// The stack of a compilation that includes -O's native stage, whose passes recurse over the
// syntax tree: about 1,000 bytes per level of nesting, 620 per source byte for nested brackets;
// the share is 2 KiB (four times that as above).
std::size_t stackBytesForOptimiser(std::size_t sourceBytes);

} // namespace zelk
