#include "framework/win32/dialog_builder.h"

#include <commctrl.h>

#include <string>

#include "framework/win32/win32_text.h"

namespace fw::win32 {
namespace {

// The predefined classes' atoms in a dialog item.
constexpr WORD kButtonAtom = 0x0080;
constexpr WORD kEditAtom = 0x0081;
constexpr WORD kStaticAtom = 0x0082;
constexpr WORD kComboBoxAtom = 0x0085;

class Writer {
 public:
  explicit Writer(std::vector<WORD>& words) : words_(words) {}

  void Word(WORD w) { words_.push_back(w); }
  void Dword(DWORD d) {
    Word(LOWORD(d));
    Word(HIWORD(d));
  }
  void Short(int v) { Word(static_cast<WORD>(static_cast<short>(v))); }
  void String(std::wstring_view s) {
    for (wchar_t c : s) Word(static_cast<WORD>(c));
    Word(0);
  }
  void AlignDword() {
    if (words_.size() % 2) Word(0);
  }

 private:
  std::vector<WORD>& words_;
};

struct ItemClass {
  WORD atom;            // 0: by name
  const wchar_t* name;  // when no atom
  DWORD style;
};

ItemClass ClassOf(const ControlTemplate& c) {
  switch (c.kind) {
    case ControlKind::Label:
      return {kStaticAtom, nullptr, SS_LEFT | WS_GROUP};
    case ControlKind::Lamp:
      // Drawn by the backend, which knows whether it is lit.
      return {kStaticAtom, nullptr, SS_OWNERDRAW | WS_GROUP};
    case ControlKind::GroupBox:
      return {kButtonAtom, nullptr, BS_GROUPBOX};
    case ControlKind::DropDownList:
      return {kComboBoxAtom, nullptr, CBS_DROPDOWNLIST | WS_VSCROLL};
    case ControlKind::Edit:
      return {kEditAtom, nullptr,
              ES_LEFT | ES_AUTOHSCROLL | WS_BORDER | (c.readOnly ? ES_READONLY : 0u)};
    case ControlKind::MultiLineEdit:
      // No ES_WANTRETURN: Enter in a box is the dialog's, which never ends on it. Lines are
      // not wrapped, and the horizontal bar brings a long one's rest in view.
      return {kEditAtom, nullptr,
              ES_LEFT | ES_MULTILINE | ES_AUTOVSCROLL | ES_AUTOHSCROLL | WS_VSCROLL | WS_HSCROLL |
                  WS_BORDER | (c.readOnly ? ES_READONLY : 0u)};
    case ControlKind::PushButton:
      // OK, where a box has one, is what Enter presses.
      return {kButtonAtom, nullptr,
              static_cast<DWORD>(c.id == IDOK ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON)};
    case ControlKind::CheckBox:
      return {kButtonAtom, nullptr, BS_AUTOCHECKBOX};
    case ControlKind::ProgressBar:
      return {0, PROGRESS_CLASSW, WS_BORDER | (c.smooth ? PBS_SMOOTH : 0u)};
  }
  return {kStaticAtom, nullptr, 0};
}

}  // namespace

bool TakesFocus(ControlKind kind) {
  return kind == ControlKind::DropDownList || kind == ControlKind::Edit ||
         kind == ControlKind::MultiLineEdit || kind == ControlKind::PushButton ||
         kind == ControlKind::CheckBox;
}

BuiltTemplate::BuiltTemplate(const DialogTemplate& tmpl, Frame frame) {
  Writer w(words_);
  // Centred on the screen, a frame the user can size, with the minimize and maximize boxes;
  // shown by the backend, which lays the controls out as the frame changes.
  constexpr DWORD kWindow = DS_SETFONT | DS_CENTER | WS_POPUP | WS_CAPTION | WS_SYSMENU |
                            WS_MINIMIZEBOX | WS_MAXIMIZEBOX | WS_THICKFRAME;
  constexpr DWORD kBox =
      DS_SETFONT | DS_MODALFRAME | DS_CENTER | WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_VISIBLE;
  w.Dword(frame == Frame::Window ? kWindow : kBox);
  w.Dword(frame == Frame::Window ? WS_EX_APPWINDOW : 0u);
  w.Word(static_cast<WORD>(tmpl.controls.size()));
  w.Short(0);
  w.Short(0);
  w.Short(tmpl.width);
  w.Short(tmpl.height);
  w.Word(0);  // no menu
  w.Word(0);  // the dialog class
  w.String(FromGb(tmpl.caption));
  w.Word(static_cast<WORD>(tmpl.fontPoints));
  w.String(FromGb(tmpl.fontFace));
  for (const ControlTemplate& c : tmpl.controls) {
    const ItemClass cls = ClassOf(c);
    w.AlignDword();
    DWORD style = WS_CHILD | WS_VISIBLE | cls.style;
    if (TakesFocus(c.kind)) style |= WS_TABSTOP;
    if (c.disabled) style |= WS_DISABLED;
    w.Dword(style);
    w.Dword(c.staticEdge ? WS_EX_STATICEDGE : 0u);
    w.Short(c.x);
    w.Short(c.y);
    w.Short(c.w);
    w.Short(c.h);                     // a drop-down list: the height of the opened list
    w.Word(static_cast<WORD>(c.id));  // -1, the static id, for a label or frame
    if (cls.atom) {
      w.Word(0xFFFF);
      w.Word(cls.atom);
    } else {
      w.String(cls.name);
    }
    w.String(FromGb(c.text));
    w.Word(0);  // no creation data
  }
}

}  // namespace fw::win32
