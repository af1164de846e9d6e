// AreaFix: a link node changes the echomail areas it receives by a netmail to
// "AREAFIX" here. The subject carries the node's password (and "-Q" for the
// list of all areas), the text one area name per line, "+" or nothing in
// front to add it, "-" to drop it. Every request is answered by a netmail
// reply, a copy of the reply goes into the netmail base, and a request that
// named areas rewrites the node's NODE line in MARLVEX.CFG.
//
// The configuration in memory is not changed: forwarding keeps the links read
// at the start of the run. AreaFix itself keeps the links that its own
// rewrites gave a node, so that a second request of the same node in the run
// builds on the first.
//
// The password never leaves this code in the clear: where a request's own
// subject is kept (the request in the netmail base, the subject of a refusal
// and of its copy) its first word is masked, and no subject is logged.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.h"
#include "config/reader.h"
#include "frame/run.h"
#include "msgbase/inbound_message.h"
#include "outbound/msg_folder.h"
#include "netmail/special_base.h"
#include "netmail/write_netmail.h"

namespace marlvex::netmail {

class NetmailRouter;

inline constexpr const char kAreafixName[] = "AREAFIX";
inline constexpr const char kAreafixFrom[] = "Marlvex(Areafix)";
// The mask that stands for the password in stored and sent subjects.
inline constexpr const char kPasswordMask[] = "********";

enum class AreafixAction : std::uint8_t { kNone = 0, kAdd = 1, kDrop = 2, kSkip = 3 };

// What the lines of a request ask for: one action per configured area, in
// table order, and whether any line named an area.
struct RequestLines {
  std::vector<AreafixAction> actions;
  bool changed = false;
};

// Reads the request text (base text, lines ending with 0xE3; a first NUL
// ends it). Only lines that end with 0xE3 count; empty lines are passed over.
// A leading "-" asks for a drop, a leading "+" or none for an add; the rest of
// the line, in upper case, must equal the whole name of a configured area
// that no earlier line has named (the first such area in table order). An
// area whose level is above the node's level is skipped instead. Pure: it
// looks at nothing but its arguments.
RequestLines read_request_lines(std::span<const std::uint8_t> text,
                                std::span<const config::AreaEntry> areas, std::uint16_t node_level);

// The password word of a subject: the characters before its first space,
// at most 20.
std::string_view subject_password(std::string_view subject);
// A query asks for the list of all areas: "-Q" anywhere in the subject.
bool is_query(std::string_view subject);
// The subject with its first word (where the password travels) replaced by
// kPasswordMask; a subject that starts with a space is kept as it is.
std::string masked_subject(std::string_view subject);

// Whether each configured area is linked to the node after the request:
// added, or in its links and neither dropped nor newly added.
std::vector<bool> linked_after(std::span<const config::AreaEntry> areas,
                               std::span<const AreafixAction> actions,
                               std::span<const std::uint16_t> links);

// The numbers of an area list that are the number of no area in the table,
// in their order: areas whose AREA lines the full table could not take, and
// numbers that no AREA line names.
std::vector<std::uint16_t> numbers_beyond_table(std::span<const config::AreaEntry> areas,
                                                std::span<const std::uint16_t> on_line);

// The new NODE line with its line feed: "NODE     " and the address, two
// blanks, the numbers of the linked areas in table order and then the
// numbers beyond the table, separated by commas, a run of consecutive
// numbers written as "first-last". A node that keeps no area ends with one
// blank after its address.
std::string node_line_text(const config::FtnAddress& address,
                           std::span<const config::AreaEntry> areas,
                           const std::vector<bool>& linked,
                           std::span<const std::uint16_t> beyond = {});

// Whether a NODE line (with its line end) is short enough for the reader
// to take it back at the next start.
bool node_line_fits(std::string_view line);

// The numbers of the node's NODE line in the file (found as
// rewrite_config_text finds it), each once, however many: nullopt when the
// line found there is not the NODE line of that address or its list is
// malformed.
std::optional<std::vector<std::uint16_t>> node_line_numbers(std::span<const std::uint8_t> file,
                                                            std::uint16_t config_line,
                                                            const config::FtnAddress& address);

// The new bytes of MARLVEX.CFG: everything before the node's NODE line as it
// is (the line found by skipping config_line lines the way the configuration
// reader counts them), then the new line, then every later line without its
// leading white space, blank lines left out, each ended with CR LF. Anything
// after a 0x1A byte is dropped, as a DOS text read ends there. nullopt when
// the line found there is not the NODE line of that address (the file was
// changed since it was read): nothing must then be rewritten.
std::optional<std::vector<std::uint8_t>> rewrite_config_text(std::span<const std::uint8_t> file,
                                                             std::uint16_t config_line,
                                                             const config::FtnAddress& address,
                                                             std::string_view new_line);

// The state AreaFix keeps through a run.
struct AreafixContext {
  AreafixContext(outbound::MsgFolder& f, SpecialBaseState& s) : folder(f), special(s) {}

