// Bundling and the hand-over to the mailer: packets packed into arcmail
// bundles with the node's archiver, flow-file lines, file-attach messages and
// the rescan semaphores.
#pragma once

#include <functional>
#include <string>

#include "config/config.h"
#include "outbound/packets.h"
#include "frame/run.h"
#include "outbound/msg_folder.h"

namespace marlvex::outbound {

// Ends, packs and hands over every open packet of the kind, node by node in
// table order; a forwarding packet's record names its bundle before the
// archiver runs and is removed after the hand-over. An archiver that cannot be started, or that
// returns an exit code other than 0, ends the program (exit code 1); the packet then stays in the
// PACKET folder.
void bundle_packets(frame::Run& run, PacketState& state, outbound::MsgFolder& folder,
                    PacketKind kind);
// Packs the packet (its name in the PACKET folder) into a new bundle of the
// node, named for the day, and hands the bundle to the mailer (flow-file
// line, or file attach and rescan semaphores). before_packing, when given,
// learns the bundle's name before the archiver runs. Failures are fatal as
// in bundle_packets.
void bundle_packet(frame::Run& run, outbound::MsgFolder& folder, int node_index,
                   const std::string& packet_name, const std::string& day_code,
                   const std::function<void(const std::string& bundle)>& before_packing = {});
// The hand-over of a bundle made for the node: its flow-file line
// (BINKLEY), or its file attach sent from the AKA of the index and the
// rescan semaphores (FRONTDOOR); nothing without an interface.
void hand_over_bundle(frame::Run& run, outbound::MsgFolder& folder, int node_index,
                      const std::string& bundle, int aka_index);
// Hands over what a killed run left of its forwarding packets: for every
// ForwardRecord (forward_record.h) in the PACKET folder, the packet of its
// node, taken as it was recorded (the temporary file cut to the committed
// length and ended) or as it was ended, is bundled and handed over; a
// packet already packed into the bundle the record names has that bundle
// handed over unless the node's flow file lists it. Then the record goes.
// A record that names no link node, or whose packet is shorter than it
// says, is reported and left in place. Called before the run opens a packet
// of its own, whose names may be those of the killed run.
void resume_forwarding(frame::Run& run, outbound::MsgFolder& folder, const std::string& day_code);
// Appends the line "^", the bundle's path and CR LF to the node's flow file
// in one piece; a flow file that cannot be opened or written ends the program.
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

// The node's BinkleyTerm flow file: its net and node in eight hexadecimal
// digits, a dot and the extension of its FLOW_TYPE.
std::string flow_file_name(const config::NodeEntry& node);

// A file in a configured folder as written into files for the mailer: the
// configured form when the folder is a DOS path, the host form otherwise.
std::string mailer_path(const std::string& dir, const std::string& name);

}  // namespace marlvex::outbound
