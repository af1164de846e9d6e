// The lines of MARLVEX.CFG as the configuration counts them. A line is
// everything up to the next line feed; after it all white space (line ends,
// empty lines, blanks, tabs, CR, VT, FF) is skipped. So empty and
// white-space-only lines are never lines, every line but the first loses its
// leading white space, and a text that starts with a line feed has no lines
// at all. AreaFix uses the same reader to find a NODE line again.
#pragma once

#include <cstddef>
#include <string_view>

namespace marlvex::config {

class LineReader {
 public:
  // `text` is the decoded file text (CR LF already turned into LF, ended at a
  // 0x1A byte); it must outlive the reader.
  explicit LineReader(std::string_view text) : text_(text) {}

  // The next line (a view into the text, without its line feed), or false at
  // the end. A line has no length limit here; the caller checks it.
  bool next(std::string_view& line);

  // Position in the text where the next line starts (the text's size at the end).
  std::size_t position() const { return pos_; }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

}  // namespace marlvex::config
