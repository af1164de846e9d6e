// Bundling and the hand-over to the mailer: packets packed into arcmail
// bundles with the node's archiver, flow-file lines, file-attach messages and
// the rescan semaphores.
#pragma once

#include <functional>
#include <cstdint>
#include <string>
#include <vector>

#include "config/config.h"
#include "outbound/packets.h"
#include "frame/run.h"
#include "outbound/msg_folder.h"
#include "outbound/bso_path.h"
#include "outbound/busy_flag.h"

namespace marlvex::outbound {

// An export packet ended for its hand-over, and its record (a
// ForwardRecord with the packet's committed length and no bundle yet)
// written beside it under a temporary name and put on disk: both wait to be
// renamed into place (host paths), which the export makes steps of its
// commit. A rename carried out again once its file is gone does nothing, so
// a record that the hand-over has moved on since is never written back.
struct EndedPacket {
  std::string temporary;
  std::string packet;
  std::string record_temporary;
  std::string record;
};
// Ends every export packet of the run that is still being written
// (close_export_packet) and stages its record; in node-table order.
std::vector<EndedPacket> end_export_packets(frame::Run& run, PacketState& state);

// Packs and hands over every packet of the kind, node by node in table
// order, from the packet's ForwardRecord (forward_record.h), which names the
// bundle before the archiver runs and is removed after the hand-over: a run
// killed on the way leaves the record, and the next one hands the packet
// over from it, once. The export packets are put in place with their
// records by the export's commit (those still being written are ended and
// put in place here, without one); a forwarding packet is ended here, its
// record being written as its copies are. A node whose files the mailer
// holds (INTERFACE BINKLEY, its busy flag taken by another program) keeps
// its ended packet in the PACKET folder beside its record, which the next
// EXPORT or TOSS follows. The archivers of several nodes run at the same
// time (MARLVEX_ARCHIVERS at most, else one for each processor), each
// node's record naming its bundle before its archiver starts; their output
// is shown, and their bundles put on disk and handed over, in node order
// once they have all ended. Nodes that would share a bundle, a busy flag or
// a flow file, and LZH (which writes to our own streams), never pack at the
// same time as another. An archiver that cannot be started, or that
// returns an exit code other than 0, ends the program (exit code 1) once
// the bundles of the others that ran with it are handed over; its packet
// then stays in the PACKET folder with its record, and those of the nodes
// whose archivers had not started yet with theirs.
void bundle_packets(frame::Run& run, PacketState& state, outbound::MsgFolder& folder,
                    PacketKind kind);
// Packs the packet (its name in the PACKET folder) into a new bundle of the
// node, named for the day, puts the bundle on disk and hands it to the
// mailer (flow-file line, or file attach and rescan semaphores) unless the
// mailer has it already, holding the node's busy flag for the whole of it
// under INTERFACE BINKLEY. before_packing, when given, learns the bundle's
// name before the archiver runs. named is the bundle a record names for the
// packet: when it is there, the packet goes into it again rather than into
// a new one. False, with nothing packed or written, when the node is busy;
// failures are fatal as in bundle_packets.
bool bundle_packet(frame::Run& run, outbound::MsgFolder& folder, int node_index,
                   const std::string& packet_name, const std::string& day_code,
                   const std::function<void(const std::string& bundle)>& before_packing = {},
                   const std::string& named = {});
// The hand-over of a bundle made for the node: its flow-file line
// (BINKLEY), or its file attach sent from the AKA of the index and the
// rescan semaphores (FRONTDOOR); nothing without an interface. Under
// BINKLEY the caller holds the node's busy flag (NodeHold).
void hand_over_bundle(frame::Run& run, outbound::MsgFolder& folder, int node_index,
                      const std::string& bundle, int aka_index);

// What keeps the mailer away from a node's files while they change. Under
// INTERFACE BINKLEY that is the node's busy flag in the outbound, taken by
// the constructor and released by the destructor, or by a fatal error
// before the program ends (so that the mailer does not wait for a run that
// has ended); busy() when another program (binkd in a session with the
// node) holds the flag. The other interfaces share no flag with the mailer
// and are never busy. A flag that cannot be made (the outbound's folders
// cannot be made, or PACKET names no folder) ends the program: "Cannot
// open " and its path.
class NodeHold {
 public:
  NodeHold(frame::Run& run, int node_index);
  ~NodeHold();
  NodeHold(const NodeHold&) = delete;
  NodeHold& operator=(const NodeHold&) = delete;

