// Fingerprints and the cache directory.
#include "compiler/tool/cache.h"

#include "compiler/tool/report.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

namespace zelk::tool {
namespace {

// Creates every missing directory of path (mode 0700) and fails with a message if it cannot.
void makeDirectories(const std::string& path) {
  for (std::size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
    std::string prefix = path.substr(0, slash);
    if (mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST)
      fatal("cannot create the cache directory \"" + prefix + "\": " + std::strerror(errno));
    if (slash == std::string::npos) break;
  }
  struct stat info;
  if (stat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
    fatal("cannot use the cache directory \"" + path + "\": not a directory");
}

// Whether path is a directory of the user's own that nobody else can write into: not a symbolic
// link, owned by the user, not writable by its group or by others.
bool isPrivateDirectory(const std::string& path) {
  struct stat info;
  return lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == getuid() &&
         (info.st_mode & 022) == 0;
}

// Whether path is a regular file of the user's own that nobody else can write (not a link).
bool isPrivateFile(const std::string& path) {
  struct stat info;
  return lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == getuid() &&
         (info.st_mode & 022) == 0;
}

// Whether path exists as something another user made or may change: a symbolic link, a file of
// another owner, one that its group or others may write.
bool isForeign(const std::string& path) {
  struct stat info;
  return lstat(path.c_str(), &info) == 0 &&
         (S_ISLNK(info.st_mode) || info.st_uid != getuid() || (info.st_mode & 022) != 0);
}

const char* const stampHeader = "zelk cache stamp 1";

// What a stamp records of the executable.
struct Stamp {
  std::string hash;
  long long size = -1, inode = -1, changedSeconds = -1, changedNanoseconds = -1;
};

std::string stampText(const Stamp& stamp) {
  return std::string(stampHeader) + "\n" + std::to_string(stamp.size) + " " + stamp.hash + " " +
         std::to_string(stamp.inode) + " " + std::to_string(stamp.changedSeconds) + " " +
         std::to_string(stamp.changedNanoseconds) + "\n";
}

bool parseStamp(const std::string& text, Stamp& stamp) {
  std::istringstream in(text);
  std::string header;
  if (!std::getline(in, header) || header != stampHeader) return false;
  in >> stamp.size >> stamp.hash >> stamp.inode >> stamp.changedSeconds >>
      stamp.changedNanoseconds;
  return !in.fail() && stamp.hash.size() == 32;
}

// A small file, read with one open; false if it is missing or larger than a stamp can be.
bool readSmallFile(const std::string& path, std::string& text, struct stat& info) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buffer[512];
  ssize_t got = read(fd, buffer, sizeof buffer);
  bool ok = got > 0 && static_cast<std::size_t>(got) < sizeof buffer && fstat(fd, &info) == 0;
  close(fd);
  if (ok) text.assign(buffer, static_cast<std::size_t>(got));
  return ok;
}

// The stamp of an executable as it is now (its hash read from it); false if it cannot be read.
bool describe(const std::string& program, Stamp& stamp) {
  struct stat info;
  if (stat(program.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
  Fingerprint content;
  if (!content.addFileContent(program)) return false;
  stamp.hash = content.hex();
  stamp.size = static_cast<long long>(info.st_size);
  stamp.inode = static_cast<long long>(info.st_ino);
  stamp.changedSeconds = static_cast<long long>(info.st_ctim.tv_sec);
  stamp.changedNanoseconds = static_cast<long long>(info.st_ctim.tv_nsec);
  return true;
}

// Writes the stamp beside a temporary name and renames it over directory/stamp.
bool writeStamp(const std::string& directory, const Stamp& stamp) {
  std::string temporary = directory + "/stamp-XXXXXX";
  int fd = mkstemp(temporary.data());
  if (fd < 0) return false;
  std::string text = stampText(stamp);
  bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ok = close(fd) == 0 && ok;
  ok = ok && rename(temporary.c_str(), (directory + "/stamp").c_str()) == 0;
  if (!ok) unlink(temporary.c_str());
  return ok;
}

bool before(const timespec& a, const timespec& b) {
  return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

// The headers that a C file includes with quotes, found beside the file that names them, and
// theirs in turn: a changed header of the user's builds the program again.
void addQuotedIncludes(Fingerprint& key, const std::string& path, std::set<std::string>& seen) {
  if (path.size() < 2 || (path.compare(path.size() - 2, 2, ".c") != 0 &&
                          path.compare(path.size() - 2, 2, ".h") != 0))
    return;
  std::ifstream in(path, std::ios::binary);
  std::string line;
  const std::size_t slash = path.rfind('/');
  const std::string directory = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  while (std::getline(in, line)) {
    std::size_t at = line.find_first_not_of(" \t");
    if (at == std::string::npos || line[at] != '#') continue;
    at = line.find_first_not_of(" \t", at + 1);
    if (at == std::string::npos || line.compare(at, 7, "include") != 0) continue;
    std::size_t open = line.find('"', at + 7), close = line.find('"', open + 1);
    if (open == std::string::npos || close == std::string::npos) continue;
    std::string header = directory + line.substr(open + 1, close - open - 1);
    if (!seen.insert(header).second) continue;
    key.add(header);
    if (key.addFileContent(header)) addQuotedIncludes(key, header, seen);
  }
}

} // namespace

bool Fingerprint::addFileContent(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  std::string content;
  char buffer[65536];
  ssize_t got;
  while ((got = read(fd, buffer, sizeof buffer)) > 0) content.append(buffer, static_cast<std::size_t>(got));
  close(fd);
  if (got < 0) return false;
  add(content);
  return true;
}

void Fingerprint::add(std::string_view data) {
  // Two FNV-1a streams with different starting values; the length ends each piece so that
  // ("ab", "c") and ("a", "bc") differ.
  for (unsigned char c : data) {
    low_ = (low_ ^ c) * 0x100000001b3ull;
    high_ = (high_ ^ c) * 0x100000001b3ull;
    high_ ^= high_ >> 29;
  }
  std::string length = std::to_string(data.size());
  for (unsigned char c : length) {
    low_ = (low_ ^ c) * 0x100000001b3ull;
    high_ = (high_ ^ (c + 1u)) * 0x100000001b3ull;
  }
  low_ = (low_ ^ 0xff) * 0x100000001b3ull;
  high_ = (high_ ^ 0xfe) * 0x100000001b3ull;
}

void Fingerprint::addFileStamp(const std::string& path) {
  add(path);
  struct stat info;
  if (stat(path.c_str(), &info) != 0) {
    add("missing");
    return;
  }
  add(std::to_string(info.st_size) + ":" + std::to_string(info.st_mtim.tv_sec) + "." +
      std::to_string(info.st_mtim.tv_nsec) + ":" + std::to_string(info.st_ino));
}

std::string Fingerprint::hex() const {
  static const char digits[] = "0123456789abcdef";
  std::string text;
  for (std::uint64_t part : {high_, low_})
    for (int shift = 60; shift >= 0; shift -= 4) text += digits[(part >> shift) & 0xf];
  return text;
}

std::string cacheRoot() {
  std::string root;
  const char* xdg = std::getenv("XDG_CACHE_HOME");
  const char* home = std::getenv("HOME");
  if (xdg && xdg[0] == '/') {
    root = std::string(xdg) + "/zelk";
  } else if (home && home[0] == '/') {
    root = std::string(home) + "/.cache/zelk";
  } else {
    root = "/tmp/zelk-cache-" + std::to_string(getuid());
  }
  makeDirectories(root);
  // Whoever can write into the cache can replace what it runs: use it only if it is ours and
  // nobody else can write into it.
  if (!isPrivateDirectory(root))
    fatal("cannot use the cache directory \"" + root +
          "\": it is not a private directory (it must be a directory of the user's own, not a "
          "symbolic link, that its group and others cannot write into)");
  return root;
}

std::string cacheKey(const std::string& source, const std::vector<std::string>& extras,
                     const Toolchain& tools) {
  Fingerprint key;
  key.add("zelk run cache 1");
  key.add(source);
  for (const std::string& extra : extras) {
    key.add(extra);
    if (!key.addFileContent(extra))
      fatal("cannot read file \"" + extra + "\": " + std::strerror(errno));
    std::set<std::string> seen;
    addQuotedIncludes(key, extra, seen);
  }
  key.addFileStamp(tools.self);
  key.addFileStamp(tools.library);
  for (const char* header : {"constants.h", "gm.h", "ccall.h"})
    key.addFileStamp(tools.includeDir + "/" + header);
  for (const std::string& word : tools.cc) key.add(word);
  key.addFileStamp(resolveCommand(tools.cc[0]));
  for (const std::string& flag : tools.flags) key.add(flag);
  return key.hex();
}

} // namespace zelk::tool

namespace zelk::tool {

void sealEntry(const std::string& directory) {
  Stamp stamp;
  if (!describe(directory + "/prog", stamp))
    fatal("cannot read the built program \"" + directory + "/prog\": " + std::strerror(errno));
  if (!writeStamp(directory, stamp))
    fatal("cannot write the stamp of the build in \"" + directory + "\": " + std::strerror(errno));
}

bool entryIsForeign(const std::string& directory) {
  return isForeign(directory) || isForeign(directory + "/prog") ||
         isForeign(directory + "/stamp");
}

bool entryIsSound(const std::string& directory) {
  const std::string program = directory + "/prog";
  if (entryIsForeign(directory) || !isPrivateDirectory(directory) ||
      !isPrivateFile(directory + "/stamp"))
    return false;
  std::string text;
  struct stat stampInfo, info;
  Stamp recorded;
  if (!readSmallFile(directory + "/stamp", text, stampInfo) || !parseStamp(text, recorded))
    return false;
  if (stat(program.c_str(), &info) != 0 || !S_ISREG(info.st_mode) ||
      static_cast<long long>(info.st_size) != recorded.size || access(program.c_str(), X_OK) != 0)
    return false;
  // The status-change time moves with every write, truncation, chmod or rename onto the name
  // and cannot be set back; one in the stamp's own tick may hide a later change in that tick.
  if (static_cast<long long>(info.st_ino) == recorded.inode &&
      static_cast<long long>(info.st_ctim.tv_sec) == recorded.changedSeconds &&
      static_cast<long long>(info.st_ctim.tv_nsec) == recorded.changedNanoseconds &&
      before(info.st_ctim, stampInfo.st_mtim))
    return true;
  Stamp now;
  if (!describe(program, now) || now.hash != recorded.hash || now.size != recorded.size)
    return false;
  writeStamp(directory, now); // a read-only cache stays usable, only slower
  return true;
}

} // namespace zelk::tool

// The entries' life: building beside them, storing, use, the bound, and `zelk cache`.
namespace zelk::tool {
namespace {

namespace fs = std::filesystem;

bool isEntryName(const std::string& name) {
  return name.size() >= 32 &&
         std::all_of(name.begin(), name.begin() + 32, [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

// The names in a directory (without "." and ".."); empty if it cannot be read.
std::vector<std::string> namesIn(const std::string& directory) {
  std::vector<std::string> names;
  DIR* dir = opendir(directory.c_str());
  if (!dir) return names;
  while (dirent* e = readdir(dir)) {
    std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(dir);
  return names;
}

// The disk space of an entry's files.
long long entryBytes(const std::string& directory) {
  long long bytes = 0;
  for (const std::string& name : namesIn(directory)) {
    struct stat info;
    if (lstat((directory + "/" + name).c_str(), &info) == 0)
      bytes += static_cast<long long>(info.st_blocks) * 512;
  }
  return bytes;
}

// A temporary directory of a build is "tmp-<pid>-XXXXXX": stale once its process is gone (a
// build killed, or one that ended on a failure), or when untouched for a day (a name an
// earlier zelk gave, or a process id used again).
bool isStaleTemporary(const std::string& root, const std::string& name) {
  if (name.compare(0, 4, "tmp-") != 0) return false;
  struct stat info;
  if (lstat((root + "/" + name).c_str(), &info) != 0) return false;
  if (std::time(nullptr) - info.st_mtim.tv_sec > 24 * 60 * 60) return true;
  char* end = nullptr;
  const long pid = std::strtol(name.c_str() + 4, &end, 10);
  if (end == name.c_str() + 4 || *end != '-' || pid <= 0) return false;
  return pid != getpid() && kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

// Removes a directory of the cache: renamed aside first, so that no run sees it half removed.
// Under the cache's lock.
void removeEntry(const std::string& root, const std::string& directory) {
  const std::string aside = root + "/tmp-" + std::to_string(getpid()) + "-gone-" +
                            directory.substr(directory.rfind('/') + 1);
  std::error_code ignored;
  if (rename(directory.c_str(), aside.c_str()) == 0)
    fs::remove_all(aside, ignored);
  else
    fs::remove_all(directory, ignored);
}

// Removes an entry that no run holds, under the cache's lock; false if one does. The exclusive
// lock is kept until the directory is gone: a run that opened it meanwhile finds its name gone
// once it has its lock, and lets it go.
bool removeUnusedEntry(const std::string& root, const std::string& directory) {
  const int fd = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) != 0) {
    close(fd);
    return false;
  }
  removeEntry(root, directory);
  if (fd >= 0) close(fd);
  return true;
}

std::string showBytes(long long bytes) {
  const char* units[] = {"bytes", "KiB", "MiB", "GiB", "TiB"};
  double value = static_cast<double>(bytes);
  int unit = 0;
  while (value >= 1024 && unit < 4) {
    value /= 1024;
    ++unit;
  }
  char text[32];
  if (unit == 0)
    std::snprintf(text, sizeof text, "%lld bytes", bytes);
  else
    std::snprintf(text, sizeof text, value < 10 ? "%.1f %s" : "%.0f %s", value, units[unit]);
  return text;
}

struct EntryInfo {
  std::string name;
  long long bytes = 0;
  timespec used{};
};

// The entries of the cache, the most recently used first.
std::vector<EntryInfo> listEntries(const std::string& root) {
  std::vector<EntryInfo> entries;
  for (const std::string& name : namesIn(root)) {
    if (!isEntryName(name)) continue;
    struct stat info;
    const std::string directory = root + "/" + name;
    if (lstat(directory.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) continue;
    entries.push_back({name, entryBytes(directory), info.st_mtim});
  }
  std::sort(entries.begin(), entries.end(), [](const EntryInfo& a, const EntryInfo& b) {
    return a.used.tv_sec != b.used.tv_sec ? a.used.tv_sec > b.used.tv_sec
                                          : a.used.tv_nsec > b.used.tv_nsec;
  });
  return entries;
}

constexpr long long defaultCacheBound = 1LL << 30;

} // namespace

long long parseSize(const std::string& text) {
  if (text.empty()) return -1;
  std::size_t digits = 0;
  while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
  if (digits == 0 || digits > 15) return -1;
  long long value = std::stoll(text.substr(0, digits));
  std::string unit = text.substr(digits);
  if (!unit.empty() && (unit.back() == 'B' || unit.back() == 'b')) unit.pop_back();
  if (!unit.empty() && unit.back() == 'i') unit.pop_back();
  static const std::string units = "KMGT";
  if (unit.empty()) return value;
  if (unit.size() != 1) return -1;
  const std::size_t power = units.find(static_cast<char>(std::toupper(unit[0])));
  if (power == std::string::npos) return -1;
  for (std::size_t k = 0; k <= power; ++k) value *= 1024;
  return value;
}

long long cacheBound() {
  const char* setting = std::getenv("ZELK_CACHE_MAX");
  if (!setting || !*setting) return defaultCacheBound;
  const long long bound = parseSize(setting);
  if (bound < 0)
    fatal("ZELK_CACHE_MAX is \"" + std::string(setting) +
          "\", not a size (a number of bytes, or with K, M or G: 500M, 2G)");
  return bound;
}

bool EntryUse::take(const std::string& entry) {
  release();
  for (int attempt = 0; attempt < 8; ++attempt) {
    const int fd = open(entry.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    while (flock(fd, LOCK_SH) != 0 && errno == EINTR) {
    }
    // The name must still be the directory locked: a removal may have taken it meanwhile.
    struct stat held, named;
    if (fstat(fd, &held) == 0 && lstat(entry.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
        held.st_ino == named.st_ino) {
      fd_ = fd;
      return true;
    }
    close(fd);
  }
  return false;
}

void EntryUse::release() {
  if (fd_ >= 0) close(fd_); // the lock goes with the descriptor
  fd_ = -1;
}

CacheLock::CacheLock(const std::string& root) {
  // The lock is a flock of the cache directory itself: nothing is added to the cache for it.
  fd_ = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
  if (fd_ < 0)
    fatal("cannot open the cache directory \"" + root + "\": " + std::strerror(errno));
  while (flock(fd_, LOCK_EX) != 0)
    if (errno != EINTR)
      fatal("cannot lock the cache directory \"" + root + "\": " + std::strerror(errno));
}

CacheLock::~CacheLock() {
  if (fd_ >= 0) close(fd_); // the lock goes with the descriptor
}

std::string buildDirectoryPrefix() { return "tmp-" + std::to_string(getpid()); }

void removeStaleBuilds(const std::string& root) {
  for (const std::string& name : namesIn(root))
    if (isStaleTemporary(root, name)) {
      std::error_code ignored;
      fs::remove_all(root + "/" + name, ignored);
    }
}

void clearForBuild(const std::string& root, const std::string& entry) {
  CacheLock lock(root);
  struct stat info;
  if (lstat(entry.c_str(), &info) != 0) return;
  // Under the lock no run stores an entry: one that a concurrent run has just stored is sound.
  if (entryIsSound(entry)) return;
  if (entryIsForeign(entry))
    note("the cache entry " + entry + " is not private to the user (another user owns it or may write into it): it is built again");
  removeEntry(root, entry);
  if (lstat(entry.c_str(), &info) == 0)
    fatal("cannot remove the cache entry \"" + entry + "\", which is not the user's own");
}

bool storeEntry(const std::string& root, const std::string& work, const std::string& entry,
                EntryUse& use) {
  CacheLock lock(root);
  if (rename(work.c_str(), entry.c_str()) != 0) {
    if (errno != EEXIST && errno != ENOTEMPTY)
      fatal("cannot store the build in \"" + entry + "\": " + std::strerror(errno));
    use.take(entry);
    return false; // a concurrent run stored the same build first: that one is used
  }
  use.take(entry);
  // The least recently used entries go until the cache is within its bound; the new one stays,
  // and so do those that runs hold.
  const long long bound = cacheBound();
  long long total = 0;
  const std::string stored = entry.substr(entry.rfind('/') + 1);
  for (const EntryInfo& e : listEntries(root)) {
    total += e.bytes;
    if (total > bound && e.name != stored && removeUnusedEntry(root, root + "/" + e.name))
      total -= e.bytes;
  }
  return true;
}

void markUsed(const std::string& entry) {
  utimensat(AT_FDCWD, entry.c_str(), nullptr, AT_SYMLINK_NOFOLLOW); // read-only: no matter
}

void recordOrigin(const std::string& work, const std::string& label) {
  std::ofstream out(work + "/origin", std::ios::binary);
  out << label << "\n";
}

const char* const cacheUsage =
    "usage: zelk cache [clean]\n"
    "Shows the build cache of zelk run: where it is, its size and bound, and its entries (the\n"
    "most recently used first, with the program each was built from); `zelk cache clean`\n"
    "removes every entry.\n"
    "The cache is $XDG_CACHE_HOME/zelk (or ~/.cache/zelk). It keeps itself under a bound: when\n"
    "a build would take it past it, the least recently used entries go. The bound is\n"
    "$ZELK_CACHE_MAX, a number of bytes or one with K, M or G (500M, 2G); 1G by default.\n";

int cacheCommand(const std::vector<std::string>& args) {
  if (args.size() == 1 && (args[0] == "-h" || args[0] == "--help")) {
    std::fputs(cacheUsage, stdout);
    return 0;
  }
  const bool clean = args.size() == 1 && args[0] == "clean";
  if (!args.empty() && !clean) {
    std::fprintf(stderr, "Error: zelk cache takes no argument but clean, not %s\n%s",
                 args[0].c_str(), cacheUsage);
    return 1;
  }
  const long long bound = cacheBound();
  const std::string root = cacheRoot();
  CacheLock lock(root);
  removeStaleBuilds(root);
  const std::vector<EntryInfo> entries = listEntries(root);
  long long total = 0;
  for (const EntryInfo& e : entries) total += e.bytes;
  if (clean) {
    std::size_t removed = 0, inUse = 0;
    long long removedBytes = 0;
    for (const EntryInfo& e : entries) {
      if (removeUnusedEntry(root, root + "/" + e.name)) {
        ++removed;
        removedBytes += e.bytes;
      } else {
        ++inUse;
      }
    }
    std::printf("removed %zu %s (%s) from %s", removed, removed == 1 ? "entry" : "entries",
                showBytes(removedBytes).c_str(), root.c_str());
    if (inUse > 0)
      std::printf("; %zu %s in use by a run that is under way", inUse,
                  inUse == 1 ? "entry stays, which is" : "entries stay, which are");
    std::printf("\n");
    return 0;
  }
  std::printf("%s: %zu %s, %s (bound %s)\n", root.c_str(), entries.size(),
              entries.size() == 1 ? "entry" : "entries", showBytes(total).c_str(),
              showBytes(bound).c_str());
  for (const EntryInfo& e : entries) {
    char when[32];
    const std::time_t seconds = e.used.tv_sec;
    std::tm local{};
    localtime_r(&seconds, &local);
    std::strftime(when, sizeof when, "%Y-%m-%d %H:%M", &local);
    std::string origin;
    std::ifstream in(root + "/" + e.name + "/origin", std::ios::binary);
    if (!std::getline(in, origin)) origin = "(an earlier zelk's build)";
    std::printf("  %10s  %s  %s  %s\n", showBytes(e.bytes).c_str(), when,
                e.name.substr(0, 12).c_str(), origin.c_str());
  }
  return 0;
}

} // namespace zelk::tool
