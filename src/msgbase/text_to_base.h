// The text of an imported FidoNet message turned into base text, in place:
// CR and soft CR (0x8D) become the line end 0xE3, LF and the ^A of kludge
// lines are dropped (the kludges stay as ordinary text lines), and lines
// longer than 79 columns are broken at their last space. A message whose
// CHRS kludge names a DOS code page keeps 0x8D as the character it is there.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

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
//
// 0x8D is a soft CR unless the message names a character set in which it is
// a character (soft_cr_is_character): msg.charset, or else the first CHRS or
// CHARSET control line of the text itself.
std::size_t convert_text_to_base(frame::Run& run, InboundMessage& msg, bool netmail);

// The character set that a CHRS (or CHARSET) control line names, given
// without its ^A: the word after the keyword, its colon and blanks ("CP437"
// for "CHRS: CP437 2"), a part of line; empty when the line is none of the two.
std::string_view charset_of_kludge(std::string_view line);

// Whether the byte 0x8D is a character of the set the identifier names,
// whatever its letter case: the 8-bit DOS and IBM code pages, where it is a
// letter or another printable character (CP437 and CP850 "i" with a grave
// accent, CP866 the Cyrillic "EN"), with the old names IBMPC (some IBM code
// page) and +7_FIDO (CP866). In any other set, and without one, 0x8D is the
// soft CR of an earlier editor's line wrap.
bool soft_cr_is_character(std::string_view charset);

}  // namespace marlvex::msgbase
