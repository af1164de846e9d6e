#include "config/line_reader.h"

namespace marlvex::config {

namespace {

// White space as the C library's isspace() knows it in the "C" locale.
bool is_white(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

}  // namespace

bool LineReader::next(std::string_view& line) {
  // An empty line can only be met at the very start: every later read starts
  // after skipped white space. It ends the reading, as the start of the text.
  if (pos_ >= text_.size() || text_[pos_] == '\n') {
    pos_ = text_.size();
    return false;
  }
  std::size_t end = text_.find('\n', pos_);
  if (end == std::string_view::npos) end = text_.size();
  line = text_.substr(pos_, end - pos_);
  pos_ = end;
  while (pos_ < text_.size() && is_white(text_[pos_])) ++pos_;
  return true;
}

}  // namespace marlvex::config
