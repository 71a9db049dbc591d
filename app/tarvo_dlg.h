// The main window: every field the handlers share, and the handlers themselves. The
// handlers live beside their subsystem (serial/, bootloader/, terminal/); the logic
// they need lives in small units there.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "framework/dialog.h"
#include "serial/serial_library.h"

inline constexpr fw::UINT_PTR RECEIVE_TIMER_ID = 5000;
inline constexpr fw::UINT kReceiveTimerPeriodMs = 10;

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
  void OnBnClickedOpenPort();
  void ClosePortAtShutdown();
  bool IsPortLost();  // the port check: open, and the probe says it is gone

  // Bootloader.
  void SendBootloaderCommand(std::string_view command);
  void OnBnClickedJumpToIap();
  void OnBnClickedJumpToApp();
  void OnBnClickedSetAppFlag();
  void OnBnClickedClearAppFlag();
  void OnBnClickedChooseFirmware();
  void OnBnClickedStartDownload();

  // Terminal.
  void OnTimer(fw::UINT_PTR nIDEvent);
  void ReadReceivedChunk();
  void OnBnClickedClearReceived();
  void OnBnClickedSendText();
  void OnBnClickedClearSendText();
  void OnBnClickedSendFile();
  void OnBnClickedSaveReceived();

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

 private:
  bool RequirePortOpen();  // the "open the port first" box when it is not
  bool PassesPortCheck();  // also the "port lost" box
};
