// The layout of MARLVEX.CNF, the last-read file: a plain sequence of 32-byte
// records, one per area, holding the area's name, its export pointer and the
// traffic totals (see areas/state_file.h, which reads and writes it). Here,
// below every library that needs the layout: the intent record's recovery
// lowers pointers in a staged copy of the file.
#pragma once

#include <cstddef>

namespace marlvex::frame::last_read {

inline constexpr const char kFileName[] = "MARLVEX.CNF";

// LastReadRecord layout.
constexpr std::size_t kRecordSize = 32;
constexpr std::size_t kNameOffset = 0;
constexpr std::size_t kNameWidth = 20;
constexpr std::size_t kStampDateOffset = 16;
constexpr std::size_t kStampTimeOffset = 18;
constexpr std::size_t kExportPointerOffset = 20;
constexpr std::size_t kExportedTotalOffset = 24;
constexpr std::size_t kImportedTotalOffset = 28;

}  // namespace marlvex::frame::last_read
