#include "host/dir.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>

#include "host/clock.h"
#include "host/path.h"

namespace marlvex::host {

namespace {

// Matches one part (name or extension) of a DOS 8.3 pattern: '?' matches one
// character or the end, '*' matches the rest.
bool match_part(std::string_view s, std::string_view p) {
  std::size_t i = 0;
  for (std::size_t k = 0; k < p.size(); ++k) {
    char pc = p[k];
    if (pc == '*') return true;
    if (pc == '?') {
      if (i < s.size()) ++i;
      continue;
    }
    if (i >= s.size()) return false;
    if (std::toupper(static_cast<unsigned char>(s[i])) !=
        std::toupper(static_cast<unsigned char>(pc)))
      return false;
    ++i;
  }
  return i == s.size();
}

void split_ext(std::string_view s, std::string_view& base, std::string_view& ext) {
  std::size_t dot = s.rfind('.');
  if (dot == std::string_view::npos) {
    base = s;
    ext = {};
  } else {
    base = s.substr(0, dot);
    ext = s.substr(dot + 1);
  }
}

}  // namespace

bool dos_wildcard_match(std::string_view name, std::string_view pattern) {
  if (pattern == "*" || pattern == "*.*") return true;
  std::string_view nb, ne, pb, pe;
  split_ext(name, nb, ne);
  split_ext(pattern, pb, pe);
  // A name with more than one dot cannot be a DOS name; its base holds the
  // earlier dots and is matched as it stands.
  return match_part(nb, pb) && match_part(ne, pe);
}

std::vector<DirEntry> find_files(std::string_view dir, std::string_view pattern) {
  std::vector<DirEntry> out;
  auto host = resolve_path(dir.empty() ? std::string_view(".") : dir);
  if (!host) return out;
  std::string folder = host->empty() ? "." : *host;
  DIR* d = ::opendir(folder.c_str());
  if (d == nullptr) return out;
  while (dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    // A backslash is a folder separator in every configured path: a name
    // that holds one (a file received as "..\\x") could never be reached
    // through its folder, and joined to it would lead out of it.
    if (name.find('\\') != std::string::npos) continue;
    if (!dos_wildcard_match(name, pattern)) continue;
    std::string full = folder;
    if (full.back() != '/') full.push_back('/');
    full += name;
    struct stat st;
    if (::lstat(full.c_str(), &st) != 0) continue;
    const bool link = S_ISLNK(st.st_mode);
    if (link && ::stat(full.c_str(), &st) != 0) continue;
    if (!S_ISREG(st.st_mode)) continue;
    DirEntry entry;
    entry.name = name;
    entry.symlink = link;
    entry.size = static_cast<std::uint64_t>(st.st_size);
    entry.dos_date = dos_date(st.st_mtime);
    entry.dos_time = dos_time(st.st_mtime);
    out.push_back(std::move(entry));
  }
  ::closedir(d);
  std::sort(out.begin(), out.end(),
            [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  return out;
}

bool change_dir(const std::string& path) { return ::chdir(path.c_str()) == 0; }

}  // namespace marlvex::host
