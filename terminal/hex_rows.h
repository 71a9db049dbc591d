// The hex view of a byte stream, one row per 16 bytes: the offset of the row's first byte,
// the bytes in hex with a gap after the eighth, and their printable ASCII text beside them.
// Shared by every view that shows received bytes in hex. Errors: none.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace term {

inline constexpr std::size_t kHexPerRow = 16;
// A row not yet full is shown once the line has been quiet this long; the next bytes start
// a row of their own.
inline constexpr std::uint32_t kHexQuietMs = 100;

// One row for at most kHexPerRow bytes starting at `offset` in the stream, without a line
// end; a short row keeps the text column where a full row has it.
std::string HexRow(std::uint64_t offset, std::string_view bytes);

}  // namespace term
