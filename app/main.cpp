// Entry point of the window program.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "app/tarvo_app.h"
#include "app/window_backend.h"
#include "serial/serial_library.h"
#include "tarvo_version.h"

int main(int argc, char** argv) {
  CLI::App cli{"Tarvo: firmware downloader and serial terminal"};
  // --help and --version print and end here, before any window toolkit looks for a display.
  cli.set_version_flag("--version", "tarvo " TARVO_VERSION_TEXT);
  std::vector<std::string> ports;
  cli.add_option("--port", ports,
                 "also list this device path (a pseudo-terminal, a link); may be repeated");
  std::string pace = "fixed";
  cli.add_option("--pace", pace,
                 "the download's pace at start: fixed (the protocol's pauses) or ack (the next "
                 "packet as soon as the reply is in), for this run; the window menu switches "
                 "it, and a switch there is kept for the next start")
      ->check(CLI::IsMember({"fixed", "ack"}))
      ->capture_default_str();
  bool noSettings = false;
  cli.add_flag("--no-settings", noSettings,
               "start with the default port, line settings, folders and pace, and store nothing "
               "when the window closes");
  bool demo = false;
  cli.add_flag("--demo", demo,
               "also list a virtual board inside the program, last among the ports: a whole "
               "download with no hardware");
  cli.allow_extras();  // the window toolkit's own options pass through
  try {
    cli.parse(argc, argv);
  } catch (const CLI::Success& e) {  // --help, --version
    const AnswerStreams shown = StreamsForAnswers();
    return cli.exit(e, *shown.out, *shown.err);
  } catch (const CLI::ParseError& e) {
    const AnswerStreams shown = StreamsForAnswers();
    // A usage error ends with 2, as tarvo-cli's and tarvo-board's do.
    cli.exit(e, *shown.out, *shown.err);
    return 2;
  }
  for (const auto& p : ports)
    if (!serial::AddUserPort(p))
      std::fprintf(stderr,
                   "tarvo: warning: the port %s does not exist; it is listed once it opens\n",
                   p.c_str());
  theApp.m_ackPaceAtStart = pace == "ack";
  // Given on the command line, the pace wins over the one the window was left with.
  theApp.m_paceGiven = cli.get_option("--pace")->count() > 0;
  theApp.m_noSettings = noSettings;
  theApp.m_demo = demo;
  // The file-error box is captioned with the program file's name, without extension.
  theApp.m_exeName = std::filesystem::path(argv[0]).stem().string();

  InstallWindowBackend(argc, argv);
  return theApp.Run();
}
