// Fingerprints and the cache directory.
#include "compiler/tool/cache.h"

#include "compiler/tool/report.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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
    makeDirectories(root);
    // A shared directory: use it only if it is ours and nobody else can write into it.
    struct stat info;
    if (lstat(root.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != getuid() ||
        (info.st_mode & 022) != 0)
      fatal("cannot use the cache directory \"" + root + "\": it is not a private directory");
    return root;
  }
  makeDirectories(root);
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

bool entryIsSound(const std::string& directory) {
  const std::string program = directory + "/prog";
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
