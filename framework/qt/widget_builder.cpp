#include "framework/qt/widget_builder.h"

#include <QAbstractItemView>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QFontMetrics>
#include <QGroupBox>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <algorithm>
#include <climits>

#include "framework/qt/blank_glyphs.h"
#include "framework/qt/byte_text_view.h"
#include "framework/qt/qt_text.h"

namespace fw::qt {
namespace {

// The template's multi-line boxes take no Enter as a line break: Enter is the dialog's (and
// ends nothing there), so it adds nothing to the text, while Ctrl+Enter breaks the line, as
// in the system's own multi-line box without that style. The box's owner is told of the Enter.
class TemplateEdit : public QPlainTextEdit {
 public:
  TemplateEdit(QWidget* parent, std::function<void()> enter)
      : QPlainTextEdit(parent), enter_(std::move(enter)) {}

 protected:
  void keyPressEvent(QKeyEvent* e) override {
    if (e->key() != Qt::Key_Return && e->key() != Qt::Key_Enter) {
      QPlainTextEdit::keyPressEvent(e);
      return;
    }
    if (!(e->modifiers() & Qt::ControlModifier)) {
      if (isReadOnly()) {
        e->ignore();
        return;
      }
      e->accept();
      enter_();
      return;
    }
    if (!isReadOnly()) insertPlainText(QStringLiteral("\n"));
    e->accept();
  }

 private:
  std::function<void()> enter_;
};

// A drop-down box tells its owner before its list opens, so that the owner can fill the
// list afresh (the system's dialog manager sends CBN_DROPDOWN at that point). Its entries are
// readable however narrow the box: the open list is as wide as the longest, and the closed
// box shows its whole entry as a tooltip (a long device path is clipped in the box).
class DropDownBox : public QComboBox {
 public:
  DropDownBox(QWidget* parent, std::function<void()> droppingDown)
      : QComboBox(parent), droppingDown_(std::move(droppingDown)) {
    connect(this, &QComboBox::currentIndexChanged, this, [this] { setToolTip(currentText()); });
  }

  void showPopup() override {
    if (droppingDown_) droppingDown_();
    const QFontMetrics metrics(view()->font());
    int widest = 0;
    for (int i = 0; i < count(); ++i)
      widest = std::max(widest, metrics.horizontalAdvance(itemText(i)));
    // The item's own margins and the list's frame and scroll bar beside the text.
    const int beside = 2 * view()->frameWidth() + style()->pixelMetric(QStyle::PM_ScrollBarExtent) +
                       4 * style()->pixelMetric(QStyle::PM_FocusFrameHMargin) + 8;
    view()->setMinimumWidth(widest + beside);
    QComboBox::showPopup();
  }

