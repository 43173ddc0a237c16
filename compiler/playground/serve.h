// zelk playground: serves the playground's page and programs from a port on this machine's
// loopback address, for a browser on the same machine.
#pragma once

#include <string>
#include <vector>

namespace zelk::playground {

// Where a request path leads inside the served directory: the file's path, or empty for a path
// that leaves it or names no plain file name ("/" is index.html).
std::string servedPath(const std::string& root, const std::string& requestPath);

// The Content-Type of a served file, by its extension.
std::string contentType(const std::string& path);

// zelk playground [--port N] [--dir DIR]; returns the exit status.
int playgroundMain(const std::vector<std::string>& args);

extern const char* const playgroundUsage;

} // namespace zelk::playground
