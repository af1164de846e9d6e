// The export scan over a garbled base: the fuzz input is the MSGS file and
// the indexes of the echomail area (or of the netmail conference), opened in
// Read mode from the area's export pointer and scanned as EXPORT does; the
// messages it selects are converted into the packets of the area's two link
// nodes or into *.MSG files of the netmail folder. Then the packets are ended.
//
// Checked afterwards: the base's files are as they were (Read mode writes
// nothing); the export pointer did not go back and did not pass the base's
// high number + 1; every packet written reads as a packet; every *.MSG file
// has its header. A fatal error of the program (a base too short to hold
// its numbers) ends the input, not the fuzzer (fatal_guard.h).
//
// Input: a byte of flags (bit 0: the netmail conference; bit 1: STRIP;
// bit 2: FORCE; bit 3: IGNORE_ECHO OFF; bit 4: MAX_MSGS 2; bit 5: the base
// has no .NDX; bit 6: the base has an .IDX), the export pointer (signed 16
// bits), the .NDX and the .IDX each with a 16-bit length in front, then the
// MSGS file.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "outbound/packets.h"
#include "export/scan.h"
#include "fatal_guard.h"
#include "frame/run.h"
#include "fuzz_check.h"
#include "fuzz_input.h"
#include "installation.h"
#include "msgbase/msg_base.h"
#include "outbound/msg_folder.h"
#include "packet_check.h"

namespace marlvex::fuzz {
namespace {

constexpr char kConfig[] =
    "ORIGIN 2:280/5\n"
    "TAG Fuzz BBS (2:280/5)\n"
    "SYSOP Sam Sysop\n"
    "AKA 1 2:281/10\n"
    "AKA_TAG Fuzz AKA (2:281/10)\n"
    "AKA_DOMAIN akanet\n"
    "PACKET F:\\PACKET\\\n"
    "MAIL F:\\MAIL\\\n"
    "FRONTDOOR F:\\FD\\\n"
    "NET_MAIL F:\\NETBASE\\\n"
    "AREA 1 FUZZ.ECHO F:\\ECHO\\\n"
    "NODE 2:280/4 1\n"
    "NODE 2:281/7 1\n"
    "USE_AKA 1\n";

Installation& installation() {
  // Destroyed at the fuzzer's normal exit, which removes the scratch folder.
  static Installation install(kConfig);
  return install;
}

struct Scan {
  bool opened = false;
  std::int32_t start = 0;  // the pointer after the open
  std::int32_t high = 0;
};

Scan scan(frame::Run& run, outbound::PacketState& packets, int area_index) {
  msgbase::MsgBase base;
  outbound::MsgFolder folder;
  export_::ExportContext ctx{packets, base, folder, {}, {}};
  config::AreaEntry& area = run.cfg.areas[area_index];
  Scan s;
  if (msgbase::open_msg_base(run, base, area_index, &area.export_pointer,
                             msgbase::BaseOpenMode::kRead) != 0)
    return s;
  s.opened = true;
  s.start = area.export_pointer;
  s.high = base.high;
  const std::int32_t pointer = area.export_pointer;
  if (export_::scan_area(run, ctx, area_index) == 1) area.export_pointer = pointer;
  for (int i = 0; i < run.cfg.node_count(); ++i)
    outbound::end_packet(run, packets, i, outbound::PacketKind::kExport);
  return s;
}

}  // namespace
}  // namespace marlvex::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace marlvex;
  fuzz::Installation& install = fuzz::installation();
  fuzz::FuzzInput in(data, size);
  const std::uint8_t flags = in.byte();
  const auto pointer = static_cast<std::int16_t>(in.le16());
  const util::Bytes ndx = in.part();
  const util::Bytes idx = in.part();
  const util::Bytes msgs = in.rest();

  install.reset();
  frame::Run run;
  install.prepare(run);
  const int area_index = (flags & 0x01) ? run.cfg.area_count : 0;
  config::AreaEntry& area = run.cfg.areas[area_index];
  install.write_base(area, msgs, (flags & 0x20) ? std::nullopt : std::optional(ndx),
                     (flags & 0x40) ? std::optional(idx) : std::nullopt);
  area.export_pointer = pointer;
  run.options.strip = (flags & 0x02) ? 1 : 0;
  run.options.force = (flags & 0x04) ? 1 : 0;
  run.cfg.ignore_echo = (flags & 0x08) == 0;
  if (flags & 0x10) run.cfg.max_msgs = 2;

  outbound::PacketState packets;
  outbound::prepare_packets(run, packets, outbound::PacketMode::kExport);
  fuzz::Scan s;
  if (fuzz::run_guarded([&] { s = fuzz::scan(run, packets, area_index); })) return 0;

  const std::string path = install.relative(msgbase::area_msgs_path(area));
  auto same = [&](const std::string& file, util::Bytes given) {
    const std::vector<std::uint8_t> now = install.read(file);
    return std::equal(now.begin(), now.end(), given.begin(), given.end());
  };
  FUZZ_CHECK(same(path, msgs));
  if (!(flags & 0x20)) FUZZ_CHECK(same(msgbase::ndx_path(path), ndx));
  if (flags & 0x40) FUZZ_CHECK(same(msgbase::idx_path(path), idx));
  if (s.opened) {
    FUZZ_CHECK(area.export_pointer >= s.start);
    FUZZ_CHECK(area.export_pointer == s.start ||
               static_cast<std::int64_t>(area.export_pointer) <= std::int64_t{s.high} + 1);
  }
  for (const std::string& name : install.files("PACKET")) {
    FUZZ_CHECK(name.size() > 4 && name.substr(name.size() - 4) == ".PKT");
    fuzz::check_packet(install.read("PACKET/" + name));
  }
  for (const std::string& name : install.files("MAIL"))
    fuzz::check_stored_message(install.read("MAIL/" + name));
  return 0;
}
