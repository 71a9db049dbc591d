// The main window: every field the handlers share, and the handlers themselves, one file
// per subsystem beside this one (prompt_log, port_handlers, bootloader_handlers,
// terminal_handlers). The logic they need lives in the units below (serial/, bootloader/,
// terminal/, system/), which know nothing of the window.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bootloader/commands.h"
#include "framework/dialog.h"
#include "framework/settings.h"
#include "serial/port.h"
#include "serial/serial_library.h"
#include "terminal/capture_writer.h"
#include "terminal/line_stamp.h"
#include "terminal/receive_view.h"
#include "terminal/send_text.h"
#include "transfer/transfer.h"

inline constexpr fw::UINT_PTR RECEIVE_TIMER_ID = 5000;
inline constexpr fw::UINT kReceiveTimerPeriodMs = 10;
// How often the window looks whether serial devices came or went.
inline constexpr fw::UINT_PTR PORT_WATCH_TIMER_ID = 5001;
inline constexpr fw::UINT kPortWatchPeriodMs = 250;
// The send box sent again and again, every so many milliseconds, while it is switched on.
inline constexpr fw::UINT_PTR SEND_TIMER_ID = 5002;
inline constexpr fw::UINT kTimedSendMinMs = 10;
inline constexpr fw::UINT kTimedSendMaxMs = 3600 * 1000;
inline constexpr fw::UINT kTimedSendDefaultMs = 1000;
// How often the lamps of the input lines are brought up to date while a port is open.
inline constexpr std::uint32_t kModemLinesPeriodMs = 100;
// How many texts sent the history keeps, and how many commands the list takes.
inline constexpr std::size_t kSentHistorySize = 50;
inline constexpr std::uint32_t kCountersShowMs = 250;
inline constexpr std::size_t kSavedCommandsMax = 100;
inline constexpr std::string_view kAckPaceMenuText = "快速下载(收到应答即发送下一包)";
inline constexpr std::string_view kAddNetPortMenuText = "添加网络端口";
inline constexpr std::string_view kRemoveNetPortMenuText = "移除网络端口";
// What the user is told of an open port whose device has gone: by the buttons that need it,
// and once in the prompt log by the receive tick that finds it.
inline constexpr std::string_view kPortLostNotice = "串口丢失,请关闭后重新打开";

// A named command of the list, sent with its own choices, whatever the box's are.
struct SavedCommand {
  std::string name;  // code page 936
  std::string text;  // as typed in the send box
  bool hex = false;
  term::LineEnd lineEnd = term::LineEnd::None;
  bool operator==(const SavedCommand&) const = default;
};

namespace serial {
struct PortOpening;
namespace net {
class WithNetPorts;
}
}  // namespace serial

class CTarvoDlg : public fw::CDialog {
 public:
  explicit CTarvoDlg(serial::SerialLibrary& serial = serial::SystemLibrary());
  ~CTarvoDlg() override;

  bool OnInitDialog() override;
  const fw::MessageMap& GetMessageMap() const override;

  // Main window.
  void OnPaint();
  fw::HICON OnQueryDragIcon();
  void OnDestroy();

  // Prompt log.
  void ShowPrompt();
  void OnBnClickedClearPrompt();

  // Serial link.
  void OnCbnSetfocusPort();
  void OnCbnDropdownPort();
  void OnPortWatchTick();  // the port list follows devices that arrive and leave
  void ListPorts();
  std::string PortItemText(int port);  // the port list's item: its name and what it is
  // Says in the prompt log which of `leftOut` (ports busy or denied) were not said before.
  void TellLeftOutPorts(std::vector<serial::ListedPort> leftOut);
  void OnBnClickedOpenPort();
  void TellLineWords(const serial::PortOpening& opening);
  // 1.5 stop bits go with 5 data bits only: the stop-bit list offers them while 5 is chosen.
  void OnCbnSelchangeDataBits();
  void OfferStopBits();
  void ClosePortAtShutdown();
  bool IsPortLost();  // the port check: open, and the probe says it is gone
  // The open port, with every outgoing text, command or packet left in m_strScratch.
  serial::PortLink Link();
  // 自动重连 (reconnect.cpp): a lost port reopened with its line once its device is back.
  void NoteOpenedPort(int baud, int mode);   // the open button opened it
  void OnLostPortTick();                     // each receive tick that finds the port lost
  void WatchForReturn(bool devicesChanged);  // each watch tick while a port is open

  // Bootloader.
  void SendBootloaderCommand(const boot::Command& command);
  void OnBnClickedJumpToIap();
  void OnBnClickedJumpToApp();
  void OnBnClickedSetAppFlag();
  void OnBnClickedClearAppFlag();
  void OnBnClickedChooseFirmware();
  void OnBnClickedStartDownload();
  void OnAckPace();  // the window menu's item: switches the download's pace

