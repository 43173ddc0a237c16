// The compiler's messages and files go through the runtime's host services, so that they behave
// exactly as a compiled program's do: "Trace: " lines and "Error: " aborts on standard error.
#pragma once

#include <string>
#include <string_view>

namespace zelk {

// Ends the compilation: "Error: " + message and a newline on standard error, exit status 1.
[[noreturn]] void fail(std::string_view message);

// "Trace: " + message and a newline on standard error.
void trace(std::string_view message);

// The host's file services on std::string; a file that cannot be opened, read or written ends
// the compilation with a message that names it.
std::string readFile(const std::string& path);
void writeFile(const std::string& path, std::string_view text);
void appendFile(const std::string& path, std::string_view text);

} // namespace zelk
