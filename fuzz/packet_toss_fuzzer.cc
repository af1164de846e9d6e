// The packet tosser: the fuzz input is a packet left in WORK, tossed into a
// small installation (a plain area, a DUPE area whose duplicate file may be
// garbled too, an area without base, the netmail and lost-mail bases), with
// AreaFix answering the requests it carries and, under TOSS, every echomail
// message forwarded to the other links of its area. IMPORT runs its whole
// phase (the FILE folder holds no bundle); TOSS runs the import half of its
// phase and ends the forwarding packets instead of packing them.
//
// Checked afterwards: every base is sound (base_check.h); the packet is gone
// from WORK or set aside under a name the tosser does not pick up again;
// every forwarding packet and every *.MSG reply reads back; MARLVEX.CFG, which
// AreaFix may have rewritten, still reads with the same tables. A fatal
// error of the program ends the input, not the fuzzer (fatal_guard.h).
//
// Input: a byte of flags (bit 0: NETWORK ON; bit 1: TOSS; bit 2: DUPE_CHECK
// 2; bit 3: the conference bases have an .IDX beside the .NDX; bit 4: the
// plain area's base is given), the duplicate file of the DUPE area, the MSGS
// file and the .NDX of the plain area's base when given, each with a 16-bit
// length in front (a duplicate file of length 0 is left out), then the packet.
//
// A given base may be damaged already: the toss must then not crash, and a
// given base that was sound must be sound afterwards.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "config/reader.h"
#include "outbound/forward_record.h"
#include "outbound/packets.h"
#include "fatal_guard.h"
#include "frame/run.h"
#include "fuzz_check.h"
#include "fuzz_input.h"
#include "host/file.h"
#include "import/dupe_file.h"
#include "import/forward.h"
#include "import/import_phase.h"
#include "import/tosser.h"
#include "installation.h"
#include "msgbase/append.h"
#include "msgbase/msg_base.h"
#include "import/netmail_hooks.h"
#include "outbound/msg_folder.h"
#include "netmail/special_base.h"
#include "packet_check.h"

