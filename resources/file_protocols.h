// What 发送文件 and 接收文件 speak, in the order of the window's list: the first row is the
// written raw send, which has no protocol of the transfer unit.
#pragma once

#include <optional>

#include "transfer/transfer.h"

namespace res {

struct FileProtocolRow {
  const char* label;  // code page 936
  std::optional<xfer::Protocol> protocol;
};

inline constexpr FileProtocolRow kFileProtocols[] = {
    {"原始", std::nullopt},
    {"XMODEM", xfer::Protocol::XmodemCrc},
    {"XMODEM-1K", xfer::Protocol::Xmodem1k},
    {"YMODEM", xfer::Protocol::Ymodem},
};

}  // namespace res