 private:
  std::function<void()> droppingDown_;
};

}  // namespace

Lamp::Lamp(const QString& text, QWidget* parent) : QLabel(text, parent) {
  setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  setIndent(Diameter() + Diameter() / 2);  // the light, and a gap before the text
}

int Lamp::Diameter() const {
  return std::max(6, fontMetrics().height() * 3 / 5);
}

void Lamp::SetLit(bool lit) {
  if (lit == lit_) return;
  lit_ = lit;
  update();
}

void Lamp::paintEvent(QPaintEvent* e) {
  QLabel::paintEvent(e);
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QColor light = lit_ ? QColor(40, 200, 40) : QColor(110, 110, 110);
  if (!isEnabled()) light = light.lighter(lit_ ? 130 : 170);
  p.setPen(QPen(light.darker(150), 1));
  p.setBrush(light);
  const int d = Diameter();
  p.drawEllipse(QRectF(1.5, (height() - d) / 2.0 + 0.5, d - 1, d - 1));
}

BuiltWindow BuildWidgets(QDialog& window, const DialogTemplate& tmpl, const Options& options,
                         QObject& receiver, const std::function<void(int id, UINT code)>& notify) {
  BuiltWindow built;
  window.setWindowTitle(FromGb(tmpl.caption));
  // The program's main window, not a dialog of another: window managers let the user
  // maximize it.
  window.setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                        Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                        Qt::WindowMaximizeButtonHint | Qt::WindowCloseButtonHint);
  QFont font(QString::fromStdString(options.fontFamily), options.fontPoints);
  window.setFont(font);
  QFontMetrics fm(font);
  // The dialog base units: the font's average character width and its height.
  const int baseX = (fm.horizontalAdvance(
                         QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz")) /
                         26 +
                     1) /
                    2;
  const int baseY = fm.height();
  auto px = [&](const ControlTemplate& c) {
    return QRect(DluToPixelsX(c.x, baseX), DluToPixelsY(c.y, baseY), DluToPixelsX(c.w, baseX),
                 DluToPixelsY(c.h, baseY));
  };
  std::vector<QWidget*> groups;
  QWidget* previous = nullptr;
  for (const auto& c : tmpl.controls) {
    QWidget* w = nullptr;
    QRect r = px(c);
    switch (c.kind) {
      case ControlKind::Label:
        w = new QLabel(FromGb(c.text), &window);
        break;
      case ControlKind::Lamp:
        w = new Lamp(FromGb(c.text), &window);
        break;
      case ControlKind::GroupBox:
        w = new QGroupBox(FromGb(c.text), &window);
        groups.push_back(w);
        break;
      case ControlKind::DropDownList: {
        const int id = c.id;
        auto* combo = new DropDownBox(&window, [notify, id] { notify(id, kCbnDropDown); });
        QObject::connect(combo, &QComboBox::activated, &receiver,
                         [notify, id] { notify(id, kCbnSelChange); });
        combo->setEditable(false);
        combo->setMaxVisibleItems(std::max(1, (c.h - 14) / 8));
        combo->installEventFilter(&receiver);
        // The template gives the height of the opened list; the closed box is one line.
        r.setHeight(DluToPixelsY(12, baseY) + 2);
        w = combo;
        break;
      }
      case ControlKind::Edit: {
        auto* edit = new QLineEdit(&window);
        edit->setReadOnly(c.readOnly);
        w = edit;
        break;
      }
      case ControlKind::MultiLineEdit: {
        if (c.readOnly) {
          // A read-only box can grow for hours: a view over the bytes, not an editor.
          w = new ByteTextView(&window);
          break;
        }
        auto* edit = new TemplateEdit(&window, [notify, id = c.id] { notify(id, kEnReturn); });
        edit->setReadOnly(c.readOnly);
        edit->setLineWrapMode(QPlainTextEdit::NoWrap);
        // Long lines are not wrapped: a bar, when one is too long, brings the rest in view.
        edit->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        edit->setTabChangesFocus(true);
        edit->setUndoRedoEnabled(false);
        edit->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        new BlankGlyphHighlighter(edit->document(), font);  // owned by the document
        w = edit;
        break;
      }
      case ControlKind::PushButton: {
        auto* button = new QPushButton(FromGb(c.text), &window);
        button->setAutoDefault(true);  // Enter on the focused button clicks it
        const int id = c.id;
        QObject::connect(button, &QPushButton::clicked, &receiver,
                         [notify, id] { notify(id, kBnClicked); });
        w = button;
        break;
      }
      case ControlKind::CheckBox: {
        auto* box = new QCheckBox(FromGb(c.text), &window);
        const int id = c.id;
        QObject::connect(box, &QCheckBox::clicked, &receiver,
                         [notify, id] { notify(id, kBnClicked); });
        w = box;
        break;
      }
      case ControlKind::ProgressBar: {
        auto* bar = new QProgressBar(&window);
        bar->setTextVisible(false);
        // The style fills an empty bar with the colour of a text field; a darker trough
        // shows it as a bar at rest.
        QPalette palette = bar->palette();
        palette.setColor(QPalette::Base, palette.color(QPalette::Window).darker(112));
        bar->setPalette(palette);
        bar->setRange(0, 100);
        bar->setValue(0);
        w = bar;
        break;
      }
    }
    w->setGeometry(r);
    w->setEnabled(!c.disabled);
    if (c.id >= 0) w->setObjectName(QString::number(c.id));
    const bool tabStop = c.kind == ControlKind::DropDownList || c.kind == ControlKind::Edit ||
                         c.kind == ControlKind::MultiLineEdit ||
                         c.kind == ControlKind::PushButton || c.kind == ControlKind::CheckBox;
    w->setFocusPolicy(tabStop ? Qt::StrongFocus : Qt::NoFocus);
    if (tabStop) {
      if (previous) QWidget::setTabOrder(previous, w);
      if (!built.firstFocus) built.firstFocus = w;
      previous = w;
    }
    built.controls.push_back({c.id, c.kind, w, r, c.anchors});
  }
  for (QWidget* g : groups) g->lower();  // frames stay behind what they frame
  built.written = QSize(DluToPixelsX(tmpl.width, baseX), DluToPixelsY(tmpl.height, baseY));
  const QSize opening = built.written.boundedTo(RoomOnScreen(window));
  window.setMinimumSize(opening);
  window.resize(opening);
  LayOut(built, opening);
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    QRect area = screen->availableGeometry();
    window.move(area.center() - window.rect().center());
  }
  return built;
}

void LayOut(const BuiltWindow& built, QSize size) {
  const int dx = size.width() - built.written.width();
  const int dy = size.height() - built.written.height();
  for (const BuiltControl& c : built.controls) {
    const QRect& w = c.written;
    const Rect r = Anchored({w.left(), w.top(), w.left() + w.width(), w.top() + w.height()},
                            c.anchors, dx, dy);
    c.widget->setGeometry(r.left, r.top, r.Width(), r.Height());
  }
}

QSize RoomOnScreen(const QWidget& window) {
  const QScreen* screen = window.screen() ? window.screen() : QGuiApplication::primaryScreen();
  if (!screen) return {INT_MAX, INT_MAX};
  // The frame is the window manager's and unknown until the window is up: the style's
  // title bar and a border on each side stand in for it.
  const QStyle* style = window.style();
  const int border = 2 * style->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, &window);
  const int title = style->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, &window);
  const QSize room = screen->availableGeometry().size() - QSize(2 * border, title + 2 * border);
  return room.expandedTo(QSize(1, 1));
}

}  // namespace fw::qt
