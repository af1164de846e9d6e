// Forwarding under TOSS: every echomail message that is tossed goes on to
// the other links of its area, each one that carries the area and is not
// named in the message's SEEN-BY lines. Each copy goes into the link's
// forwarding packet with the SEEN-BY lines merged (the received entries, the
// receiving links and our AKAs, sorted) and the PATH lines as received with
// the main address's net/node added.
//
// A copy is written in two steps, around the PATH check of the tosser: its
// packed header and everything up to the SEEN-BY lines first, its PATH lines
// and the message's end after. The selection lives in the `selected` flags of
// the node table; the AKAs' `to_add` flags are used while the SEEN-BY entries
// are collected.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "config/config.h"
#include "outbound/packets.h"
#include "frame/run.h"
#include "import/seen_by.h"
#include "import/tosser.h"
#include "msgbase/inbound_message.h"
#include "util/bytes.h"

namespace marlvex::import {

// The last tag looked up and the number of its area; no number when the tag
// is no configured area. Kept for the whole run: messages of one area mostly
// come one after another.
struct AreaLookupCache {
  bool valid = false;
  std::string tag;
  std::optional<std::uint16_t> number;
};

// The area number of the configured area (NET_MAIL and LOST_MAIL are not
// configured areas) whose name is exactly the tag.
std::optional<std::uint16_t> look_up_area(const config::Config& cfg, AreaLookupCache& cache,
                                          const std::string& tag);

// Sets `selected` in every node that carries the tag's area, then clears it
// again in the first selected node of each SEEN-BY entry's net/node whose
// point is 0 (a point link cannot be told from its boss in a SEEN-BY, so it
// always gets its copy). An unknown area or no node carrying it: every flag
// cleared, false. Otherwise true, with seen_by_text the merged SEEN-BY text
// (what follows "SEEN-BY: "): the received entries, then "%d/%d" of every
// node still selected and of every AKA not among the entries, sorted with
// compare_entries (equal entries keep their order, none is removed) and
// built with build_entry_text. The main address goes into the PATH instead.
// text is the message text as cut, seen_by_reference the first SEEN-BY
// line's content (kNoReference: none).
bool select_forward_links(config::Config& cfg, AreaLookupCache& cache, const std::string& tag,
                          util::Bytes text, std::size_t seen_by_reference,
                          std::string& seen_by_text);

// What every copy of the message has after its packed header: "AREA:", the
// tag and a CR; the kludge block; the text up to its first NUL (a CR after
// it when it does not end with a line end, so that the SEEN-BY line starts a
// line of its own); "SEEN-BY: ", the SEEN-BY text and CR LF.
std::vector<std::uint8_t> forward_copy_body(const msgbase::InboundMessage& msg,
                                            const std::string& seen_by_text);

// The packed header of a copy for the node: message type 2; origin net and
// node from the node's sending address (the AKA its USE_AKA names, else the
// main address); destination net and node the node's; attribute and cost as
// received; the date field of 20 bytes and the to, from (both as they came
// in, not in the base's upper case) and subject strings cut to fit their
// widths with their NULs, as every reader of packets expects them.
std::vector<std::uint8_t> forward_copy_header(const config::Config& cfg, int node_index,
                                              const msgbase::InboundMessage& msg);

// Writes one copy, up to its SEEN-BY lines, into the node's forwarding
// packet, creating the packet with its header on first use.
void write_forward_copy(frame::Run& run, outbound::PacketState& packets, int node_index,
                        const msgbase::InboundMessage& msg, std::span<const std::uint8_t> body);

// The PATH text of the copies: the received entries in their order, the
// main address's net/node added at the end when no entry names it, built
// with build_entry_text (not sorted).
std::string build_path_text(std::vector<PathEntry> path, const config::FtnAddress& main);

// The end of every copy: ^A, "PATH: ", the PATH text, "\r\n\r\n" and the NUL
// that ends the packed message.
std::vector<std::uint8_t> forward_copy_end(const std::string& path_text);

// The Forwarder of the tosser. Netmail is never forwarded.
class ForwardCopies : public Forwarder {
 public:
  explicit ForwardCopies(outbound::PacketState& packets) : packets_(packets) {}

  void forward_message(frame::Run& run, msgbase::InboundMessage& msg) override;
  // Ends exactly the copies that forward_message began for this message.
  void finish_copies(frame::Run& run, msgbase::InboundMessage& msg,
                     const std::vector<PathEntry>& path) override;
  // Takes the copies of the last message out of their packets again.
  void withdraw_copies(frame::Run& run) override;
  // Puts every forwarding packet that is being written on disk
  // (stage_forward_packet).
  void stage_durable(frame::Run& run) override;
  // The record of each one that grew (forward_record_due), as a step that
  // writes it; records_written counts their lengths once it is done.
  void record_steps(frame::Run& run, std::vector<journal::Step>& redo) override;
  void records_written() override;
  void packet_sender(const config::FtnAddress& origin) override { sender_ = origin; }

 private:
  outbound::PacketState& packets_;
  // The link whose packet is being tossed: a point cannot show itself in
  // SEEN-BY, so without this it would get its own messages back.
  std::optional<config::FtnAddress> sender_;
  AreaLookupCache cache_;
  std::string seen_by_text_;
  std::vector<int> open_copies_;  // nodes whose copy waits for its PATH lines
  // The copies of the last message: each node and its packet's length
  // before the copy.
  std::vector<std::pair<int, std::int64_t>> last_copies_;
  // The records in the packet's intent record: node and length.
  std::vector<std::pair<int, std::uint32_t>> recorded_;
};

}  // namespace marlvex::import
