/*
 * Generates a type-2 echomail packet from seeded random draws. write_feed assigns an area to each
 * message, settles the order, then writes the packet header, the messages and an end mark while it
 * counts bytes and messages. packed_message seeds a generator of its own from the feed seed and
 * the message number, so its text does not depend on where in the file it lands. Within one
 * message the draws share that generator, so adding or removing one shifts those after it.
 */
#include "feed.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <set>
#include <utility>

#include "outbound/packets.h"
#include "random.h"

namespace marlvex::bench {

namespace {

// Average size of one packed message, header and strings included.
constexpr int kMessageBytes = 1500;
constexpr int kMessageSpread = 500;
// Counts the characters before the closing CR; a line of exactly 70 is kept.
constexpr std::size_t kSeenByWidth = 70;
constexpr std::uint64_t kAreaSeedSalt = 0xA5EA;

// Low byte first: 280 is 0x0118 and becomes 0x18, 0x01. The braces make a string of exactly two
// characters, so zero bytes stay in it.
std::string le16(int v) {
  return std::string{static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF)};
}

// Days stop at 28 so that the date exists in any month. The text has 19 characters, which with the
// zero byte added later fill the 20-byte date field.
std::string fido_date(Random& r) {
  static const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                  "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  char s[32];
  std::snprintf(s, sizeof s, "%02d %s %02d  %02d:%02d:%02d", r.between(1, 28),
                kMonths[r.between(0, 11)], r.between(90, 99), r.between(0, 23), r.between(0, 59),
                r.between(0, 59));
  return s;
}

// Nets a busy European echo passes through; the entries of a SEEN-BY are
// drawn from them.
constexpr int kNets[] = {280, 281, 282, 283, 2411, 2432, 2433, 5020, 5030, 450, 201, 221};

using NetNode = std::pair<int, int>;

// The zone is left out of the comparison because SEEN-BY entries carry only net and node.
bool is_downlink(const NetNode& e) {
  for (const Address& a : kDownlinks)
    if (a.net == e.first && a.node == e.second) return true;
  return false;
}

// SEEN-BY lines as a tosser writes them: sorted, the net written once per
// run of entries, lines wrapped before 70 columns, each ended with CR.
std::string seen_by_lines(Random& r) {
  std::set<NetNode> entries{{kUplink.net, kUplink.node}, {kBenchSystem.net, kBenchSystem.node}};
  const std::size_t want = static_cast<std::size_t>(r.between(30, 60));
  // The set drops repeated draws, so the loop counts distinct entries, the uplink and the bench
  // system among them.
  while (entries.size() < want) {
    NetNode e{kNets[r.between(0, sizeof kNets / sizeof kNets[0] - 1)], r.between(1, 400)};
    // A downlink listed here would count as having seen the message already, and a tosser would
    // not forward it there.
    if (!is_downlink(e)) entries.insert(e);
  }
  std::string out;
  std::string line = "SEEN-BY:";
  int net = -1;
  for (const NetNode& e : entries) {
    std::string item = e.first == net ? std::to_string(e.second)
                                      : std::to_string(e.first) + "/" + std::to_string(e.second);
    if (line.size() + 1 + item.size() > kSeenByWidth) {
      out += line + "\r";
      line = "SEEN-BY:";
      // A new line has no net to carry over, so an entry shortened to "12" has to be written in
      // full again, as "280/12".
      item = std::to_string(e.first) + "/" + std::to_string(e.second);
    }
    line += " " + item;
    net = e.first;
  }
  return out + line + "\r";
}

std::string net_node(int net, int node) { return std::to_string(net) + "/" + std::to_string(node); }

std::string path_line(Random& r) {
  std::string line = "\x01PATH:";
  int hops = r.between(1, 4);
  for (int i = 0; i < hops; ++i) {
    line += ' ';
    // Indexes from 4 up leave out nets 280 to 283; the uplink is added last, as the system that
    // sent the packet on.
    line += net_node(kNets[r.between(4, 11)], r.between(1, 99));
  }
  line += ' ';
  line += net_node(kUplink.net, kUplink.node);
  return line + "\r";
}

// The packed message number i of the feed for the area.
std::string packed_message(const FeedOptions& o, int i, int area) {
  // The factor keeps feeds with neighbouring seeds apart: message 0 of seed 1995 gets the value
  // that seed 1994 would reach only at message 1000003.
  Random r(o.seed * 1000003u + static_cast<std::uint64_t>(i));
  std::string from = random_name(r);
  std::string to = r.chance(60) ? "All" : random_name(r);
  std::string subject = random_subject(r, 71);
  std::string date = fido_date(r);
  Address author{2, kNets[r.between(0, 11)], r.between(1, 400)};
  std::string author_text = std::to_string(author.zone) + ":" + std::to_string(author.net) + "/" +
                            std::to_string(author.node);

  std::string head = le16(2) + le16(kUplink.node) + le16(kBenchSystem.node) + le16(kUplink.net) +
                     le16(kBenchSystem.net) + le16(0) + le16(0);
  // The zero bytes are added as characters, since a string literal would end at the first one.
  head += date + '\0' + to + '\0' + from + '\0' + subject + '\0';

  char msgid[64];
  std::snprintf(msgid, sizeof msgid, "\x01MSGID: %s %08x\r", author_text.c_str(),
                static_cast<unsigned>(r.next()));
  // The AREA line has to open the text, as that is where a tosser looks for the conference.
  std::string kludges = "AREA:" + area_tag(area) + "\r" + msgid;
  if (subject.rfind("Re: ", 0) == 0) {
    char reply[64];
    std::snprintf(reply, sizeof reply, "\x01REPLY: 2:%d/%d %08x\r", kNets[r.between(0, 11)],
                  r.between(1, 400), static_cast<unsigned>(r.next()));
    kludges += reply;
  }
  // The literal is split after \x01 because C is a hex digit and would otherwise be read as part
  // of the escape.
  kludges +=
      "\x01PID: GoldED+/LNX 1.1.5\r\x01TZUTC: 0100\r\x01"
      "CHRS: CP437 2\r";
  std::string tail = "\r--- GoldED+/LNX 1.1.5\r * Origin: " + from + "'s point of view (" +
                     author_text + ")\r" + seen_by_lines(r) + path_line(r);

  int target = kMessageBytes + r.between(-kMessageSpread, kMessageSpread);
  // The 1 is the closing zero byte. With a target of 1300 and 700 bytes of other parts, the body
  // is asked for 599; the arithmetic stays signed so that a negative rest is raised to 80 before
  // the cast.
  int fixed = static_cast<int>(head.size() + kludges.size() + tail.size() + 1);
  std::string body = random_body(r, static_cast<std::size_t>(std::max(80, target - fixed)), '\r');
  return head + kludges + body + tail + '\0';
}

std::string packet_header() {
  outbound::PacketHeader h;
  h.orig_zone = kUplink.zone;
  h.orig_net = kUplink.net;
  h.orig_node = kUplink.node;
  h.dest_zone = kBenchSystem.zone;
  h.dest_net = kBenchSystem.net;
  h.dest_node = kBenchSystem.node;
  h.year = 1994;
  h.month = 2;
  h.day = 7;
  h.hour = 9;
  h.minute = 5;
  auto b = outbound::encode_packet_header(h);
  return std::string(b.begin(), b.end());
}

}  // namespace

