// The build cache of `zelk run`: one directory per program, named by a fingerprint of the
// source's content and of the toolchain (the zelk executable, which contains the compiler, the runtime library and
// headers, the C compiler and the flags). Entries are built in a private directory beside them
// and renamed into place, so a concurrent run sees a complete entry or none. Each entry holds
// its executable "prog" and a stamp "stamp" written when it was stored: the executable's size and
// content hash, and its inode and status-change time. A run trusts an entry after one stat when
// these still match; otherwise it hashes the executable, and a damaged or foreign entry (a
// truncated, emptied or rewritten program, a missing stamp) is removed and built again.
// The cache, its entries and their files must be the user's own and writable by nobody else;
// a run refuses a cache directory that is not, and builds such an entry again. It keeps itself
// under a bound ($ZELK_CACHE_MAX, 1 GiB by default): storing an entry removes the least recently
// used ones past it (an entry's modification time is the time of its last run).
// Entries are removed only under the cache's lock, and a run holds the entry it runs (a shared
// lock of its directory, from before its check to its end): the bound and `zelk cache clean`
// pass over an entry in use, and only a damaged one goes while a run holds it.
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

// Whether the entry's directory, its program or its stamp is a symbolic link, another user's, or
// writable by its group or others.
bool entryIsForeign(const std::string& directory);

// A run's hold on the entry it runs, while it lives: a shared flock of the entry's directory,
// which the cache's removals of unused entries cannot take exclusively.
class EntryUse {
public:
  EntryUse() = default;
  ~EntryUse() { release(); }
  EntryUse(const EntryUse&) = delete;
  EntryUse& operator=(const EntryUse&) = delete;

  // Holds the directory that entry names now; false if there is none. A directory removed or
  // replaced while the lock was awaited is let go and the name looked up again.
  bool take(const std::string& entry);
  void release();
  bool held() const { return fd_ >= 0; }

private:
  int fd_ = -1;
};

// Holds the cache's lock (a flock of the cache directory) while it lives: checking and removing an
// entry, storing one and trimming the cache happen under it.
class CacheLock {
public:
  explicit CacheLock(const std::string& root);
  ~CacheLock();
  CacheLock(const CacheLock&) = delete;
  CacheLock& operator=(const CacheLock&) = delete;

private:
  int fd_ = -1;
};

// The prefix of a build's directory in the cache, "tmp-<pid>", by which a later run tells that
// its process is gone.
std::string buildDirectoryPrefix();

// Removes the build directories whose processes are gone.
void removeStaleBuilds(const std::string& root);

// Before a build of entry: under the lock, removes it unless it is sound by now (a concurrent
// run stored it). An entry that is not the user's own is removed with a message, and one that
// cannot be removed is fatal.
void clearForBuild(const std::string& root, const std::string& entry);

// Renames the sealed build directory work into place as entry under the lock and trims the cache
// to its bound, passing over the entries in use; false if a concurrent run stored the entry first
// (work stays, and goes with its owner). Either way use holds the entry before the lock is let
// go, so that no other run's trim takes it before it runs. Any other failure is fatal.
bool storeEntry(const std::string& root, const std::string& work, const std::string& entry,
                EntryUse& use);

// Marks the entry used now, for the bound's order.
void markUsed(const std::string& entry);

// Writes work/origin: the program's path and how it was built, which zelk cache shows.
void recordOrigin(const std::string& work, const std::string& label);

// A size: digits with an optional K, M, G or T (KiB, MB, ...: powers of 1024); -1 if it is none.
long long parseSize(const std::string& text);

// The bound of the cache: $ZELK_CACHE_MAX, else 1 GiB; a setting that is no size is fatal.
long long cacheBound();

// zelk cache [clean]: the cache's place, size, bound and entries, or their removal.
int cacheCommand(const std::vector<std::string>& args);

} // namespace zelk::tool
