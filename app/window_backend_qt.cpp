#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QtGlobal>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "app/window_backend.h"
#include "app/window_status.h"
#include "framework/qt/qt_host.h"

namespace {

// The options every Qt program takes, as QGuiApplication and QApplication document them.
constexpr ToolkitOption kQtOptions[] = {
    {"platform", "NAME[:OPTIONS]"},
    {"platformpluginpath", "PATH"},
    {"platformtheme", "NAME"},
    {"plugin", "NAME"},
    {"qwindowgeometry", "GEOMETRY"},
    {"qwindowicon", "ICON"},
    {"qwindowtitle", "TITLE"},
    {"reverse", ""},
    {"session", "ID"},
    {"display", "DISPLAY"},
    {"geometry", "GEOMETRY"},
    {"style", "STYLE", true},
    {"stylesheet", "FILE", true},
    {"widgetcount", ""},
};

// What the toolkit says while it starts, kept back: should the start fail, it is the reason,
// said in the program's one line.
struct Said {
  QtMsgType type;
  std::string category;
  QString text;
};
std::mutex g_saidMutex;
std::vector<Said> g_said;

std::string Variable(const char* name) {
  const QByteArray value = qgetenv(name);
  return value.isEmpty() ? std::string(name) + " unset" : std::string(name) + "=" + value.data();
}

// Qt ends the process with an abort as soon as a fatal message's handler returns, and a start
// without a platform is fatal: the program ends here itself, before any of its window exists.
[[noreturn]] void NoDisplay(const QString& fatal) {
  std::string line = "tarvo: no display: the window system would not start (" +
                     Variable("DISPLAY") + ", " + Variable("WAYLAND_DISPLAY") + ", " +
                     Variable("QT_QPA_PLATFORM") + ")";
  QStringList reasons;
  for (const Said& s : g_said) reasons << s.text.simplified();
  // Qt's own last words advise reinstalling, which would not help: its first sentence only.
  if (reasons.isEmpty()) reasons << fatal.simplified().section(QLatin1Char('.'), 0, 0);
  line += ": " + reasons.join(QStringLiteral("; ")).toStdString() + "\n";
  std::fputs(line.c_str(), stderr);
  std::fflush(nullptr);
  std::_Exit(kNoDisplay);
}

void KeepWhileStarting(QtMsgType type, const QMessageLogContext& context, const QString& text) {
  std::lock_guard lock(g_saidMutex);
  if (type == QtFatalMsg) NoDisplay(text);
  g_said.push_back({type, context.category ? context.category : "", text});
}

}  // namespace

std::span<const ToolkitOption> ToolkitOptions() {
  return kQtOptions;
}

void InstallWindowBackend(int& argc, char** argv) {
  const QtMessageHandler previous = qInstallMessageHandler(KeepWhileStarting);
  fw::qt::Install(argc, argv);
  qInstallMessageHandler(previous);
  // The start went well: what was said on the way is said now, as it would have been.
  std::lock_guard lock(g_saidMutex);
  for (const Said& s : g_said)
    qt_message_output(s.type, QMessageLogContext(nullptr, 0, nullptr, s.category.c_str()), s.text);
  g_said.clear();
}

// A terminal's program has its standard output and error wherever it was started.
AnswerStreams StreamsForAnswers() {
  return {};
}