std::string area_tag(int area) {
  char s[24];
  std::snprintf(s, sizeof s, "BENCH.AREA.%02d", area + 1);
  return s;
}

bool write_feed(const std::string& path, const FeedOptions& o, FeedStats* stats) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return false;
  // The area of each message, drawn once: the grouped packet keeps the
  // messages of an area in the order the interleaved one has them.
  std::vector<int> area_of(static_cast<std::size_t>(o.messages));
  Random pick(o.seed ^ kAreaSeedSalt);
  // Needs at least one area: 20 areas give 0 to 19, which also index per_area.
  for (int& a : area_of) a = pick.between(0, o.areas - 1);
  std::vector<int> order(area_of.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = static_cast<int>(i);
  // Sorts message numbers, not messages: areas 1, 0, 1, 0 give the order 1, 3, 0, 2.
  if (o.grouped)
    std::stable_sort(order.begin(), order.end(),
                     [&](int a, int b) { return area_of[a] < area_of[b]; });

  FeedStats s;
  s.per_area.assign(static_cast<std::size_t>(o.areas), 0);
  std::string head = packet_header();
  out.write(head.data(), static_cast<std::streamsize>(head.size()));
  s.bytes += head.size();
  for (int i : order) {
    std::string m = packed_message(o, i, area_of[i]);
    out.write(m.data(), static_cast<std::streamsize>(m.size()));
    s.bytes += m.size();
    ++s.messages;
    ++s.per_area[area_of[i]];
  }
  // A zero message type where the next message would start marks the end of the packet.
  out.write("\0\0", 2);
  s.bytes += 2;
  // Closing before the result is taken lets a failed final flush turn it false; stats is filled in
  // either case.
  out.close();
  if (stats != nullptr) *stats = s;
  return static_cast<bool>(out);
}

}  // namespace marlvex::bench
