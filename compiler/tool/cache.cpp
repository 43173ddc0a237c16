// Fingerprints and the cache directory.
#include "compiler/tool/cache.h"

#include "compiler/tool/report.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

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

} // namespace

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

std::string cacheKey(const std::string& source, const Toolchain& tools) {
  Fingerprint key;
  key.add("zelk run cache 1");
  key.add(source);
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
