// A dialog template: the one description of a dialog's layout, in dialog units.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "framework/afx.h"

namespace fw {

enum class ControlKind {
  Label,
  DropDownList,
  Edit,  // single line
  MultiLineEdit,
  PushButton,
  CheckBox,  // a click turns its check over, then tells the dialog as a button does
  ProgressBar,
  GroupBox,
  Lamp,  // a label with a small lamp before its text, lit or dark; starts dark
};

// How a control follows the window when it is made larger than the template: each edge moves
// by this share, in percent, of the width (left, right) or height (top, bottom) added. All
// zero: the control keeps its place and size.
struct Anchors {
  int left = 0, top = 0, right = 0, bottom = 0;
};

struct ControlTemplate {
  int id;  // -1 for a label or group box without id
  ControlKind kind;
  std::string text;  // code page 936
  int x, y, w, h;    // dialog units
  bool readOnly = false;
  bool disabled = false;
  bool smooth = false;      // progress bars
  bool staticEdge = false;  // the sunken edge of a box for text the user reads
  Anchors anchors{};
};

struct ComboInitData {
  int id;
  std::vector<std::string> items;  // code page 936, added in order
};

struct DialogTemplate {
  int resourceId;
  std::string caption;  // code page 936
  int width, height;    // dialog units
  std::string fontFace;
  int fontPoints;
  std::vector<ControlTemplate> controls;  // template order = tab order
  std::vector<ComboInitData> comboData;

  const ControlTemplate* Find(int id) const {
    for (const auto& c : controls)
      if (c.id == id) return &c;
    return nullptr;
  }
};

// Dialog units to pixels, as the dialog manager does: x * baseX / 4, y * baseY / 8,
// rounded to nearest like MulDiv.
inline int MulDivRound(int value, int mul, int div) {
  long long p = static_cast<long long>(value) * mul;
  return static_cast<int>(p >= 0 ? (p + div / 2) / div : -((-p + div / 2) / div));
}
inline int DluToPixelsX(int x, int baseX) {
  return MulDivRound(x, baseX, 4);
}
inline int DluToPixelsY(int y, int baseY) {
  return MulDivRound(y, baseY, 8);
}

// Where a control placed at `written` (pixels, for the template's size) stands once the
// window's client area is `dx` wider and `dy` higher than that; less than it too, where a
// small screen makes the window smaller than the template.
// A control never goes below no size at all.
inline Rect Anchored(const Rect& written, const Anchors& a, int dx, int dy) {
  Rect r{written.left + MulDivRound(dx, a.left, 100), written.top + MulDivRound(dy, a.top, 100),
         written.right + MulDivRound(dx, a.right, 100),
         written.bottom + MulDivRound(dy, a.bottom, 100)};
  r.right = std::max(r.right, r.left);
  r.bottom = std::max(r.bottom, r.top);
  return r;
}

}  // namespace fw
