// A dialog template: the one description of a dialog's layout, in dialog units.
#pragma once

#include <string>
#include <vector>

namespace fw {

enum class ControlKind {
  Label,
  DropDownList,
  Edit,  // single line
  MultiLineEdit,
  PushButton,
  ProgressBar,
  GroupBox,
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

}  // namespace fw
