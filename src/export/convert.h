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

// What convert_message returns besides 0 (written) and 1 (not written, for
// good): a netmail-conference message whose next hop is busy. Nothing was
// written; the scan stops before it, so that the next run sends it.
constexpr int kConvertWait = 2;

// Converts the message (its header and its text as read from the base).
// Returns 0 when it was written, 1 when not: it carries an origin line and
// FORCE is off, or it is a netmail-conference message without a usable
// address or whose hop has no place in the outbound (reported); or
// kConvertWait.
int convert_message(frame::Run& run, ExportContext& ctx, const std::string& area_tag,
                    int area_index, bool public_flag, const msgbase::MsgHeader& header,
                    util::Bytes text);

}  // namespace marlvex::export_
