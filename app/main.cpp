// Entry point of the window program.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "app/tarvo_app.h"
#include "app/window_backend.h"
#include "serial/serial_library.h"

int main(int argc, char** argv) {
  CLI::App cli{"Tarvo: firmware downloader and serial terminal"};
  std::vector<std::string> ports;
  cli.add_option("--port", ports,
                 "also list this device path (a pseudo-terminal, a link); may be repeated");
  cli.allow_extras();  // the window toolkit's own options pass through
  try {
    cli.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return cli.exit(e);
  }
  for (const auto& p : ports)
    if (!serial::AddUserPort(p))
      std::fprintf(stderr,
                   "tarvo: warning: the port %s does not exist; it is listed once it opens\n",
                   p.c_str());
  // The file-error box is captioned with the program file's name, without extension.
  theApp.m_exeName = std::filesystem::path(argv[0]).stem().string();

  InstallWindowBackend(argc, argv);
  return theApp.Run();
}