  // Network ports (net_port_handlers.cpp): named by the user in the window menu, listed
  // without a connection, and kept with the settings.
  void OnAddNetPort();
  void OnRemoveNetPort();
  void ForgetNetPort(const std::string& name);  // no longer kept, nor chosen at the next start

  // Remembered settings: taken at start where they are still valid, stored on close.
  void RestoreSettings();
  void StoreSettings();

  // Terminal.
  void OnTimer(fw::UINT_PTR nIDEvent);
  // The receive tick runs while a port is open: a window left with none wakes for nothing.
  void StartReceiveTick() { SetTimer(RECEIVE_TIMER_ID, kReceiveTimerPeriodMs); }
  void StopReceiveTick() { KillTimer(RECEIVE_TIMER_ID); }
  void OnBnClickedClearReceived();
  void OnBnClickedSendText();
  void OnBnClickedClearSendText();
  void OnBnClickedSendFile();
  // Files by a protocol (transfer_handlers.cpp): the choice beside 发送文件, and 接收文件.
  bool FileProtocolChosen();  // one of the transfer unit's, not the raw send
  // The choice as the settings keep it ("raw", "ymodem", ...), and chosen again from it.
  std::string FileProtocolWord();
  void SelectFileProtocol(std::string_view word);
  void SendFileByProtocol();
  void OnBnClickedReceiveFile();
  // One run on the open port, started from `button`, which stops it meanwhile, as Esc does.
  using TransferBody = std::function<xfer::Result(xfer::Endpoint&)>;
  xfer::Result RunTransfer(int button, bool sending, const TransferBody& body);
  // The whole of a file to send, or false with its error box shown.
  bool ReadFileToSend(const std::string& path, std::string& buffer);
  void OnBnClickedSaveReceived();
  // How the receive box shows what arrives (its options under it), and the save of what it
  // shows.
  void OnBnClickedShowOption();
  void OnCbnSelchangeEncoding();
  void OnBnClickedSaveShown();
  term::ShowOptions ShowOptionsChosen();
  void ApplyShowOptions();
  void ShowReceived();

  // The send box's options, the history of texts sent, the saved commands and the status
  // line (send_handlers.cpp).
  void OnEnReturnSendText();  // Enter in the send box: a send, where the user asked for it
  void OnBnClickedTimedSend();
  void OnSendTimerTick();
  void StopTimedSend();
  void OnCbnSelchangeSendHistory();
  void OnCbnSelchangeCommands();
  void OnBnClickedSendCommand();
  void OnBnClickedAddCommand();
  void OnBnClickedChangeCommand();
  void OnBnClickedRemoveCommand();
  void OnBnClickedCommandUp();
  void OnBnClickedCommandDown();
  void OnBnClickedResetCounters();
  void ResetCounters();  // a port opened: counted from naught
  // Counts the bytes of a tick (shown at most every kCountersShowMs, so that a fast line does
  // not redraw the counters at every tick) or of a send (shown at once).
  void Count(std::size_t received, std::size_t sent);
  void ShowCounters(bool now);
  void ShowStatus(std::string_view text);
  void ListSentHistory();
  void ListCommands(int select);
  // One send of `text` as the options say: refused with the place where it is not hex, or
  // written, counted and said. False when nothing was written.
  bool SendTyped(const std::string& text, bool hex, term::LineEnd lineEnd);
  term::LineEnd ChosenLineEnd();
  // Auto log: every byte received, from a port's open on and across closes and reopens, added
  // to a file chosen once, for as long as its box is checked (auto_log.cpp).
  void OnBnClickedAutoLog();
  void OnBnClickedAutoLogStamps();
  void OnBnClickedChooseAutoLog();
  void StartAutoLog();
  void StopAutoLog();
  // The line's modem controls (modem_handlers.cpp): the DTR and RTS boxes, the break and the
  // lamps of the input lines, which the receive tick keeps up to date.
  void OnBnClickedDtr();
  void OnBnClickedRts();
  void OnBnClickedSendBreak();
  void ModemLinesOpened();  // a port has opened: the boxes start unchecked, the lamps lit
  void ModemLinesClosed();
  void WatchModemLines(bool lost);  // from every receive tick
  void ReadModemLines();
  // The row as the layer's answer `lines` says: the input lines, none on this device, or
  // nothing (a negative code of no port, or of one gone).
  void ShowModemLines(int lines);
  void ModemLineRefused(int result);
  void SetModemLineAsChecked(int box, serial::SerialLibrary::ModemLine line);
  // The receive tick's bytes (zero bytes too), on every tick.
  void AutoLogReceived(std::string_view chunk);
  // The port closes: what is held goes to the file.
  void AutoLogFlush();

