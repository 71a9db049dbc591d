/*
 * Registers the serial line options with the parser and turns the parsed values back into line
 * settings. The choices come from the serial tables, so a row added there is accepted here too.
 * Parity is chosen by its name and looked up again for the letter the settings carry.
 */
#include "cli/options.h"

#include <CLI/CLI.hpp>
#include <vector>

namespace cli {

namespace {

// One column of a line-settings table, as the values an option accepts.
template <class Value, class Row, std::size_t N, class Field>
std::vector<Value> Column(const Row (&table)[N], Field Row::*field) {
  std::vector<Value> values;
  for (const auto& row : table) values.emplace_back(row.*field);
  return values;
}

template <class Value>
void AddChoice(CLI::App* app, const char* name, Value& value, const char* help,
               const std::vector<Value>& choices) {
  // The default shown in the help is read from value now, so it must be set before this call;
  // parsing writes to it later.
  app->add_option(name, value, help)->check(CLI::IsMember(choices))->capture_default_str();
}

}  // namespace

void AddPortOptions(CLI::App* app, PortOptions& o) {
  app->add_option("--port", o.port, "the serial device (a path; COMn on Windows)")->required();
  AddChoice(app, "--baud", o.baud, "baud rate",
            Column<int>(serial::kBaudRates, &serial::BaudRate::baud));
  AddChoice(app, "--data-bits", o.dataBits, "data bits",
            Column<int>(serial::kDataBits, &serial::DataBits::bits));
  AddChoice(app, "--stop-bits", o.stopBits, "stop bits",
            Column<int>(serial::kStopBits, &serial::StopBits::bits));
  AddChoice(app, "--parity", o.parity, "parity",
            Column<std::string>(serial::kParities, &serial::Parity::name));
}

serial::LineSettings LineSettingsOf(const PortOptions& o) {
  const int row =
      serial::IndexOf(serial::kParities, &serial::Parity::name, std::string_view(o.parity));
  // A negative row means the name was not found, and row 0 stands in for it.
  return {o.baud, o.dataBits, o.stopBits, serial::kParities[row < 0 ? 0 : row].letter};
}

}  // namespace cli
