#include "host/path.h"

#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <vector>

namespace marlvex::host {

bool is_dos_path(std::string_view path) {
  return path.size() >= 2 && path[1] == ':' && std::isalpha(static_cast<unsigned char>(path[0]));
}

bool is_posix_form(std::string_view path) {
  return !is_dos_path(path) && path.find('\\') == std::string_view::npos &&
         path.find('/') != std::string_view::npos;
}

char separator_of(std::string_view path) { return is_posix_form(path) ? '/' : '\\'; }

std::string join_path(std::string_view folder, std::string_view name) {
  const char separator = separator_of(folder);
  std::string path(folder);
  if (path.empty() || path.back() != separator) path.push_back(separator);
  path += name;
  return path;
}

std::optional<std::string> to_host_path(std::string_view path) {
  std::string out;
  if (is_dos_path(path)) {
    std::string var = "MARLVEX_DRIVE_";
    var.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(path[0]))));
    const char* root = std::getenv(var.c_str());
    if (root == nullptr || *root == '\0') return std::nullopt;
    out = root;
    out.push_back('/');
    path.remove_prefix(2);
  }
  for (char c : path) out.push_back(c == '\\' ? '/' : c);
  std::string collapsed;
  collapsed.reserve(out.size());
  for (char c : out) {
    if (c == '/' && !collapsed.empty() && collapsed.back() == '/') continue;
    collapsed.push_back(c);
  }
  return collapsed;
}

namespace {

bool exists(const std::string& p) {
  struct stat st;
  return ::lstat(p.c_str(), &st) == 0;
}

// The first entry of the folder whose name equals the component without
// regard to case, or the component itself when there is none.
std::string find_case_variant(const std::string& folder, const std::string& component) {
  DIR* d = ::opendir(folder.empty() ? "." : folder.c_str());
  if (d == nullptr) return component;
  std::string found = component;
  std::vector<std::string> matches;
  while (dirent* e = ::readdir(d)) {
    if (::strcasecmp(e->d_name, component.c_str()) == 0) matches.emplace_back(e->d_name);
  }
  ::closedir(d);
  if (!matches.empty()) {
    // Several variants: take the smallest name so the choice does not depend
    // on the order of the folder.
    found = matches.front();
    for (const auto& m : matches)
      if (m < found) found = m;
  }
  return found;
}

}  // namespace

std::optional<std::string> resolve_path(std::string_view path) {
  auto host = to_host_path(path);
  if (!host) return std::nullopt;
  if (host->empty() || exists(*host)) return host;
  const std::string& p = *host;
  // Most often only the last name is missing (a file to be created, or one in
  // another case) and its folder is there as spelled: only that name is looked for.
  const std::size_t last = p.rfind('/');
  if (last != std::string::npos && last > 0 && last + 1 < p.size()) {
    const std::string folder = p.substr(0, last);
    const std::string name = p.substr(last + 1);
    if (name != "." && name != ".." && exists(folder))
      return folder + "/" + find_case_variant(folder, name);
  }
  // Walk the components, fixing the case of each one that is not there as spelled.
  std::string built;
  std::size_t i = 0;
  if (p[0] == '/') {
    built = "/";
    i = 1;
  }
  bool missing = false;
  while (i <= p.size()) {
    std::size_t j = p.find('/', i);
    if (j == std::string::npos) j = p.size();
    std::string comp = p.substr(i, j - i);
    if (!comp.empty()) {
      std::string folder = built;
      std::string candidate = built + comp;
      if (!missing && comp != "." && comp != ".." && !exists(candidate)) {
        std::string variant = find_case_variant(folder, comp);
        candidate = built + variant;
        if (!exists(candidate)) missing = true;
      }
      built = candidate;
    }
    if (j < p.size()) built.push_back('/');
    i = j + 1;
  }
  return built;
}

std::string in_current_folder(std::string_view name) {
  char buf[4096];
  if (::getcwd(buf, sizeof buf) == nullptr) return std::string(name);
  std::string path = buf;
  if (path.empty() || path.back() != '/') path += '/';
  return path + std::string(name);
}

}  // namespace marlvex::host
