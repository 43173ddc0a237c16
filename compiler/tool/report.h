// The tool's own messages: "zelk: " and the text on standard error.
#pragma once

#include <string>
#include <vector>

namespace zelk::tool {

// "Error: " + message on standard error, exit status 1.
[[noreturn]] void fatal(const std::string& message);

// "Error: " + message on standard error; the caller goes on (to clean up) and fails later.
void reportError(const std::string& message);

// "zelk: " + message on standard error.
void note(const std::string& message);

// A note for each of zelk's own options (of the command's, in options) among the words after
// the program, which reach the program as its arguments: how to give them to zelk instead.
// Those in valued take the next word as their value.
void noteOptionsAfterProgram(const std::string& command, const std::string& program,
                             const std::vector<std::string>& arguments,
                             const std::vector<std::string>& options,
                             const std::vector<std::string>& valued = {});

// ": did you mean prog.zelk?" when word, given where a program belongs, names one but for its
// extension; else empty.
std::string meantProgram(const std::string& word);

} // namespace zelk::tool
