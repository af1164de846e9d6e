// The text of an imported FidoNet message turned into base text, in place:
// CR and soft CR (0x8D) become the line end 0xE3, LF and the ^A of kludge
// lines are dropped (the kludges stay as ordinary text lines), and lines
// longer than 79 columns are broken at their last space.
#pragma once

#include <cstddef>

#include "frame/run.h"
#include "msgbase/inbound_message.h"

namespace marlvex::msgbase {

// Converts msg.text, which ends at its first NUL or at the end of the vector,
// and returns the converted length; msg.text is resized to it. The write
// position never passes the read position.
//
// Line breaking: a column counts the characters since the last line end; when
// it passes 79, the line breaks at the last space written if no more than 78
// characters follow that space (the new line then holds those characters);
// otherwise the line stays whole and the count starts again.
//
// netmail: the INTL kludge sets msg.origin_zone (the zone of its second
// address) and the FMPT kludge msg.origin_point; without them both keep the
// values the caller preset, as they do when a kludge carries no number.
//
// A text that would convert to more than 65,535 bytes is cut with the report
// "ERROR: Message text to long!": the result then holds 65,535 bytes whose
// last one is a NUL (the text ends one byte early) and 65,535 is returned.
std::size_t convert_text_to_base(frame::Run& run, InboundMessage& msg, bool netmail);

}  // namespace marlvex::msgbase
