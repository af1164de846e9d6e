// The two systems of the tests that run marlvex, each in the scratch
// folder: our system 2:280/1 (a Marlvex installation and its binkd, whose
// outbound is the PACKET folder and whose inbound is the FILE folder) and
// its link 2:280/2 (crashmail and its binkd on crashmail's folders). The
// binkd pair shares a session password; the link listens on loopback and
// our binkd calls it.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "interop/binkd.h"
#include "interop/crashmail.h"
#include "interop/installation.h"
#include "support/run_binary.h"

namespace marlvex::interop {

// How our configuration writes its paths: POSIX folders, or DOS paths on
// drive C: mapped to a folder by MARLVEX_DRIVE_C (binkd then reads the flow
// files through ftrans).
enum class PathForm { kPosix, kDos };

// Every peer the tests with marlvex use.
extern const std::vector<std::string> kAllPeers;

class Network {
 public:
  // link_packer: the packer of our node in the link's crashmail.
  explicit Network(PathForm form = PathForm::kPosix, const std::string& link_packer = "ZIP");

  // A folder of our installation (relative, "/" between its parts) as the
  // configuration names it and as it is on disk.
  std::string cfg(const std::string& rel) const;
  std::string host(const std::string& rel) const;
  // The MSGS file of a base folder (PCB/ONE, PCB/NET with MATRIX, ...).
  std::string msgs(const std::string& area) const;

  // MARLVEX.CFG of our system: conferences MARLVEX.ONE (1) and MARLVEX.TWO
  // (2), the netmail and lost-mail bases, INTERFACE BINKLEY, and the link's
  // NODE line followed by node_lines.
  std::string config(const std::string& node_lines = "COMPRESS ZIP\n") const;
  // Writes the configuration and makes the folders and the empty bases.
  ::testing::AssertionResult install(const std::string& node_lines = "COMPRESS ZIP\n");
  testing::RunResult run(const std::vector<std::string>& args) const;

  // One session of our binkd with the link's: what we queued goes out,
  // what the link queued for us comes in.
  ::testing::AssertionResult call_link();

  // The bundle our last EXPORT queued for the link: the flow file's lines.
  std::vector<std::string> flow_lines() const;

  PathForm form;
  testing::ScratchDir dir;
  Installation ours;
  Crashmail link;
  Binkd our_binkd;
  Binkd link_binkd;

 private:
  bool linked_ = false;
};

// The host paths of the MSGS files of every base of our installation.
std::vector<std::string> all_bases(const Network& net);

}  // namespace marlvex::interop
