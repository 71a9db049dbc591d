// Builds a dialog's window from its template: one widget per control, placed in pixels
// from dialog units, in the template's tab order. Internal to the Qt backend.
#pragma once

#include <QLabel>
#include <QRect>
#include <QSize>
#include <functional>
#include <vector>

#include "framework/dialog_template.h"
#include "framework/qt/qt_host.h"

class QDialog;
class QObject;
class QWidget;

namespace fw::qt {

// A lamp: its label's text after a small round light, green when lit, grey when dark, and
// paler when the lamp is disabled.
class Lamp : public QLabel {
 public:
  Lamp(const QString& text, QWidget* parent);
  void SetLit(bool lit);
  bool IsLit() const { return lit_; }

 protected:
  void paintEvent(QPaintEvent* e) override;

 private:
  int Diameter() const;
  bool lit_ = false;
};

struct BuiltControl {
  int id;
  ControlKind kind;
  QWidget* widget;
  QRect written;  // where the template puts it, in pixels
  Anchors anchors;
};

struct BuiltWindow {
  std::vector<BuiltControl> controls;  // template order
  QWidget* firstFocus = nullptr;       // the first control that takes the focus
  QSize written;                       // the template's size in pixels
};

// Where each control of `built` goes in a window whose client area is `size`.
void LayOut(const BuiltWindow& built, QSize size);

// The largest client area that fits in the work area of the screen `window` is on (or the
// primary screen), its frame beside it.
QSize RoomOnScreen(const QWidget& window);

// Fills `window` (caption, frame, font, controls, size) and centres it on the screen. It
// opens at the template's size, the smallest it takes, unless the screen's work area is
// smaller: then it fits that. `receiver` watches the focus of the drop-down lists and owns the
// controls' connections; what the user does to a control calls `notify` with its id and the
// notification's code: a click (a push button, a check box), a drop-down box about to open its
// list or an entry chosen in it, Enter in an editable multi-line box.
BuiltWindow BuildWidgets(QDialog& window, const DialogTemplate& tmpl, const Options& options,
                         QObject& receiver, const std::function<void(int id, UINT code)>& notify);

}  // namespace fw::qt
