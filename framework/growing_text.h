// What a multi-line box keeps of a text that grows at its end, so that an update hands
// over only the new tail. Shared by the window backends.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "system/codec.h"

namespace fw {

struct GrowingText {
  std::size_t shown = 0;  // bytes of the text the box holds
  // A character split between two tails comes out whole with the second; a CR at the
  // end of a tail waits to learn whether an LF follows it, so that CR LF stays one line
  // end.
  sys::GbStreamDecoder decoder;
  bool heldCr = false;

  // The box's text was set as a whole.
  void Reset() {
    shown = 0;
    decoder.Reset();
    heldCr = false;
  }

  // The UTF-8 text to add to the box for the next bytes of the text.
  std::string Feed(std::string_view bytes) {
    std::string utf8 = decoder.Feed(bytes);
    if (heldCr) utf8.insert(utf8.begin(), '\r');
    heldCr = !utf8.empty() && utf8.back() == '\r';
    if (heldCr) utf8.pop_back();
    return utf8;
  }
};

}  // namespace fw
