// The text commands the board's application and bootloader understand, each with the
// line the prompt log shows once it has been sent. Sending reports nothing: a command's
// effect is judged by the board's later replies, never by the write.
#pragma once

#include <string_view>

#include "serial/port.h"

namespace boot {

struct Command {
  std::string_view bytes;    // written exactly, nothing added
  std::string_view logLine;  // the command spelled out with a visible \r\n, then CR LF
};

inline constexpr Command kJumpToIap{"iap\r\n", "已发送app跳转到iap指令 : iap\\r\\n\r\n"};
inline constexpr Command kStartDownload{"iap_down\r\n", "已发送开始下载指令 : iap_down\\r\\n\r\n"};
inline constexpr Command kJumpToApp{"iap_jump_app\r\n",
                                    "已发送iap跳转到app指令 : iap_jump_app\\r\\n\r\n"};
inline constexpr Command kSetAppFlag{"iap_set_flag\r\n",
                                     "已发送iap固化app指令 : iap_set_flag\\r\\n\r\n"};
inline constexpr Command kClearAppFlag{"iap_clear_flag\r\n",
                                       "已发送清除iap固化app指令 : iap_clear_flag\\r\\n\r\n"};

inline constexpr const Command* kCommands[] = {&kJumpToIap, &kStartDownload, &kJumpToApp,
                                               &kSetAppFlag, &kClearAppFlag};

// The command whose bytes these are, or null.
inline const Command* FindCommand(std::string_view bytes) {
  for (const Command* c : kCommands)
    if (c->bytes == bytes) return c;
  return nullptr;
}

struct SentCommand {
  std::string_view logLine;  // for the caller to append where its log lives
  int written;               // what the port said of the write: a count, or negative
};
// Writes the command's bytes exactly as they stand; the line the log shows for it comes back.
inline SentCommand SendCommand(serial::PortLink& link, const Command& command) {
  const int written = link.Write(command.bytes);
  return {command.logLine, written};
}

}  // namespace boot
