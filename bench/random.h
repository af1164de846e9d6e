// A small repeatable random source for the generated feeds and bases: the
// same seed gives the same bytes on every machine and every run.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace marlvex::bench {

class Random {
 public:
  explicit Random(std::uint64_t seed) : state_(seed) {}

  // splitmix64: fast, and good enough to vary texts and addresses.
  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // A number from lo to hi, both included.
  int between(int lo, int hi) {
    return lo + static_cast<int>(next() % static_cast<std::uint64_t>(hi - lo + 1));
  }
  bool chance(int percent) { return between(1, 100) <= percent; }

 private:
  std::uint64_t state_;
};

// Words for message bodies and subjects, a mix of lengths like real chatter.
std::string_view random_word(Random& r);
// A body of about `bytes` bytes: lines of words up to 72 columns, some of them
// quotes ("JD> "), each ended with `line_end`, paragraphs separated by an
// empty line.
std::string random_body(Random& r, std::size_t bytes, char line_end);
// A subject of a few words, at most `limit` characters.
std::string random_subject(Random& r, std::size_t limit);
// A person's name ("Anna Berg").
std::string random_name(Random& r);

}  // namespace marlvex::bench
