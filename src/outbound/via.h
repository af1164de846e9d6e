// The "Via" control line that each system adds when it packs a netmail to
// send it on, and the loop check over a text's Via lines.
//
// format_via() writes the modern form, with the time in UTC:
//   ^AVia 2:280/1 @20250307.140509.UTC Marlvex 1.2<CR>
// "Via" in mixed case, no colon, single blanks between the fields; the
// program name and version are cut to 10 characters each and are meant to be
// single words. The address carries its point when not 0, and "@domain" when
// a domain is given.
//
// scan_via() reads every control line whose keyword is "Via" (in any letter
// case, followed by a blank or a colon), in the modern form and the older
// ones that put the address elsewhere on the line ("^AVia D'Bridge 1.58
// 1:2/3 04/03 20:47", "^AVia ifmail 2:5020/52@fidonet, Mon ..."): every word
// of such a line that is a full zone:net/node[.point][@domain] address counts,
// stray punctuation around it aside. Dates like "04/03" have no zone and never
// count. Addresses compare in all four parts; the domain is not compared.
#pragma once

#include <ctime>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "config/config.h"

namespace marlvex::outbound {

std::string format_via(const config::FtnAddress& address, std::string_view domain, std::time_t when,
                       std::string_view program, std::string_view version);

struct ViaScan {
  int lines = 0;            // Via lines in the text
  bool names_ours = false;  // one of them names one of our addresses
};

ViaScan scan_via(std::string_view text, std::span<const config::FtnAddress> ours);

// A full FidoNet address word "Z:N/F", "Z:N/F.P", either with "@domain":
// each number 1 to 5 digits and at most 65535. nullopt for anything else.
std::optional<config::FtnAddress> parse_full_address(std::string_view word);

}  // namespace marlvex::outbound
