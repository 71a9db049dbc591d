#include "app/window_backend.h"
#include "framework/qt/qt_host.h"

void InstallWindowBackend(int& argc, char** argv) {
  fw::qt::Install(argc, argv);
}

// A terminal's program has its standard output and error wherever it was started.
AnswerStreams StreamsForAnswers() {
  return {};
}
