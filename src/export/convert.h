// One PCBoard message in FidoNet form: an echomail copy in the export packet
// of every selected node, or, for the netmail conference, a stored message in
// the netmail folder.
#pragma once

#include <string>

#include "export/scan.h"
#include "frame/run.h"
#include "msgbase/base_format.h"
#include "util/bytes.h"

namespace marlvex::export_ {

// Converts the message (its header and its text as read from the base).
// Returns 0 when it was written, 1 when not: it carries an origin line and
// FORCE is off, or it is a netmail-conference message without a usable
// address (reported).
int convert_message(frame::Run& run, ExportContext& ctx, const std::string& area_tag,
                    int area_index, bool public_flag, const msgbase::MsgHeader& header,
                    util::Bytes text);

}  // namespace marlvex::export_
