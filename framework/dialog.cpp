/*
 * Carries a dialog through its life on a toolkit host and puts file errors into words. Create
 * makes the host and its controls before OnInitDialog fills them; DoModal adds the modal loop and
 * the teardown. Control calls go straight to the host, so they need Create first.
 */
#include "framework/dialog.h"

#include <cerrno>

#include "framework/winapp.h"
#include "system/codec.h"

namespace fw {

CDialog::CDialog(const DialogTemplate& tmpl) : tmpl_(tmpl) {}

CDialog::~CDialog() = default;

void CDialog::Create() {
  host_.reset(MakeHost(*this));
  host_->Create(tmpl_);
  OnInitDialog();
}

void CDialog::DestroyWindow() {
  if (!host_) return;
  // Sent while the host still exists, so a handler can read the controls one last time.
  Dispatch({kWmDestroy});
  host_.reset();
}

int CDialog::DoModal() {
  Create();
  result_ = host_->RunModal();
  DestroyWindow();
  return result_;
}

void CDialog::EndDialog(int result) {
  result_ = result;
  // Without a host the result is just stored.
  if (host_) host_->End(result);
}

// Fills the combo boxes from the template, each entry with item data 0. An override has to call
// this to get them.
bool CDialog::OnInitDialog() {
  for (const auto& data : tmpl_.comboData)
    for (const auto& item : data.items) host_->ComboAdd(data.id, item, 0);
  return true;
}

LRESULT CDialog::DefaultProc(const Msg& m) {
  switch (m.message) {
    case kWmCommand:
      if (m.code == kBnClicked && (m.id == kIdOk || m.id == kIdCancel)) EndDialog(m.id);
      return 0;
    case kWmClose:
      EndDialog(kIdCancel);
      return 0;
    default:
      return 0;
  }
}

void CDialog::EditScrollToEnd(int id) {
  // The full line count is enough from any position: 40 lines reach the end even from the first.
  EditLineScroll(id, EditGetLineCount(id));
}

namespace {

const char* OperationText(FileOp op) {
  switch (op) {
    case FileOp::Open:
      return "打开";
    case FileOp::Create:
      return "创建";
    case FileOp::Read:
      return "读取";
    case FileOp::Write:
      return "写入";
  }
  return "访问";
}

const char* CauseText(int error) {
  switch (error) {
    case ENOENT:
      return "找不到该文件。";
    case ENOTDIR:
    case ENAMETOOLONG:
      return "路径无效或过长。";
    case EACCES:
    case EPERM:
    case EROFS:
      return "拒绝访问。";
    case EISDIR:
      return "这是一个文件夹，不是文件。";
    case EBUSY:
    case EWOULDBLOCK:
      return "共享冲突：另一个程序正在使用该文件。";
    case ENOSPC:
      return "磁盘已满。";
    case EFBIG:
      return "文件太大。";
    case EIO:
      return "磁盘读写错误。";
    case sys::kNoReader:
      return "这是一个没有程序读取的管道（FIFO）。";
    default:
      return "发生了意外的错误。";
  }
}

}  // namespace

std::string FileErrorMessage(FileOp op, std::string_view nativePath, int error,
                             const sys::RefusedLink& link) {
  std::string text = "无法";
  text += OperationText(op);
  text += "文件“";
  text += sys::PathToText(nativePath);
  text += "”：";
  // This cause is no errno value and needs the names of the link and its owner, so it is handled
  // apart from CauseText.
  if (error == sys::kLinkRefused) {
    text += "符号链接“";
    text += sys::PathToText(link.link);
    text += "”属于用户“";
    text += sys::PathToText(link.owner);
    text += "”，既不是您，也不是其所在文件夹的所有者，不予跟随。";
  } else {
    text += CauseText(error);
  }
  return text;
}

void CDialog::ReportFileError(FileOp op, std::string_view nativePath, int error,
                              const sys::RefusedLink& link) {
  // The caption falls back to a fixed name when no application object exists.
  const CWinApp* app = CWinApp::Current();
  host_->FileErrorBox(FileErrorMessage(op, nativePath, error, link),
                      app ? app->m_exeName : std::string("tarvo"));
}

}  // namespace fw
