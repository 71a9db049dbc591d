// tarvo-cli: the window's serial layer, command set and download unit for scripts, build
// servers and production lines. This file only wires the subcommands: flash (cli/flash/), the
// monitor (cli/monitor/) and the small ones of cli/commands.h.
#include <CLI/CLI.hpp>
#include <string>
#include <vector>

#include "bootloader/commands.h"
#include "cli/commands.h"
#include "cli/common/console.h"
#include "cli/common/options.h"
#include "cli/common/status.h"
#include "cli/flash/flash.h"
#include "cli/monitor/monitor.h"
#include "cli/monitor/monitor_keys.h"
#include "cli/transfer/transfer_command.h"
#include "tarvo_version.h"

int main(int argc, char** argv) {
  // Every path and argument is UTF-8 inside the program, on every system.
  std::vector<std::string> args = cli::ProgramArguments(argc, argv);
  std::vector<char*> argPointers;
  for (auto& a : args) argPointers.push_back(a.data());
  cli::PrepareConsole();

  CLI::App app{"tarvo-cli: flash a board's firmware over its serial bootloader, or watch its port"};
  // "/x" is a path, never an option, on Windows too; set before the subcommands inherit it.
  app.allow_windows_style_options(false);
  app.footer(cli::StatusHelp());
  // Two spaces at least between "-p,--port TEXT ... REQUIRED" and its text, or the manual
  // pages take the two for one; the subcommands share this formatter.
  app.get_formatter()->column_width(32);
  app.require_subcommand(1);
  app.set_version_flag("--version", "tarvo-cli " TARVO_VERSION_TEXT);
  // The parser's own messages begin as every other message of the program does.
  app.failure_message([](const CLI::App* a, const CLI::Error& e) {
    return "tarvo-cli: " + CLI::FailureMessage::simple(a, e);
  });

  auto* listCmd = app.add_subcommand(
      "list",
      "list the serial ports that open, with what the system tells of them: a line each, the "
      "name, the description, then serial=NUMBER and by-id=LINK where the system has them, each "
      "after a tab");
  std::vector<std::string> extraPorts;
  listCmd
      ->add_option("-p,--port", extraPorts,
                   "also try this device path (a pseudo-terminal, a link); may be repeated")
      ->allow_extra_args(false);  // one path each time, as flash's ports
  bool listAll = false;
  listCmd->add_flag("--all", listAll,
                    "also show the ports left out: busy, held by another program (with its "
                    "process id and name where the system tells them), or denied, which this "
                    "user may not open (with the group to join)");

  cli::FlashOptions flash;
  std::string image;
  auto* flashCmd = app.add_subcommand("flash", "download an image through the bootloader");
  cli::AddFlashOptions(flashCmd, flash);
  flashCmd
      ->add_option("FILE", image,
                   "the firmware image: raw bytes, or Intel HEX or Motorola S-record, converted "
                   "(a name ending in .bin is always sent raw)")
      ->required();

  struct OneCommand {
    const char* name;
    const char* help;
    const boot::Command* command;
  };
  const OneCommand singles[] = {
      {"jump-to-iap", "send iap: the application enters its bootloader", &boot::kJumpToIap},
      {"jump-to-app", "send iap_jump_app: the bootloader starts the application",
       &boot::kJumpToApp},
      {"set-flag", "send iap_set_flag: make the application permanent", &boot::kSetAppFlag},
      {"clear-flag", "send iap_clear_flag", &boot::kClearAppFlag},
  };
  cli::PortOptions single;
  const boot::Command* chosen = nullptr;
  for (const auto& s : singles) {
    auto* sub = app.add_subcommand(s.name, s.help);
    cli::AddPortOptions(sub, single);
    sub->callback([&chosen, c = s.command] { chosen = c; });
  }

  cli::MonitorOptions monitor;
  auto* monitorCmd = app.add_subcommand(
      "monitor", "print what arrives and send what is typed or piped in, until interrupted");
  cli::AddMonitorOptions(monitorCmd, monitor);

  cli::TransferOptions sending, receiving;
  auto* sendCmd = app.add_subcommand(
      "send", "send files by XMODEM or YMODEM to a receiver on the port (a bootloader, rb, rx)");
  cli::AddSendOptions(sendCmd, sending);
  auto* receiveCmd = app.add_subcommand(
      "receive", "receive files by XMODEM or YMODEM from a sender on the port (a board, sb, sx)");
  cli::AddReceiveOptions(receiveCmd, receiving);

  auto* demoCmd = app.add_subcommand(
      "demo", "download a sample image to a virtual board and check that it arrived unchanged");

  // The status table is printed once, by the top-level help; the subcommands inherited it.
  for (CLI::App* sub : app.get_subcommands([](CLI::App*) { return true; }))
    sub->footer(std::string(cli::kStatusPointer));
  monitorCmd->footer(cli::MonitorKeysHelp() + "\n" + std::string(cli::kStatusPointer));

  try {
    app.parse(static_cast<int>(argPointers.size()), argPointers.data());
  } catch (const CLI::Success& e) {  // --help, --version
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    // The parser would only say that a command is required: name the word it did not know.
    if (app.get_subcommands().empty() && argPointers.size() > 1 && argPointers[1][0] != '-') {
      std::string known;
      for (const CLI::App* sub : app.get_subcommands([](CLI::App*) { return true; })) {
        if (!known.empty()) known += ", ";
        known += sub->get_name();
      }
      cli::ErrPrintf("tarvo-cli: unknown command \"%s\" (the commands: %s)\n", argPointers[1],
                     known.c_str());
      return cli::kUsage;
    }
    app.exit(e);
    return cli::kUsage;
  }
  if (*listCmd) return cli::List(extraPorts, listAll);
  if (*flashCmd) return cli::Flash(flash, image);
  if (chosen) return cli::SendOne(single, *chosen);
  if (*monitorCmd) return cli::Monitor(monitor);
  if (*sendCmd) return cli::SendFiles(sending);
  if (*receiveCmd) return cli::ReceiveFiles(receiving);
  if (*demoCmd) return cli::Demo();
  return cli::kUsage;
}
