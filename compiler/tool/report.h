// The tool's own messages: "zelk: " and the text on standard error.
#pragma once

#include <string>

namespace zelk::tool {

// "Error: " + message on standard error, exit status 1.
[[noreturn]] void fatal(const std::string& message);

// "Error: " + message on standard error; the caller goes on (to clean up) and fails later.
void reportError(const std::string& message);

// "zelk: " + message on standard error.
void note(const std::string& message);

} // namespace zelk::tool
