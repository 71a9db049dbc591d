// Entry point of the window program.
#include <CLI/CLI.hpp>
#include <csignal>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "app/tarvo_app.h"
#include "app/window_backend.h"
#include "app/window_status.h"
#include "serial/net/net_url.h"
#include "serial/serial_library.h"
#include "tarvo_version.h"

namespace {

// The toolkit's option `arg` names, if any: "-style", "--style" and, where it is joined,
// "-style=fusion".
const ToolkitOption* ToolkitOptionOf(std::string_view arg) {
  if (arg.size() < 2 || arg[0] != '-') return nullptr;
  arg.remove_prefix(arg.starts_with("--") ? 2 : 1);
  const std::size_t equals = arg.find('=');
  const std::string_view name = arg.substr(0, equals);
  for (const ToolkitOption& o : ToolkitOptions())
    if (o.name == name && (equals == std::string_view::npos || o.joined)) return &o;
  return nullptr;
}

// The words of the command line that are the toolkit's options and their values, moved from
// `args` (argv[0] stays) to the list returned, which also starts with argv[0] and ends with a
// null pointer, as argv does.
std::vector<char*> TakeToolkitOptions(std::vector<char*>& args) {
  std::vector<char*> toolkit{args[0]}, rest{args[0]};
  for (std::size_t i = 1; i < args.size(); ++i) {
    const ToolkitOption* o = ToolkitOptionOf(args[i]);
    std::vector<char*>& to = o ? toolkit : rest;
    to.push_back(args[i]);
    const bool valueFollows =
        o && !o->value.empty() && std::string_view(args[i]).find('=') == std::string_view::npos;
    if (valueFollows && i + 1 < args.size()) to.push_back(args[++i]);
  }
  args = rest;
  toolkit.push_back(nullptr);
  return toolkit;
}

std::string ToolkitHelp() {
  std::string text;
  for (const ToolkitOption& o : ToolkitOptions())
    text +=
        "  -" + std::string(o.name) + (o.value.empty() ? "" : " " + std::string(o.value)) + "\n";
  return text.empty() ? text : "Window toolkit options:\n" + text + "\n";
}

}  // namespace

int main(int argc, char** argv) {
#ifndef _WIN32
  // An auto log that reaches the user's file size limit is told in the prompt log and
  // stopped, as a full disk is; the signal's default would end the window.
  std::signal(SIGXFSZ, SIG_IGN);
#endif
  std::vector<char*> args(argv, argv + argc);
  // The toolkit keeps its arguments as long as it runs.
  static std::vector<char*> toolkitArgs = TakeToolkitOptions(args);
  static int toolkitArgc = static_cast<int>(toolkitArgs.size()) - 1;

  CLI::App cli{"Tarvo: firmware downloader and serial terminal"};
  // --help and --version print and end here, before any window toolkit looks for a display.
  cli.set_version_flag("--version", "tarvo " TARVO_VERSION_TEXT);
  // The parser's own messages begin as the program's others do.
  cli.failure_message([](const CLI::App* a, const CLI::Error& e) {
    return "tarvo: " + CLI::FailureMessage::simple(a, e);
  });
  cli.footer(ToolkitHelp() + sys::StatusHelp(kWindowStatuses));
  std::vector<std::string> ports;
  cli.add_option("--port", ports,
                 "also list this device path (a pseudo-terminal, a link) or network port "
                 "(rfc2217://HOST:PORT, socket://HOST:PORT; connected only when opened); may "
                 "be repeated")
      ->allow_extra_args(false);  // one path each time it is given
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
  try {
    cli.parse(static_cast<int>(args.size()), args.data());
  } catch (const CLI::Success& e) {  // --help, --version
    const AnswerStreams shown = StreamsForAnswers();
    return cli.exit(e, *shown.out, *shown.err);
  } catch (const CLI::ParseError& e) {
    const AnswerStreams shown = StreamsForAnswers();
    cli.exit(e, *shown.out, *shown.err);
    return kWindowUsage;
  }
  std::vector<std::string> absent;
  for (const auto& p : ports)
    if (serial::net::IsNetUrl(p))
      theApp.m_netPorts.push_back(p);
    else if (!serial::AddUserPort(p))
      absent.push_back(p);
  if (!absent.empty()) {
    // Where the help goes: on Windows a window program has no standard error of its own.
    const AnswerStreams shown = StreamsForAnswers();
    for (const auto& p : absent)
      *shown.err << "tarvo: warning: the port " << p
                 << " does not exist; it is listed once it opens" << std::endl;
  }
  theApp.m_ackPaceAtStart = pace == "ack";
  // Given on the command line, the pace wins over the one the window was left with.
  theApp.m_paceGiven = cli.get_option("--pace")->count() > 0;
  theApp.m_noSettings = noSettings;
  theApp.m_demo = demo;
  // The file-error box is captioned with the program file's name, without extension.
  theApp.m_exeName = std::filesystem::path(argv[0]).stem().string();

  InstallWindowBackend(toolkitArgc, toolkitArgs.data());
  return theApp.Run();
}
