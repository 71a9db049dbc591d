// The window's and the prompt log's texts are code page 936 (GB18030) bytes under every
// compiler: GCC writes the literals so itself, Clang compiles copies whose literals are
// escapes (cmake/Gb18030Literals.cmake). The texts come from the libraries that show them,
// the bytes beside them were written from the texts by the system's iconv, not by the
// program's codec; a library compiled with UTF-8 literals fails here.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "app/tarvo_dlg.h"
#include "bootloader/commands.h"
#include "bootloader/download.h"
#include "bootloader/image_format.h"
#include "dialog_fixture.h"
#include "resources/resources.h"
#include "serial/line_settings.h"

namespace {

struct Text {
  const char* name;
  std::string shown;  // as the program holds it
  std::string bytes;  // what it must be
};

std::string Hex(const std::string& s) {
  std::string out;
  for (const char c : s) {
    char byte[4];
    std::snprintf(byte, sizeof byte, "%02X ", static_cast<unsigned char>(c));
    out += byte;
  }
  return out;
}

std::string TemplateText(int id) {
  const fw::ControlTemplate* control = res::MainDialogTemplate().Find(id);
  return control ? control->text : "(no control " + std::to_string(id) + ")";
}

void ExpectBytes(const std::vector<Text>& table) {
  for (const Text& t : table) EXPECT_EQ(Hex(t.shown), Hex(t.bytes)) << t.name;
}

// Literals of libraries and of the headers they share: the template, the line settings,
// the download's and the commands' log lines, an image's error, the menu item.
TEST(LiteralBytes, TheTemplateAndTheLogLinesAreGb18030) {
  boot::ConvertResult checksum;
  checksum.error = boot::ConvertError::BadChecksum;
  checksum.line = 3;
  ExpectBytes({
      {"first label", res::MainDialogTemplate().controls.front().text,
       "\xB4\xAE\xBF\xDA\xD1\xA1\xD4\xF1"},  // 串口选择
      {"open button", TemplateText(IDC_OPEN_PORT), "\xB4\xF2\xBF\xAA\xB4\xAE\xBF\xDA"},
      {"firmware button", TemplateText(IDC_CHOOSE_FIRMWARE),
       "IAP\xCE\xC4\xBC\xFE\xD1\xA1\xD4\xF1"},  // IAP文件选择
      // A hex digit after the text: \x escapes would take it in.
      {"app flag button", TemplateText(IDC_SET_APP_FLAG),
       "\xD0\xB4\xC8\xEB"
       "APP\xB9\xCC\xBB\xAF\xC5\xE4\xD6\xC3"},  // 写入APP固化配置
      {"prompt clear button", TemplateText(IDC_CLEAR_PROMPT),
       "\xC7\xE5\xB3\xFD\xCC\xE1\xCA\xBE\xBF\xF2"},  // 清除提示框
      {"parity list", std::string(serial::kParities[1].label), "\xC6\xE6\xD0\xA3\xD1\xE9"},
      {"answer prefix", std::string(boot::kAnswerPrefix),
       "\xB5\xC3\xB5\xBD\xB5\xC4\xB4\xAE\xBF\xDA\xD0\xC5\xCF\xA2\xCE\xAA: "},  // 得到的串口信息为:
      {"answer accepted", std::string(boot::kAnswerAccepted),
       "\xD2\xD1\xB5\xC3\xB5\xBD\xD5\xFD\xC8\xB7\xCF\xEC\xD3\xA6\xD0\xC5\xCF\xA2,"
       "\xBF\xAA\xCA\xBC\xCF\xC2\xD4\xD8\xCA\xFD\xBE\xDD\r\n"},
      {"download succeeded", std::string(boot::kDownloadSucceeded),
       "\xCF\xC2\xD4\xD8\xB3\xC9\xB9\xA6\xCD\xEA\xB3\xC9\r\n"},  // 下载成功完成
      {"port lost", std::string(boot::kPortLost),
       "\xB4\xAE\xBF\xDA\xB6\xAA\xCA\xA7,\xCF\xC2\xD4\xD8\xD2\xD1\xCD\xA3\xD6\xB9\r\n"},
      {"jump command", std::string(boot::kJumpToIap.logLine),
       "\xD2\xD1\xB7\xA2\xCB\xCD"
       "app\xCC\xF8\xD7\xAA\xB5\xBDiap\xD6\xB8\xC1\xEE : iap\\r\\n\r\n"},
      {"image error", boot::Describe(checksum),
       "\xB5\xDA 3 \xD0\xD0: \xD0\xA3\xD1\xE9\xBA\xCD\xB4\xED\xCE\xF3"},  // 第 3 行: 校验和错误
      {"pace menu item", std::string(kAckPaceMenuText),
       "\xBF\xEC\xCB\xD9\xCF\xC2\xD4\xD8(\xCA\xD5\xB5\xBD\xD3\xA6\xB4\xF0\xBC\xB4\xB7\xA2\xCB\xCD"
       "\xCF\xC2\xD2\xBB\xB0\xFC)"},
      // This file's own literals, where a raw one holds the text.
      {"raw literal", R"(串口\n)", "\xB4\xAE\xBF\xDA\\n"},
      {"digit after text", "串口1",
       "\xB4\xAE\xBF\xDA"
       "1"},
  });
}

// What the running window shows and logs: its boxes' texts and captions, the prompt log.
TEST_F(DialogTest, ItsBoxesAndItsLogAreGb18030) {
  Start({3});
  host->Select(IDC_PORT, 0);
  fake.available.clear();  // gone since the listing: the open fails
  host->Click(IDC_OPEN_PORT);
  host->Click(IDC_JUMP_TO_IAP);
  host->Click(IDC_CHOOSE_FIRMWARE);  // cancelled
  dlg->ReportFileError(fw::FileOp::Open, "/tmp/x", ENOENT);
  ASSERT_EQ(host->modals.size(), 4u);
  ExpectBytes({
      {"open failed", host->modals[0].text,
       "\xB4\xAE\xBF\xDA\xB4\xF2\xBF\xAA\xCA\xA7\xB0\xDC"},             // 串口打开失败
      {"notice caption", host->modals[0].caption, "\xCC\xE1\xCA\xBE"},  // 提示
      {"port closed", host->modals[1].text,
       "\xC7\xEB\xCF\xC8\xB4\xF2\xBF\xAA\xB4\xAE\xBF\xDA"},            // 请先打开串口
      {"error caption", host->modals[1].caption, "\xB4\xED\xCE\xF3"},  // 错误
      {"firmware dialog title", host->modals[2].settings.title,
       "\xD1\xA1\xD4\xF1\xB4\xAE\xBF\xDAIAP\xCE\xC4\xBC\xFE"},  // 选择串口IAP文件
      {"file error", host->modals[3].text,
       "\xCE\xDE\xB7\xA8\xB4\xF2\xBF\xAA\xCE\xC4\xBC\xFE\xA1\xB0/tmp/x\xA1\xB1\xA3\xBA"
       "\xD5\xD2\xB2\xBB\xB5\xBD\xB8\xC3\xCE\xC4\xBC\xFE\xA1\xA3"},  // 无法打开文件“/tmp/x”：找不到该文件。
      {"cancel logged", dlg->m_strPrompt,
       "\xC8\xA1\xCF\xFB"
       "bin\xCE\xC4\xBC\xFE\xD1\xA1\xD4\xF1\r\n"},  // 取消bin文件选择
  });
}

}  // namespace
