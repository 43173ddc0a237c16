// A fresh private directory, removed with everything in it when the owner goes out of scope.
#pragma once

#include <string>

namespace zelk::tool {

class TempDir {
public:
  // Made under parent, or under $TMPDIR (or /tmp) when parent is empty; failure is fatal.
  explicit TempDir(const std::string& prefix, const std::string& parent = "");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // Keeps the directory (it was renamed into place, for instance).
  void release() { path_.clear(); }

private:
  std::string path_;
};

} // namespace zelk::tool
