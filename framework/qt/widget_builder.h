// Builds a dialog's window from its template: one widget per control, placed in pixels
// from dialog units, in the template's tab order. Internal to the Qt backend.
#pragma once

#include <functional>
#include <vector>

#include "framework/dialog_template.h"
#include "framework/qt/qt_host.h"

class QDialog;
class QObject;
class QWidget;

namespace fw::qt {

struct BuiltControl {
  int id;
  ControlKind kind;
  QWidget* widget;
};

struct BuiltWindow {
  std::vector<BuiltControl> controls;  // template order
  QWidget* firstFocus = nullptr;       // the first control that takes the focus
};

// Fills `window` (caption, frame, font, controls, fixed size) and centres it on the
// screen. `receiver` watches the focus of the drop-down lists and owns the buttons'
// connections; a click calls `clicked` with the button's id, and a drop-down box about to
// open its list calls `droppingDown` with the box's id.
BuiltWindow BuildWidgets(QDialog& window, const DialogTemplate& tmpl, const Options& options,
                         QObject& receiver, const std::function<void(int id)>& clicked,
                         const std::function<void(int id)>& droppingDown);

}  // namespace fw::qt
