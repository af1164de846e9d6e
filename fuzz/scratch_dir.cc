/*
 * Owns one uniquely named host folder and does the file work inside it. Names are joined to path_
 * by at, and failures abort with the path concerned, except during the final removal.
 */
#include "scratch_dir.h"

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "fuzz_check.h"

namespace marlvex::fuzz {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail(const char* what, const std::string& path) {
  property_failed(__FILE__, __LINE__, std::string("cannot ") + what + " " + path);
}

}  // namespace

ScratchDir::ScratchDir() {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern =
      std::string(tmp != nullptr && *tmp != 0 ? tmp : "/tmp") + "/marlvex-fuzz-XXXXXX";
  // mkdtemp fills in the X's within pattern itself, so path_ is set only afterwards.
  if (::mkdtemp(pattern.data()) == nullptr) fail("make", pattern);
  path_ = pattern;
}

ScratchDir::~ScratchDir() {
  std::error_code ec;
  // Errors are dropped here so that the destructor does not throw.
  fs::remove_all(path_, ec);
}

std::string ScratchDir::at(std::string_view name) const { return path_ + "/" + std::string(name); }

void ScratchDir::clear() {
  std::error_code ec;
  for (const fs::directory_entry& e : fs::directory_iterator(path_, ec)) {
    fs::remove_all(e.path(), ec);
    if (ec) fail("remove", e.path().string());
  }
  // If the folder cannot be opened, the loop is not entered and the error surfaces here.
  if (ec) fail("list", path_);
}

void ScratchDir::make_dir(std::string_view name) {
  std::error_code ec;
  fs::create_directories(at(name), ec);
  if (ec) fail("make", at(name));
}

void ScratchDir::write_file(std::string_view name, std::span<const std::uint8_t> bytes) {
  std::ofstream out(at(name), std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  // A failed open is caught here too, as when the parent folder was not made first.
  if (!out) fail("write", at(name));
}

void ScratchDir::write_file(std::string_view name, std::string_view text) {
  write_file(name, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

}  // namespace marlvex::fuzz