  bool m_bPortOpen;
  std::string m_strResponse;
  std::string m_strReceived;
  std::string m_strScratch;
  bool m_bFileChosen;
  std::string m_strFirmwarePath;
  std::string m_strPrompt;
  int m_nBaudCode = 0;
  int m_nDataBitsCode = 0;
  int m_nStopBitsCode = 0;
  int m_nParityCode = 0;
  int m_nPort;
  fw::HICON m_hIcon;
  fw::HICON m_hIconSmall;

  // Beyond the shared fields: the serial layer in use and the firmware path in the
  // system's own form (m_strFirmwarePath is its code page 936 rendering).
  serial::SerialLibrary& m_serial;
  std::string m_firmwareFile;
  // Downloads at ack pace: the next packet as soon as the reply is in.
  bool m_bAckPace = false;
  // The port list has been built once; the port the user last chose in it (0: none).
  bool m_bPortsListed = false;
  int m_nChosenPort = 0;
  // The ports the last listing left out as busy or denied, each said once in the prompt log:
  // told again only after it opened or went, or its reason changed.
  std::vector<serial::ListedPort> m_leftOutTold;
  // The loss of the open port has been told in the prompt log (or by the download): the
  // receive tick says it once, and again only after the next open.
  bool m_bLossTold = false;
  // What the open button opened last, to know its device again when it comes back, and
  // whether the window waits for it.
  struct OpenedPort {
    int baud = 0;
    int mode = 0;
    std::string name, stableName, serialNumber;
  };
  OpenedPort m_opened;
  enum class ReturnWait { None, Waiting, GivenUp };
  ReturnWait m_returnWait = ReturnWait::None;
  std::uint32_t m_returnLookedAt = 0;  // the tick count of the last look for it
  // The network ports beside the system's, where the layer has them (null: none offered), and
  // those the user added, as the layer names them, in the order added.
  serial::net::WithNetPorts* m_pNetPorts = nullptr;
  std::vector<std::string> m_netPortsKept;
  // Where the window's settings are kept between runs; null: the defaults at start, and
  // nothing stored.
  fw::SettingsStore* m_pSettings = nullptr;
  // The pace came from the command line: it wins over the stored item for this run, and
  // the stored item stays as it was unless the user switches it.
  bool m_bPaceGiven = false;
  bool m_bAckPaceKept = false;      // the pace item as it is to be stored
  fw::SettingValues m_settings;     // as taken at start: what this run leaves alone is kept
  std::string m_strRememberedPort;  // chosen once it is listed, unless the user chose another
  std::string m_firmwareFolder;     // where the firmware and save dialogs open (system form)
  std::string m_saveFolder;
  std::string m_transferFolder;  // where the dialogs of files by a protocol open
  // Bytes the terminal took from the port and wrote to it since the port opened.
  std::uint64_t m_nReceivedCount = 0;
  std::uint64_t m_nSentCount = 0;
  std::uint32_t m_nCountersShownAt = 0;    // the tick count when the counters were last shown
  bool m_bCountersStale = false;           // they have changed since
  std::vector<std::string> m_sentHistory;  // the newest first
  std::vector<SavedCommand> m_commands;
  bool m_bTimedSend = false;  // its timer runs
  std::string m_autoLogFile;  // the auto log's path (system form); empty: none chosen yet
  std::unique_ptr<term::CaptureWriter> m_autoLog;  // while the log runs
  // What the row of modem controls shows: the layer's last answer (no port at start).
  int m_nModemLines = serial::kErrArg;
  bool m_bWatchModemLines = false;  // the open port's lines are read at every period
  std::uint32_t m_nModemLinesReadAt = 0;

  // What the receive box shows once one of its options has been on since the last clear:
  // the view's own text (code page 936), with its colours; until then the box shows
  // m_strReceived as it is.
  bool m_bOwnView = false;
  term::ReceiveView m_view;
  std::string m_strShown;
  std::vector<term::StyleRun> m_shownStyles;
  std::vector<fw::TextRun> m_shownRuns;  // the same as the box takes them
  std::uint32_t m_lastDataTick = 0;      // a hex row begun is shown once the line is quiet
  std::uint64_t m_nReadSinceClear = 0;   // every byte read, zeros too: where hex rows count from
  // The stamp of the moment bytes are read; the system's local time unless a test sets its own.
  std::function<std::string()> m_stampNow = term::LineStampNow;

 protected:
  fw::LRESULT DefaultProc(const fw::Msg& m) override;

 private:
  bool RequirePortOpen();  // the "open the port first" box when it is not
  bool PassesPortCheck();  // also the "port lost" box
  bool ChooseAutoLogFile();
  std::vector<int> ReturnCandidates();
  void Reopened(int port);
  void TellAutoLog(const term::CaptureEvent& e);
  void TickAutoLog(bool force);
  // The save dialog of the two saves; none when the user cancelled it.
  std::optional<std::string> ChooseSavePath();
};
