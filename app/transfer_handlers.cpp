// Files by a protocol of the transfer unit: 发送文件 by the protocol chosen beside it (原始, the
// first, is the raw send of terminal_handlers.cpp) and 接收文件 by YMODEM or XMODEM. A run
// blocks the window as the download does: the receive tick stops, the window stays painted,
// the bar and the prompt log follow it, and the button it was started from (or Esc) stops it.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "app/tarvo_dlg.h"
#include "resources/file_protocols.h"
#include "resources/resource.h"
#include "system/codec.h"
#include "system/path.h"
#include "transfer/received_files.h"
#include "transfer/transfer.h"

namespace {

constexpr int kProgressMax = 1000;
// How often a run's waits let the window paint: often enough to look alive, seldom enough
// that a fast line does not spend its time on it.
constexpr std::uint32_t kPaintEveryMs = 30;

std::optional<xfer::Protocol> ProtocolAt(int sel) {
  if (sel < 0 || sel >= static_cast<int>(std::size(res::kFileProtocols))) return std::nullopt;
  return res::kFileProtocols[sel].protocol;
}

// How the settings keep a row.
const char* WordOf(const res::FileProtocolRow& row) {
  return row.protocol ? xfer::ProtocolName(*row.protocol) : "raw";
}

const char* ProtocolLabel(xfer::Protocol p) {
  for (const res::FileProtocolRow& row : res::kFileProtocols)
    if (row.protocol == p) return row.label;
  return xfer::ProtocolName(p);
}

// How a run ended, in the prompt log's words.
const char* OutcomeText(xfer::Status s, bool sending) {
  switch (s) {
    case xfer::Status::Success:
      return sending ? "文件发送完成" : "文件接收完成";
    case xfer::Status::Cancelled:
      return "传输已取消";
    case xfer::Status::FarCancelled:
      return "对方取消了传输";
    case xfer::Status::NoStart:
      return sending ? "接收方没有响应, 传输未开始" : "发送方没有响应, 传输未开始";
    case xfer::Status::Retries:
      return "重试次数已用完, 传输失败";
    case xfer::Status::OutOfStep:
      return "数据块序号错乱, 传输失败";
    case xfer::Status::PortLost:
      return "串口丢失, 传输中止";
    case xfer::Status::Refused:
      return "文件未被接收";
    case xfer::Status::PastSize:
      return "收到的数据超出了文件的大小, 传输中止";
    case xfer::Status::WriteFailed:
      return "收到的数据无法写入文件, 传输中止";
  }
  return "传输失败";
}

// A file of the batch that is there already is replaced only when the user says so, asked
// while its block 0 waits for the answer; each file takes its place through the unit's sink.
class AskingFolderSink : public xfer::Sink {
 public:
  AskingFolderSink(CTarvoDlg& dlg, std::string folder)
      : dlg_(dlg), folder_(folder), inner_(std::move(folder), true) {}

  bool Begin(const xfer::IncomingFile& file, std::string& why, std::string& note) override {
    const xfer::SafeName safe = xfer::MakeSafeName(file.name);
    if (safe.verdict != xfer::NameVerdict::Refused) {
      const std::string final = sys::JoinDialogPath(folder_, sys::NameInSystem(safe.name));
      if (sys::Exists(final) &&
          !dlg_.AskYesNo("文件 " + sys::PathToText(final) + " 已存在, 是否覆盖?", "提示")) {
        why = final + " is there already; it was kept";
        return false;
      }
    }
    return inner_.Begin(file, why, note);
  }
  bool Write(std::string_view bytes, std::string& why) override { return inner_.Write(bytes, why); }
  bool Finish(std::string& why) override { return inner_.Finish(why); }
  void Abandon() override { inner_.Abandon(); }
  const std::vector<std::string>& saved() const { return inner_.saved(); }

 private:
  CTarvoDlg& dlg_;
  std::string folder_;
  xfer::FolderSink inner_;
};

}  // namespace

