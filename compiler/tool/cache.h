// The build cache of `zelk run`: one directory per program, named by a fingerprint of the
// source's content and of the toolchain (the zelk executable, which contains the compiler, the runtime library and
// headers, the C compiler and the flags). Entries are built in a private directory beside them
// and renamed into place, so a concurrent run sees a complete entry or none. Each entry holds
// its executable "prog" and a stamp "stamp" written when it was stored: the executable's size and
// content hash, and its inode and status-change time. A run trusts an entry after one stat when
// these still match; otherwise it hashes the executable, and a damaged or foreign entry (a
// truncated, emptied or rewritten program, a missing stamp) is removed and built again.
#pragma once

#include "compiler/tool/toolchain.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zelk::tool {

// A 128-bit FNV-1a hash over everything added, as 32 hex digits.
class Fingerprint {
public:
  void add(std::string_view data);
  // A file's identity without reading it: its path, size and modification time (or "missing").
  void addFileStamp(const std::string& path);
  // The content of a file, read in blocks; false if it cannot be read.
  bool addFileContent(const std::string& path);
  std::string hex() const;

private:
  std::uint64_t low_ = 0xcbf29ce484222325ull, high_ = 0x84222325cbf29ce4ull;
};

// $XDG_CACHE_HOME/zelk, else $HOME/.cache/zelk, else /tmp/zelk-cache-<uid>; created if needed
// (a failure is fatal).
std::string cacheRoot();

// The fingerprint of a source text built with the user's further files (their names and
// contents) and these tools.
std::string cacheKey(const std::string& source, const std::vector<std::string>& extras,
                     const Toolchain& tools);

// Writes the stamp of the executable directory/prog into directory (before it is renamed into
// place); a failure is fatal.
void sealEntry(const std::string& directory);

// Whether directory/prog is the executable its stamp describes. The cheap check (the stamp and
// one stat) decides unless the executable's status changed since, or changed in the same clock
// tick as the stamp was written; then its content hash decides, and a sound entry's stamp is
// renewed so that the next run is cheap again.
bool entryIsSound(const std::string& directory);

} // namespace zelk::tool
