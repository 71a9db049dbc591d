// Texts between the program's code page 936 and the toolkit's own strings; internal
// to the Qt backend.
#pragma once

#include <QString>
#include <string>
#include <string_view>

#include "system/codec.h"

namespace fw::qt {

inline QString FromGb(std::string_view gb) {
  return QString::fromStdString(sys::GbToUtf8(gb));
}
inline std::string ToGb(const QString& s) {
  return sys::Utf8ToGb(s.toStdString());
}

}  // namespace fw::qt
