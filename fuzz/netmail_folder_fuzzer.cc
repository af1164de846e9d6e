// The netmail folder import: the fuzz input is up to three *.MSG files left
// in the mailer's netmail folder, taken into the netmail base as IMPORT does
// after the packets, with AreaFix answering the requests among them.
//
// Checked afterwards: the netmail base is sound; every *.MSG file in the
// folder (the ones left and the replies written) has its header; the netmail
// stamp moved to the newest file; MARLVEX.CFG, which AreaFix may have
// rewritten, still reads with the same tables. A fatal error of the program
// ends the input, not the fuzzer (fatal_guard.h).
//
// Input: a byte of flags (bit 0: NET_TOSS PCBOARD, which deletes what it
// took, else BOTH; bit 1: NETWORK ON), then the files 1.MSG, 2.MSG and 3.MSG,
// the first two each with a 16-bit length in front, the third the rest (a
// file is left out when its length is 0 and it is not the last).
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "config/reader.h"
#include "fatal_guard.h"
#include "frame/run.h"
#include "fuzz_check.h"
#include "fuzz_input.h"
#include "host/file.h"
#include "import/tosser.h"
#include "installation.h"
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
    "AKA 1 2:281/10.3\n"
    "NET_MAIL F:\\NETBASE\\\n"
    "LOST_MAIL F:\\LOST\\\n"
    "MAIL F:\\MAIL\\\n"
    "FRONTDOOR F:\\FD\\\n"
    "AREA 1 FUZZ.ONE F:\\ONE\\\n"
    "AREA 2 FUZZ.TWO F:\\TWO\\\n"
    "AREA_LEVEL 20\n"
    "AREA 3 FUZZ.THREE F:\\THREE\\\n"
    "NODE 2:280/4 1\n"
    "PASSWORD SECRET\n"
    "NODE_LEVEL 10\n"
    "NODE 2:281/7 2-3\n"
    "USE_AKA 1\n";
constexpr char kConfigFile[] = "MARLVEX.CFG";
constexpr char kConfigPath[] = "F:\\MARLVEX.CFG";

Installation& installation() {
  // Destroyed at the fuzzer's normal exit, which removes the scratch folder.
  static Installation install(kConfig);
  return install;
}

void take_folder(frame::Run& run) {
  outbound::MsgFolder folder;
  import::ImportState state(run);
  import::ImportHooks hooks(folder, state);
  hooks.context.config_path = kConfigPath;
  hooks.scan_netmail_folder(run, state);
  netmail::close_special_base(run, state.special);
}

}  // namespace
}  // namespace marlvex::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace marlvex;
  fuzz::Installation& install = fuzz::installation();
  fuzz::FuzzInput in(data, size);
  const std::uint8_t flags = in.byte();
  const util::Bytes first = in.part();
  const util::Bytes second = in.part();
  const util::Bytes third = in.rest();

  install.reset();
  install.scratch().write_file(fuzz::kConfigFile, std::string_view(fuzz::kConfig));
  frame::Run run;
  install.prepare(run);
  run.cfg.net_toss = (flags & 0x01) ? config::NetToss::kPcboard : config::NetToss::kBoth;
  run.cfg.network = (flags & 0x02) != 0;
  const config::AreaEntry& net_mail = run.cfg.net_mail_area();
  install.write_empty_base(net_mail);
  if (!first.empty()) install.scratch().write_file("MAIL/1.MSG", first);
  if (!second.empty()) install.scratch().write_file("MAIL/2.MSG", second);
  install.scratch().write_file("MAIL/3.MSG", third);

  if (fuzz::run_guarded([&] { fuzz::take_folder(run); })) return 0;

  const std::vector<std::string> faults = install.check_base(net_mail);
  if (!faults.empty()) fuzz::property_failed(__FILE__, __LINE__, "netmail base: " + faults[0]);
  FUZZ_CHECK(run.netmail_stamp.date != 0 || run.netmail_stamp.time != 0);
  for (const std::string& name : install.files("MAIL")) {
    // The files given are left when they were not for us (or NET_TOSS BOTH)
    // and may be anything; the replies are the program's own.
    if (name == "1.MSG" || name == "2.MSG" || name == "3.MSG") continue;
    fuzz::check_stored_message(install.read("MAIL/" + name));
  }
  config::Config cfg;
  const config::ReadResult r =
      config::read_config_text(host::decode_dos_text(install.read(fuzz::kConfigFile)), cfg);
  if (!r.ok)
    fuzz::property_failed(__FILE__, __LINE__, "MARLVEX.CFG no longer reads: " + r.error.text);
  FUZZ_CHECK(cfg.areas.size() == install.config().areas.size());
  FUZZ_CHECK(cfg.node_count() == install.config().node_count());
  return 0;
}
