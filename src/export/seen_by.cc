#include "export/seen_by.h"

#include <algorithm>

#include "util/format.h"

namespace marlvex::export_ {
namespace {

constexpr std::size_t kSeenByLineWidth = 62;

}  // namespace

std::string build_seen_by_text(std::vector<SeenByEntry> entries) {
  std::stable_sort(entries.begin(), entries.end(), [](const SeenByEntry& a, const SeenByEntry& b) {
    return a.net != b.net ? a.net < b.net : a.node < b.node;
  });
  std::string text;
  std::size_t line_start = 0;  // the first line is measured from the start of the text
  bool have_net = false;
  std::int16_t net = 0;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const SeenByEntry& e = entries[i];
    if (i > 0) text.push_back(' ');
    if (have_net && e.net == net) {
      text += util::format("%d", e.node);
    } else {
      text += util::format("%d/%d", e.net, e.node);
      net = e.net;
      have_net = true;
    }
    if (text.size() - line_start > kSeenByLineWidth && i + 1 < entries.size()) {
      text += "\r\n";
      line_start = text.size();  // the new line starts at its "SEEN-BY:"
      text += "SEEN-BY:";
      have_net = false;
    }
  }
  return text;
}

}  // namespace marlvex::export_