  outbound::MsgFolder& folder;  // numbering of the *.MSG files, shared by every writer of the run
  SpecialBaseState& special;  // the netmail base that gets the copies
  std::string config_path = config::kConfigFileName;
  // The links that this run's rewrites gave a node (by node index); a node
  // not in here has the links of its NODE line.
  std::map<int, std::vector<std::uint16_t>> links;
  // Replies through the outbound (none, or inactive: the netmail folder).
  // The caller holds the busy flag of the reply's hop before the request
  // comes here, and flushes the reply before it records the request as done.
  NetmailRouter* router = nullptr;
  // What the requests leave to be written once the mail they came in counts
  // as taken in (the commit of their packet, or at once for the netmail
  // folder), so that a run killed before that answers nothing twice: the
  // new MARLVEX.CFG (after every rewrite so far; a later rewrite starts
  // from it) and the replies for the netmail folder.
  std::optional<std::vector<std::uint8_t>> new_config;
  std::vector<MsgFile> replies;
};

// One file that AreaFix leaves to be written: its configured path and bytes.
struct AreafixFile {
  std::string path;
  std::vector<std::uint8_t> bytes;
};
// The files the requests so far leave to be written, MARLVEX.CFG first; a
// reply whose name the netmail folder holds by now takes the next free one.
std::vector<AreafixFile> areafix_files(frame::Run& run, AreafixContext& ctx);
// The caller has put those files in place: they are forgotten, and the
// mailer is told to look at its folder when a reply went there.
void areafix_files_written(frame::Run& run, AreafixContext& ctx);
// Writes those files at once, each beside its place and renamed into it (a
// failure fatal: "Cannot write to " and the path), then as above.
void write_areafix_files(frame::Run& run, AreafixContext& ctx);

// The links AreaFix works with for the node.
std::span<const std::uint16_t> current_links(const frame::Run& run, const AreafixContext& ctx,
                                             int node_index);

// Rewrites the node's NODE line in the configuration file after a request's
// actions: the areas of the table that the node keeps or gets, judged
// against the line as the file holds it, and every number of that line that
// names no area of the table, as it was. The new file is left in
// ctx.new_config, to be written beside the old one and renamed over it (see
// areafix_files); a later rewrite reads it from there. A file that cannot be
// read is fatal ("Cannot open " and its name). When the NODE line is no longer where
// the reader found it, the error "ERROR: NODE line of %s not found in
// MARLVEX.CFG, not changed!" is reported and the file stays as it is.
// Returns 0 when rewritten, 1 when not.
int rewrite_node_line(frame::Run& run, AreafixContext& ctx, int node_index,
                      std::span<const AreafixAction> actions);

// Whether a request's origin is the link that sent the packet it came in:
// net and node equal, the zone and the point too where the packet's origin
// gives them (not 0).
bool sent_by(const config::FtnAddress& requester, const config::FtnAddress& packet_origin);

// Answers one request. `request` is the netmail as stored in the netmail base
// (to name "AREAFIX", subject in upper case, origin zone and point from its
// INTL and FMPT lines, origin net and node in its packed header bytes) and
// `text` its base text. `packet_origin` is the origin of the packet that
// brought it, nullptr for a request from the netmail folder: a request that
// is not from that link is refused as from an unknown node, with an error
// report. The reply goes to the netmail folder through write_netmail, or to
// its hop's packet through ctx.router (a hop that is busy there is fatal:
// the caller holds its flag first), its copy into the netmail base, and an
// accepted request that named areas rewrites the node's NODE line. The
// reply for the netmail folder and the new configuration wait in ctx for
// the caller (areafix_files). Returns 0.
int process_areafix_request(frame::Run& run, AreafixContext& ctx,
                            const msgbase::InboundMessage& request,
                            std::span<const std::uint8_t> text,
                            const config::FtnAddress* packet_origin);

}  // namespace marlvex::netmail