bool CTarvoDlg::FileProtocolChosen() {
  return ProtocolAt(ComboGetCurSel(IDC_FILE_PROTOCOL)).has_value();
}

std::string CTarvoDlg::FileProtocolWord() {
  const int sel = ComboGetCurSel(IDC_FILE_PROTOCOL);
  return sel >= 0 && sel < static_cast<int>(std::size(res::kFileProtocols))
             ? WordOf(res::kFileProtocols[sel])
             : WordOf(res::kFileProtocols[0]);
}

void CTarvoDlg::SelectFileProtocol(std::string_view word) {
  for (std::size_t i = 0; i < std::size(res::kFileProtocols); ++i)
    if (word == WordOf(res::kFileProtocols[i]))
      ComboSetCurSel(IDC_FILE_PROTOCOL, static_cast<int>(i));
}

xfer::Result CTarvoDlg::RunTransfer(int button, bool sending, const TransferBody& body) {
  // Nothing else reads the port meanwhile, as for the download.
  StopReceiveTick();
  const std::string caption = GetDlgItemText(button);
  SetDlgItemText(button, "取消");
  WatchCancel(button);
  ProgressSetPos(IDC_PROGRESS, 0);

  std::uint32_t paintedAt = GetTickCount();
  xfer::Hooks hooks;
  hooks.now = [this] { return GetTickCount(); };
  hooks.cancel = [this, &paintedAt] {
    if (GetTickCount() - paintedAt >= kPaintEveryMs) {
      paintedAt = GetTickCount();
      KeepPainted();
    }
    return CancelAsked();
  };
  hooks.progress = [this](const xfer::Progress& p) {
    // XMODEM tells no size: the bar shows work under way.
    if (p.total <= 0) {
      ProgressSetBusy(IDC_PROGRESS, true);
      SetTaskbarProgress(fw::TaskbarState::Busy);
      return;
    }
    ProgressSetBusy(IDC_PROGRESS, false);
    const std::int64_t done = std::min(p.done, p.total);
    ProgressSetPos(IDC_PROGRESS, static_cast<int>(done * kProgressMax / p.total));
    SetTaskbarProgress(fw::TaskbarState::Normal, static_cast<std::uint64_t>(done),
                       static_cast<std::uint64_t>(p.total));
  };
  hooks.note = [this](std::string_view text) {
    m_strPrompt += "说明: ";
    m_strPrompt += text;
    m_strPrompt += "\r\n";
    ShowPrompt();
  };
  xfer::Endpoint end{m_serial, m_nPort, {}, std::move(hooks)};
  const xfer::Result result = body(end);

  ProgressSetBusy(IDC_PROGRESS, false);
  WatchCancel(0);
  SetDlgItemText(button, caption);
  m_strPrompt += OutcomeText(result.status, sending);
  if (result.status == xfer::Status::Success) {
    m_strPrompt += ", 共 " + std::to_string(result.bytes) + " 字节\r\n";
    ProgressSetPos(IDC_PROGRESS, 0);
    SetTaskbarProgress(fw::TaskbarState::None);
  } else {
    // The unit's words stand behind, as the far end's programs would say them.
    if (!result.detail.empty()) m_strPrompt += " (" + result.detail + ")";
    m_strPrompt += "\r\n";
    SetTaskbarProgress(fw::TaskbarState::Error, 1, 1);
  }
  ShowPrompt();
  if (result.status == xfer::Status::PortLost) m_bLossTold = true;
  StartReceiveTick();
  return result;
}

