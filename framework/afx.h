// Basic types and message numbers of the framework layer. The numbers follow the
// values a Windows developer knows, so a message map reads the same on every system.
#pragma once

#include <cstdint>
#include <string>

namespace fw {

using UINT = std::uint32_t;
using UINT_PTR = std::uintptr_t;
using LRESULT = std::intptr_t;

// Text inside the program is a byte string in code page 936 (GB18030 in practice).
using ByteString = std::string;

inline constexpr UINT kWmDestroy = 0x0002;
inline constexpr UINT kWmPaint = 0x000F;
inline constexpr UINT kWmClose = 0x0010;
inline constexpr UINT kWmQueryDragIcon = 0x0037;
inline constexpr UINT kWmCommand = 0x0111;
inline constexpr UINT kWmTimer = 0x0113;

inline constexpr UINT kBnClicked = 0;
inline constexpr UINT kCbnSelChange = 1;  // the user chose an entry of a drop-down list
inline constexpr UINT kCbnSetFocus = 3;
inline constexpr UINT kCbnDropDown = 7;
// The framework's own: Enter pressed in an editable multi-line box, which takes no Enter as a
// line break (Ctrl+Enter is one). The system sends the dialog its default command there; the
// backends tell it to the box's owner by the box's id instead.
inline constexpr UINT kEnReturn = 0x0F00;

inline constexpr int kIdOk = 1;
inline constexpr int kIdCancel = 2;
inline constexpr int kIdHelp = 0xE146;  // the framework's standard Help command

// One message as the message map sees it.
struct Msg {
  UINT message = 0;
  UINT code = 0;       // notification code of a WM_COMMAND
  int id = 0;          // control or command id of a WM_COMMAND
  UINT_PTR param = 0;  // timer id of a WM_TIMER
};

// A loaded icon resource; a null handle stands for a missing icon.
struct Icon {
  int resourceId = 0;
  int width = 0;
  int height = 0;
  const unsigned char* png = nullptr;
  std::size_t pngSize = 0;
};
using HICON = const Icon*;

struct Rect {
  int left = 0, top = 0, right = 0, bottom = 0;
  int Width() const { return right - left; }
  int Height() const { return bottom - top; }
};

}  // namespace fw
