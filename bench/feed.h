// The generated echomail feed: one type-2 packet from the uplink 2:280/4 to
// the bench system 2:280/5 with messages of about 1.5 KB over a number of
// areas, each with kludges, a tear and origin line, a SEEN-BY of 30 to 60
// entries on wrapped lines and a PATH. Message i is the same whatever the
// order, so the interleaved and the grouped packet hold the same messages.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace marlvex::bench {

struct Address {
  int zone = 2;
  int net = 0;
  int node = 0;
};

constexpr Address kUplink{2, 280, 4};
constexpr Address kBenchSystem{2, 280, 5};
// The links the TOSS forwards to and the EXPORT writes for; never in a feed's SEEN-BY.
constexpr Address kDownlinks[3] = {{2, 280, 6}, {2, 280, 7}, {2, 281, 8}};

struct FeedOptions {
  int messages = 20000;
  int areas = 20;
  bool grouped = false;  // each area's messages together, in area order
  std::uint64_t seed = 1994;
};

// The area tags of the feed: BENCH.AREA.01, BENCH.AREA.02, ...
std::string area_tag(int area);

struct FeedStats {
  std::uint64_t bytes = 0;
  int messages = 0;
  std::vector<int> per_area;  // messages of each area
};

// Writes the packet; false when the file cannot be written.
bool write_feed(const std::string& path, const FeedOptions& options, FeedStats* stats);

}  // namespace marlvex::bench
