// The build cache of `zelk run`: one directory per program, named by a fingerprint of the
// source's content and of the toolchain (the zelk executable, which contains the compiler, the runtime library and
// headers, the C compiler and the flags). Entries are built in a private directory beside them
// and renamed into place, so a concurrent run sees a complete entry or none.
#pragma once

#include "compiler/tool/toolchain.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace zelk::tool {

// A 128-bit FNV-1a hash over everything added, as 32 hex digits.
class Fingerprint {
public:
  void add(std::string_view data);
  // A file's identity without reading it: its path, size and modification time (or "missing").
  void addFileStamp(const std::string& path);
  std::string hex() const;

private:
  std::uint64_t low_ = 0xcbf29ce484222325ull, high_ = 0x84222325cbf29ce4ull;
};

// $XDG_CACHE_HOME/zelk, else $HOME/.cache/zelk, else /tmp/zelk-cache-<uid>; created if needed
// (a failure is fatal).
std::string cacheRoot();

// The fingerprint of a source text built with these tools.
std::string cacheKey(const std::string& source, const Toolchain& tools);

} // namespace zelk::tool