namespace marlvex::fuzz {
namespace {

constexpr char kConfig[] =
    "ORIGIN 2:280/5\n"
    "TAG Fuzz BBS (2:280/5)\n"
    "SYSOP Sam Sysop\n"
    "AKA 1 2:281/10\n"
    "NET_MAIL F:\\NETBASE\\\n"
    "LOST_MAIL F:\\LOST\\\n"
    "WORK F:\\WORK\\\n"
    "FILE F:\\FILE\\\n"
    "MAIL F:\\MAIL\\\n"
    "FRONTDOOR F:\\FD\\\n"
    "PACKET F:\\PACKET\\\n"
    "NET_TOSS BOTH\n"
    "DUPE_CHECK 20\n"
    "AREA 1 FUZZ.PLAIN F:\\PLAIN\\\n"
    "AREA 2 FUZZ.DUPE F:\\DUPE\\ DUPE\n"
    "AREA 3 FUZZ.PASS F:\\PASS\\ NOBASE\n"
    "AREA 4 FUZZ.HIGH F:\\HIGH\\\n"
    "AREA_LEVEL 20\n"
    "NODE 2:280/4 1,2,3\n"
    "PASSWORD SECRET\n"
    "NODE_LEVEL 10\n"
    "NODE 2:281/7 1-2\n"
    "USE_AKA 1\n"
    "NODE 2:280/5.1 3\n";
constexpr char kConfigFile[] = "MARLVEX.CFG";
constexpr char kConfigPath[] = "F:\\MARLVEX.CFG";
constexpr char kPacketName[] = "0307090B.PKT";

Installation& installation() {
  // Destroyed at the fuzzer's normal exit, which removes the scratch folder.
  static Installation install(kConfig);
  return install;
}

// The import half of TOSS: the packets with forwarding, the last bases
// closed, the netmail folder, and the forwarding packets ended.
void toss(frame::Run& run, import::ImportState& state, outbound::PacketState& packets) {
  import::ForwardCopies forward(packets);
  state.forwarder = &forward;
  const int n = import::find_packets(run.cfg.work, state.packets);
  for (int i = 0; i < n; ++i)
    import::toss_packet(run, state, i, import::TossMode::kToss, run.cfg.work);
  state.forwarder = nullptr;
  import::end_counter_line(run, state);
  msgbase::close_area_base(run, state.base);
  state.netmail_folder->scan_netmail_folder(run, state);
  netmail::close_special_base(run, state.special);
  for (int i = 0; i < run.cfg.node_count(); ++i)
    outbound::end_packet(run, packets, i, outbound::PacketKind::kForward);
}

void run_import(frame::Run& run, bool toss_mode) {
  outbound::MsgFolder folder;
  import::ImportState state(run);
  import::ImportHooks hooks(folder, state);
  hooks.context.config_path = kConfigPath;
  state.areafix = &hooks;
  state.netmail_folder = &hooks;
  if (!toss_mode) {
    import::import_phase(run, state);
    return;
  }
  outbound::PacketState packets;
  outbound::prepare_packets(run, packets, outbound::PacketMode::kToss);
  toss(run, state, packets);
}

void check_config(const Installation& install, const config::Config& before) {
  const std::vector<std::uint8_t> file = install.read(kConfigFile);
  config::Config cfg;
  const config::ReadResult r = config::read_config_text(host::decode_dos_text(file), cfg);
  if (!r.ok)
    property_failed(
        __FILE__, __LINE__,
        "MARLVEX.CFG no longer reads: line " + std::to_string(r.error.line) + ": " + r.error.text);
  FUZZ_CHECK(cfg.areas.size() == before.areas.size());
  FUZZ_CHECK(cfg.node_count() == before.node_count());
  FUZZ_CHECK(cfg.aka_count() == before.aka_count());
  for (int i = 0; i < cfg.node_count(); ++i) {
    FUZZ_CHECK(cfg.nodes[i].address == before.nodes[i].address);
    FUZZ_CHECK(cfg.nodes[i].password == before.nodes[i].password);
    FUZZ_CHECK(cfg.nodes[i].level == before.nodes[i].level);
  }
}

void check_base(const Installation& install, const config::AreaEntry& area) {
  const std::vector<std::string> faults = install.check_base(area);
  if (!faults.empty())
    property_failed(__FILE__, __LINE__,
                    msgbase::area_msgs_path(area) + " is not sound: " + faults[0]);
}

bool ends_with(const std::string& s, const char* tail) {
  const std::string t(tail);
  return s.size() >= t.size() && s.compare(s.size() - t.size(), t.size(), t) == 0;
}

}  // namespace
}  // namespace marlvex::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace marlvex;
  fuzz::Installation& install = fuzz::installation();
  fuzz::FuzzInput in(data, size);
  const std::uint8_t flags = in.byte();
  const util::Bytes dupe_file = in.part();
  const bool plain_given = (flags & 0x10) != 0;
  const util::Bytes plain_msgs = plain_given ? in.part() : util::Bytes();
  const util::Bytes plain_ndx = plain_given ? in.part() : util::Bytes();
  const util::Bytes packet = in.rest();

  install.reset();
  install.scratch().write_file(fuzz::kConfigFile, std::string_view(fuzz::kConfig));
  frame::Run run;
  install.prepare(run);
  run.cfg.network = (flags & 0x01) != 0;
  if (flags & 0x04) run.cfg.dupe_check = 2;
  std::vector<const config::AreaEntry*> bases;
  for (const config::AreaEntry& a : run.cfg.areas)
    if (a.base_mode != config::BaseMode::kNoBase) bases.push_back(&a);
  for (const config::AreaEntry* a : bases) {
    const bool conference = a < &run.cfg.areas[run.cfg.area_count];
    install.write_empty_base(*a, conference && (flags & 0x08) != 0);
  }
  bool plain_sound = true;
  if (plain_given) {
    install.write_base(run.cfg.areas[0], plain_msgs, plain_ndx);
    plain_sound = install.check_base(run.cfg.areas[0]).empty();
  }
  if (!dupe_file.empty())
    install.scratch().write_file(install.relative(import::dupe_file_path(run.cfg.areas[1])),
                                 dupe_file);
  install.scratch().write_file(std::string("WORK/") + fuzz::kPacketName, packet);

  const bool toss_mode = (flags & 0x02) != 0;
  if (fuzz::run_guarded([&] { fuzz::run_import(run, toss_mode); })) return 0;

  for (const config::AreaEntry* a : bases)
    if (a != &run.cfg.areas[0] || plain_sound) fuzz::check_base(install, *a);
  for (const std::string& name : install.files("WORK")) FUZZ_CHECK(!fuzz::ends_with(name, ".PKT"));
  for (const std::string& name : install.files("PACKET")) {
    // The harness ends the forwarding packets without bundling them, so the
    // record that keeps each one safe until its bundle is made stays beside it.
    if (fuzz::ends_with(name, outbound::kForwardRecordExtension)) continue;
    FUZZ_CHECK(fuzz::ends_with(name, ".PKT"));
    fuzz::check_packet(install.read("PACKET/" + name));
  }
  for (const std::string& name : install.files("MAIL"))
    fuzz::check_stored_message(install.read("MAIL/" + name));
  fuzz::check_config(install, install.config());
  return 0;
}