  bool busy() const { return busy_; }

 private:
  frame::Run& run_;
  outbound::BusyFlag flag_;
  std::function<void()> earlier_;  // the fatal-error cleanup this hold comes before
  bool guarding_ = false;
  bool busy_ = false;
};

// Hands over what an earlier run left in the PACKET folder: first its
// leftovers go (remove_leftovers); then for every ForwardRecord
// (forward_record.h) there, the packet of its node, taken as it was
// recorded (the temporary file cut to the committed length and ended) or as
// it was ended, is bundled and handed over; a packet already packed into the
// bundle the record names has that bundle handed over unless the mailer has
// it (the node's flow file lists it, or a file attach names it). Then the
// record goes. A record whose node is busy stays for a later run, and so
// does one that names no link node or whose packet is shorter than it says
// (these are reported). Called before the run opens a packet of its own;
// the run's packets whose names a file there still holds get other names
// (keep_clear_of_records).
void resume_forwarding(frame::Run& run, outbound::MsgFolder& folder, PacketState& state);
// Removes what killed runs of ours left and nothing will use, once the
// record of a killed run is dealt with (journal::recover) and under the run
// lock, so that no run of ours is writing them: the archiver adapters'
// private folders (.marlvex.XXXXXX) in the PACKET folder, records cut off
// while they were written (ddhhmmcc.FWD.1234.tmp), packets written under
// their temporary names (ddhhmmcc.PKT.tmp) that no record names, messages
// staged in the netmail folder (remove_staged_msg_files), and under
// INTERFACE BINKLEY our own stale busy flags at the links (the rule of
// BusyFlag). Nothing else there is touched.
void remove_leftovers(frame::Run& run);
// Appends the node's flow line for the bundle (flow_line) to the node's
// flow file in one piece and puts it on disk, making the zone and point
// folders it needs; a flow file that cannot be opened or written ends the
// program.
void write_flow_entry(frame::Run& run, const std::string& bundle_name, int node_index);
// Creates FDRESCAN.NOW and FMRESCAN.NOW empty in the FRONTDOOR folder; a
// failure is ignored.
void create_rescan_semaphores(frame::Run& run);
// Writes the FrontDoor file-attach message for the bundle (its path as the
// mailer reads it) to the node, sent from the AKA of the index (-1: the main
// address). Returns 0; failures end the program.
int write_file_attach(frame::Run& run, outbound::MsgFolder& folder, const std::string& bundle_path,
                      int node_index, int aka_index);

// The bundle name of a node for the day, its last digit "0", and the index of
// the AKA whose address made it (-1 for the main address, also when the
// node's USE_AKA names no configured AKA).
struct BundleName {
  std::string name;
  int aka_index = -1;
};
BundleName bundle_name(const config::Config& cfg, const config::NodeEntry& node,
                       const std::string& day_code);

// The name with its last digit raised while a file of that name is in the
// folder; when all ten are taken, the digit "0".
std::string free_bundle_name(const std::string& packet_dir, std::string name);

// Where a node's BinkleyTerm flow file is: in the outbound of its zone
// (PACKET for the main address's zone, else the zone's folder beside it) or
// its point folder there, named by its address in lower-case hexadecimal
// with the extension of its FLOW_TYPE ("01180005.hlo", ".../00000007.flo").
// path is the host path, shown the same in PACKET's configured form (for
// messages); error tells why there is none.
struct FlowPlace {
  outbound::PlaceError error = outbound::PlaceError::kNone;
  outbound::NodeOutbound where;
  std::string path;
  std::string shown;
};
FlowPlace flow_file_place(const config::Config& cfg, const config::NodeEntry& node);

// The flow-file line of a bundle in the PACKET folder: "^" (the mailer
// deletes the bundle once it is sent), its path as the mailer reads it, CR LF.
std::string flow_line(const config::Config& cfg, const std::string& bundle_name);

// A file in a configured folder as written into files for the mailer: the
// configured form when the folder is a DOS path, the host form otherwise.
std::string mailer_path(const std::string& dir, const std::string& name);

}  // namespace marlvex::outbound
