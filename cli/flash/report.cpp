#include "cli/flash/report.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

#include "cli/common/status.h"
#include "cli/flash/outcome.h"
#include "system/crc32.h"

namespace cli {

std::string IsoTime(std::chrono::system_clock::time_point t) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch());
  const std::time_t seconds = static_cast<std::time_t>(ms.count() / 1000);
  const std::tm* utc = std::gmtime(&seconds);  // the main thread's alone
  char text[40];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", utc);
  char out[48];
  std::snprintf(out, sizeof out, "%s.%03dZ", text, static_cast<int>(ms.count() % 1000));
  return out;
}

const char* OutcomeName(const BoardResult& result) {
  if (!result.opened) return kNotOpenedName.data();
  if (result.unconfirmed) return kNotConfirmedName.data();
  if (result.transfer) return EndingOf(*result.transfer).name.data();
  return RowOf(result.outcome).name.data();
}

int GangStatus(const std::vector<BoardResult>& results) {
  int status = kSuccess;
  for (const auto& r : results) status = std::max(status, r.status);
  return status;
}

std::string ResultTable(const std::vector<BoardResult>& results) {
  std::size_t width = 4;
  for (const auto& r : results) width = std::max(width, r.port.size());
  const int w = static_cast<int>(width);
  std::string table;
  char line[512];
  std::snprintf(line, sizeof line, "%-*s  %-24s  %17s  %8s\n", w, "port", "outcome", "bytes",
                "time");
  table += line;
  for (const auto& r : results) {
    char bytes[40];
    std::snprintf(bytes, sizeof bytes, "%lld/%lld", static_cast<long long>(r.acknowledged),
                  static_cast<long long>(r.total));
    std::snprintf(line, sizeof line, "%-*s  %-24s  %17s  %6.1f s\n", w, r.port.c_str(),
                  OutcomeName(r), bytes, r.seconds);
    table += line;
  }
  return table;
}

nlohmann::ordered_json BoardJson(const BoardResult& r, const std::string& crc,
                                 const FlashOptions& o) {
  nlohmann::ordered_json b;
  b["port"] = r.port;
  b["outcome"] = OutcomeName(r);
  b["status"] = r.status;
  b["bytes"] = r.acknowledged;
  b["image_bytes"] = r.total;
  b["crc32"] = crc;
  b["start"] = IsoTime(r.start);
  b["end"] = IsoTime(r.end);
  b["seconds"] = r.seconds;
  b["pace"] = o.pace;
  if (o.protocol != "iap") {
    b["protocol"] = o.protocol;
    if (r.transfer && *r.transfer != xfer::Status::Success) b["detail"] = r.transferDetail;
  }
  if (!o.expect.empty()) {
    b["confirmation"] = r.unconfirmed || r.confirmation.empty()
                            ? nlohmann::ordered_json()
                            : nlohmann::ordered_json(r.confirmation);
  }
  return b;
}

std::string ReportJson(const std::vector<BoardResult>& results, const std::string& imagePath,
                       const boot::ImageLoad& image, const FlashOptions& o) {
  const std::string crc = sys::Crc32Text(image.bytes);
  nlohmann::ordered_json boards = nlohmann::ordered_json::array();
  for (const auto& r : results) boards.push_back(BoardJson(r, crc, o));
  nlohmann::ordered_json report;
  report["image"] = {{"path", imagePath}, {"bytes", image.bytes.size()}, {"crc32", crc}};
  report["pace"] = o.pace;
  if (o.protocol != "iap") report["protocol"] = o.protocol;
  report["status"] = GangStatus(results);
  report["boards"] = std::move(boards);
  // Paths and port names are the user's: whatever they hold, the report stays valid JSON.
  return report.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

}  // namespace cli
