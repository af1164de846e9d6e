// Test support: a scratch folder on another file system than a given one,
// for moves that must become copies (/dev/shm is memory).
#pragma once

#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace marlvex::testing {

// A scratch folder under /dev/shm when that is another file system than the
// one of `near`; path() is empty otherwise, and the test skips that case.
class OtherFileSystem {
 public:
  explicit OtherFileSystem(const std::string& near) {
    struct stat a, b;
    if (::stat("/dev/shm", &a) != 0 || ::stat(near.c_str(), &b) != 0 || a.st_dev == b.st_dev)
      return;
    char tmpl[] = "/dev/shm/marlvex-work-XXXXXX";
    if (::mkdtemp(tmpl) != nullptr) path_ = tmpl;
  }
  ~OtherFileSystem() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  OtherFileSystem(const OtherFileSystem&) = delete;
  OtherFileSystem& operator=(const OtherFileSystem&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace marlvex::testing
