// The packet tosser: every packet of the WORK directory read message by
// message; echomail into the conference of its area (after the duplicate
// check of a DUPE area), netmail into the netmail base, mail for unknown
// areas and duplicates into the lost-mail base. A packet read to its end is
// deleted once everything it brought is on disk; a packet that cannot be
// tossed whole is set aside in WORK under a name the tosser does not pick up.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "outbound/packets.h"
#include "frame/run.h"
#include "host/file.h"
#include "import/dupe_file.h"
#include "import/dupe_key.h"
#include "import/packet_list.h"
#include "import/packet_reader.h"
#include "import/seen_by.h"
#include "journal/intent.h"
#include "msgbase/append.h"
#include "msgbase/inbound_message.h"
#include "msgbase/msg_base.h"
#include "netmail/areafix.h"
#include "netmail/folder_import.h"
#include "netmail/special_base.h"

namespace marlvex::netmail {
class NetmailRouter;
}

namespace marlvex::import {

// Under TOSS, the copies of each echomail message for the area's other links.
class Forwarder {
 public:
  virtual ~Forwarder() = default;
  // Before the PATH check: selects the links that get a copy and writes the
  // copies up to their merged SEEN-BY lines.
  virtual void forward_message(frame::Run& run, msgbase::InboundMessage& msg) = 0;
  // After the PATH check: ends every copy with its PATH lines (as received,
  // with the main address added) and the end of the message.
  virtual void finish_copies(frame::Run& run, msgbase::InboundMessage& msg,
                             const std::vector<PathEntry>& path) = 0;
  // The message whose copies were just written is a duplicate of one the
  // area has: its copies are taken out again.
  virtual void withdraw_copies(frame::Run& /*run*/) {}
  // For the commit of an inbound packet: every copy written so far put on
  // disk (stage_durable); then the writes of the records that count them,
  // as steps of the packet's intent record (record_steps); once the steps
  // are carried out, the records count (records_written). A killed run
  // thus forwards each copy once.
  virtual void stage_durable(frame::Run& /*run*/) {}
  virtual void record_steps(frame::Run& /*run*/, std::vector<journal::Step>& /*redo*/) {}
  virtual void records_written() {}
  // The origin of the packet being tossed, once the sender check has passed
  // it: the link that sent a message never gets it back.
  virtual void packet_sender(const config::FtnAddress& /*origin*/) {}
};

// Saves the state file: whole, or in two halves, the file written under a
// temporary name (stage) and later renamed into place (commit).
class StateSaver {
 public:
  virtual ~StateSaver() = default;
  // later: a group that puts the staged file on disk with others (nullptr:
  // the stage syncs it itself).
  virtual void stage(frame::Run& run, host::SyncGroup* later) = 0;
  virtual void commit(frame::Run& run) = 0;
  // The run ends without the commit: a staged file is removed.
  virtual void discard() {}
  // The file that stage() wrote, for a caller whose intent record renames
  // it into place (nullptr: none).
  virtual host::StagedFile* staged() { return nullptr; }
  void save(frame::Run& run) {
    stage(run, nullptr);
    commit(run);
  }
};

struct ImportState;

// Netmail to "AREAFIX", after it has been stored in the netmail base.
class AreafixProcessor {
 public:
  virtual ~AreafixProcessor() = default;
  virtual void areafix_request(frame::Run& run, ImportState& state, msgbase::InboundMessage& msg,
                               std::span<const std::uint8_t> text) = 0;
  // The files the requests of the packet leave to its commit (a new
  // MARLVEX.CFG, replies for the netmail folder), and the word that the
  // commit has put them in place.
  virtual std::vector<netmail::AreafixFile> pending_files(frame::Run& /*run*/) { return {}; }
  virtual void files_written(frame::Run& /*run*/) {}
};

// The netmail that the mailer left in its netmail folder, taken in after the
// packets (NET_TOSS PCBOARD or BOTH). Returns 1 when the folder held messages.
class NetmailFolderImport {
 public:
  virtual ~NetmailFolderImport() = default;
  virtual int scan_netmail_folder(frame::Run& run, ImportState& state) = 0;
};

// The progress line of the open area: "%-20s:        " and the count of
// messages stored, updated in place on a terminal and written once at the end
// of the line otherwise.
struct CounterLine {
  int area = -1;         // the area whose count is still to be written
  bool pending = false;  // without a terminal: a count waits for the line's end
};

// Who sent a packet, by its header: a stranger, a link, or a point of ours
// (its echomail names our net/node in its PATH, as its boss's).
enum class PacketSender { kStranger, kLink, kOurPoint };

// The state of one import phase.
//
// While it lives, a fatal error cuts every base it has open for appending
// back to what its numbers count (cut_uncounted_messages; with NETWORK on
// only, as the tail is cut only under the lock), so that a run
// ended by an error leaves the bases as sound as their last numbers, and
// drops a state file staged and not committed; the packet being tossed
// stays for the next run.
struct ImportState {
  explicit ImportState(frame::Run& run);
  ~ImportState();
  ImportState(const ImportState&) = delete;
  ImportState& operator=(const ImportState&) = delete;