void CTarvoDlg::SendFileByProtocol() {
  const auto protocol = ProtocolAt(ComboGetCurSel(IDC_FILE_PROTOCOL));
  if (!protocol || !PassesPortCheck()) return;
  fw::FileDialogSettings settings;
  settings.kind = fw::FileDialogKind::Open;
  settings.title = "串口发送文件选择";
  // A board takes images more often than text by a protocol: every file first.
  settings.filters = {{"ALL Files(*.*)", "*.*"}, {"Text Files(*.txt)", "*.txt"}};
  settings.hideReadOnly = true;
  settings.fileMustExist = true;
  settings.folder = m_transferFolder;
  const auto choice = DoFileDialog(settings);
  if (!choice) return;
  m_transferFolder = choice->folder;
  const std::string path = sys::JoinDialogPath(choice->folder, choice->name);
  xfer::OutgoingFile file;
  if (!ReadFileToSend(path, file.bytes)) return;
  file.name = choice->name;
  file.mtime = sys::ModifiedTime(path);

  m_strPrompt += std::string("以 ") + ProtocolLabel(*protocol) +
                 " 发送文件 : " + sys::PathToText(path) + ", " + std::to_string(file.bytes.size()) +
                 " 字节\r\n";
  m_strPrompt += "等待接收方开始接收...\r\n";
  ShowPrompt();
  const xfer::Result result = RunTransfer(
      IDC_SEND_FILE, true, [&](xfer::Endpoint& end) { return xfer::Send(end, *protocol, {file}); });
  if (result.status == xfer::Status::Success)
    ShowStatus("已发送 " + std::to_string(file.bytes.size()) + " 字节: " + sys::PathToText(path));
}

void CTarvoDlg::OnBnClickedReceiveFile() {
  if (!PassesPortCheck()) return;
  // XMODEM's two choices receive alike; the written raw send has no receive, so YMODEM,
  // which names its files, stands for it.
  const auto chosen = ProtocolAt(ComboGetCurSel(IDC_FILE_PROTOCOL));
  const bool ymodem = !chosen || *chosen == xfer::Protocol::Ymodem;
  const xfer::Protocol protocol = ymodem ? xfer::Protocol::Ymodem : xfer::Protocol::XmodemCrc;

  fw::FileDialogSettings settings;
  settings.folder = m_transferFolder;
  if (ymodem) {
    settings.kind = fw::FileDialogKind::Folder;
    settings.title = "选择接收文件的文件夹";
  } else {
    // XMODEM carries no name: the user gives one.
    settings.kind = fw::FileDialogKind::Save;
    settings.title = "接收文件保存为";
    settings.filters = {{"ALL Files(*.*)", "*.*"}};
    settings.hideReadOnly = true;
  }
  const auto choice = DoFileDialog(settings);
  if (!choice) return;
  m_transferFolder = choice->folder;

  if (ymodem) {
    m_strPrompt += "以 YMODEM 接收文件到 : " + sys::PathToText(choice->folder) + "\r\n";
    m_strPrompt += "等待发送方开始发送...\r\n";
    ShowPrompt();
    AskingFolderSink sink(*this, choice->folder);
    RunTransfer(IDC_RECEIVE_FILE, false,
                [&](xfer::Endpoint& end) { return xfer::Receive(end, protocol, sink); });
    for (const std::string& saved : sink.saved())
      m_strPrompt += "已保存文件 : " + sys::PathToText(saved) + "\r\n";
    if (!sink.saved().empty()) ShowPrompt();
    return;
  }
  const std::string path = sys::JoinDialogPath(choice->folder, choice->name);
  // Asked before the run, while no sender waits for an answer.
  if (sys::Exists(path) &&
      !AskYesNo("文件 " + sys::PathToText(path) + " 已存在, 是否覆盖?", "提示"))
    return;
  m_strPrompt += std::string("以 ") + ProtocolLabel(protocol) +
                 " 接收文件 : " + sys::PathToText(path) + "\r\n";
  m_strPrompt += "等待发送方开始发送...\r\n";
  ShowPrompt();
  xfer::FileSink sink(path, true);
  RunTransfer(IDC_RECEIVE_FILE, false,
              [&](xfer::Endpoint& end) { return xfer::Receive(end, protocol, sink); });
  if (sink.saved()) {
    m_strPrompt += "已保存文件 : " + sys::PathToText(path) + "\r\n";
    ShowPrompt();
  }
}
