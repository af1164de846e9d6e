// The packets that the mailer leaves in FILE on their own, outside any
// bundle: binkd receives a link's netmail that way (as xxxxxxxx.pkt). Each
// *.PKT of FILE, any letter case, comes into WORK under a name no other
// packet there has, and is tossed from there with the sender check like a
// packet of a bundle.
//
// binkd receives a file under a temporary name (*.dt beside its *.hr) and
// gives it its real name only once it is complete, so a *.PKT in FILE is
// whole; nothing else is taken.
//
// FILE and WORK on one file system: the packet is renamed into WORK, one
// step that leaves it in one of the two places. On two file systems it is
// copied into a stage in WORK (stage.h), put on disk and recorded there, and
// deleted from FILE only then; the copy comes into WORK after the deletion is
// on disk. A run killed on the way leaves the packet in FILE and a stage
// that the next run drops, or a stage whose packet is gone from FILE, which
// the next run completes: the packet is tossed once, and never lost.
#pragma once

#include <string>

#include "frame/run.h"
#include "import/stage.h"

namespace marlvex::import {

// Takes the packets of FILE into WORK (a host path), its names in `names`.
// Symbolic links in FILE are left alone and reported. A packet that cannot
// be moved, copied or deleted is fatal ("Cannot write to ", "Cannot delete ").
// Nothing happens when FILE is WORK itself.
void take_bare_packets(frame::Run& run, FolderNames& names, const std::string& work);

}  // namespace marlvex::import