  msgbase::MsgBase base;          // the conference base open for appending
  msgbase::WaitingBases waiting;  // the other bases the packet reached
  DupeFile dupes;                 // the duplicate lists of those bases' areas
  PacketList packets;
  netmail::SpecialBaseState special;
  msgbase::InboundMessage message;
  // The origin of the packet being tossed, the link that sent it.
  std::optional<config::FtnAddress> packet_origin;
  DupeKey key;
  CounterLine counter;
  PacketSender sender = PacketSender::kLink;  // of the packet being tossed
  Forwarder* forwarder = nullptr;       // TOSS: set by the forwarding
  AreafixProcessor* areafix = nullptr;  // none: AreaFix requests are only stored
  NetmailFolderImport* netmail_folder = nullptr;
  // Saves the state file; when set, make_durable first moves the export
  // pointers of the open bases past what they hold, stages the file before
  // any base's numbers are written and commits it after them.
  StateSaver* save_state = nullptr;
  // Netmail through the outbound (none, or inactive: all netmail is stored
  // here): transit mail and AreaFix replies go into their hops' packets
  // before the packet they came in is deleted (transit.h).
  netmail::NetmailRouter* router = nullptr;
  // The error line that the netmail being tossed is stored with, when it
  // was not routed on for fear of a loop; empty otherwise.
  std::string netmail_note;
  // The uncommitted record of the packet's commit, while one is on disk:
  // the files it stages beside their places, removed again when the run
  // ends before the commit.
  journal::Intent undo;

 private:
  frame::Output& out_;
};

// The sender of a packet, from the real origin of its header
// (outbound::packet_origin): a link when a configured node has its net and
// node, its zone when the header gives one, and its point when the header
// gives one (type 2+). A point link whose net and node are one of our own
// addresses is a point of ours; so is the origin when it is one of our own
// addresses itself (no point) and some link is a point of ours, for a point
// that writes plain type-2 headers sends as its boss. Anything else is a
// stranger.
PacketSender packet_sender(const config::Config& cfg, const outbound::PacketHeader& header);
// Whether that sender is a link (a point of ours included).
bool packet_from_link(const config::Config& cfg, const outbound::PacketHeader& header);

// The configured nodes, by index, that may have sent a packet from a link:
// those whose zone (when the header gives one), net and node the header
// names, and its point when a type 2+ header gives one. A plain header names
// no point: the node itself when it is configured, else every point under
// it (a point of ours sends as its boss, one of our own addresses, so our
// points count there as under every one of them).
std::vector<int> sending_nodes(const config::Config& cfg, const outbound::PacketHeader& header);

// Whether the packet's password field is one that a node it may come from
// (sending_nodes) expects: it passes when one of them has no PACKET_PASSWORD,
// or when it matches one of theirs, letter case aside.
bool packet_password_passes(const config::Config& cfg, const outbound::PacketHeader& header);

// The origin address that the packet's header names (outbound::packet_origin):
// the link that sent it, once packet_from_link has passed it. The zone is 0
// when the header gives none; the point is the sender's own in a type 2+
// header, 0 in a plain one, which names no point.
config::FtnAddress packet_origin_address(const outbound::PacketHeader& header);

// The name under which a packet that cannot be tossed is set aside: its
// extension replaced by "BAD" (then "B00" to "B99" while the folder holds an
// entry of that name, a file, a link or a folder, letter case aside); empty
// when all of them are taken, for nothing set aside earlier is replaced.
std::string set_aside_name(const std::string& directory, const std::string& name);

// What toss_packet returns besides 0 and 1: the packet waits in its folder,
// untouched, for the next run, as a hop its netmail needs is busy.
constexpr int kPacketWaits = 2;

// Tosses the packet at index of state.packets from the directory: 0 when it
// was read to its end and deleted, 1 when it was set aside, kPacketWaits.
int toss_packet(frame::Run& run, ImportState& state, int index, TossMode mode,
                const std::string& directory);

// What becomes of a packet at its commit: removed from its folder, or
// renamed there to its set-aside name (empty: it stays, for none was free).
struct PacketEnd {
  std::string directory;
  std::string name;
  std::optional<host::FileId> identity;  // the packet as it was tossed
  std::int64_t size = -1;
  bool set_aside = false;
  std::string set_aside_name;
};

// The commit of a packet. First, where nothing counts it yet, everything it
// brought is put on disk: the messages of every base it reached, their
// duplicate lists put aside, the state file staged with the export pointers
// past the new messages, the forwarded copies, the files AreaFix leaves and
// the netmail for other systems, each beside its place (under an
// uncommitted intent record that names those, so that a killed run leaves
// none behind). A failed write there ends the run (fatal) before anything
// counts a message of the packet, which stays for a run with room. Then one
// committed intent record names every step that makes it count (the header
// numbers of each base, the renames, the forwarding records, the packet's
// removal or set-aside): that is the commit point, and a run killed after
// it has the next run finish the steps. The steps are carried out (the
// numbers through the descriptors that hold the bases' locks), the record
// cleared, and the hops' busy flags given back. The bases stay open.
void make_durable(frame::Run& run, ImportState& state, const PacketEnd& end);

// The same commit for what one scan of the netmail folder took: the
// netmail base's numbers, the state file with the new netmail stamp and the
// NET_MAIL pointer past the new messages, AreaFix's files and the routed
// replies, and the removal of the files given (each only while it is still
// the file that was read; one that cannot be removed is reported, "ERROR:
// Cannot delete " and its path, and stays, the stamp past it).
void commit_netmail_folder(frame::Run& run, ImportState& state,
                           const std::vector<netmail::TakenFile>& remove);

// Ends the area's progress line when its count has not been written yet.
void end_counter_line(frame::Run& run, ImportState& state);

}  // namespace marlvex::import
