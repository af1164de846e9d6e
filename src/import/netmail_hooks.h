// The netmail side of the packet import: AreaFix for the netmail to
// "AREAFIX" that the tosser has stored, and the netmail-folder scan after the
// packets. One object serves both, so that requests arriving by packet and by
// the folder in one run share what AreaFix keeps (a node's rewritten links).
//
//   import::ImportState state(run);
//   import::ImportHooks hooks(folder, state);  // folder: the run's *.MSG numbering
//   state.areafix = &hooks;
//   state.netmail_folder = &hooks;
#pragma once

#include <cstdint>
#include <span>

#include "frame/run.h"
#include "import/tosser.h"
#include "msgbase/inbound_message.h"
#include "netmail/areafix.h"
#include "netmail/folder_import.h"
#include "outbound/msg_folder.h"

namespace marlvex::import {

class ImportHooks : public import::AreafixProcessor, public import::NetmailFolderImport {
 public:
  ImportHooks(outbound::MsgFolder& folder, import::ImportState& state)
      : context(folder, state.special) {}

  void areafix_request(frame::Run& run, import::ImportState& state, msgbase::InboundMessage& msg,
                       std::span<const std::uint8_t> text) override {
    // The tosser names the packet's origin before it reads the first message.
    netmail::process_areafix_request(run, context, msg, text,
                                     state.packet_origin ? &*state.packet_origin : nullptr);
  }

  std::vector<netmail::AreafixFile> pending_files(frame::Run& run) override {
    return netmail::areafix_files(run, context);
  }
  void files_written(frame::Run& run) override { netmail::areafix_files_written(run, context); }

  // 1 when the folder held *.MSG files (TOSS counts them as mail to import).
  // What the folder held commits as one unit, as a packet does.
  int scan_netmail_folder(frame::Run& run, import::ImportState& state) override {
    return netmail::scan_netmail_folder(
        run, context, true,
        [&state](frame::Run& r, const std::vector<netmail::TakenFile>& remove) {
          import::commit_netmail_folder(r, state, remove);
        });
  }

  netmail::AreafixContext context;
};

}  // namespace marlvex::import
