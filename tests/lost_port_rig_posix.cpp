#include <unistd.h>

#include <optional>

#include "board/pty.h"
#include "lost_port_rig.h"
#include "temp_path.h"

namespace {

// A pseudo-terminal behind a link, as a user names a virtual port: removed, the far end
// hangs up and the link goes; restored, a new pseudo-terminal stands behind the same link.
class PtyLossRig : public LossRig {
 public:
  PtyLossRig() : link_(TestTempPath(".port")) {
    Restore();
    serial::AddUserPort(link_);
    port_ = serial::SystemLibrary().PortByName(link_);
  }
  ~PtyLossRig() override { ::unlink(link_.c_str()); }

  serial::SerialLibrary& Layer() override { return serial::SystemLibrary(); }
  int Port() override { return port_; }
  void Remove() override {
    pty_.reset();
    ::unlink(link_.c_str());
  }
  void Restore() override {
    pty_.emplace();
    ::unlink(link_.c_str());
    if (::symlink(pty_->slavePath().c_str(), link_.c_str()) != 0) pty_.reset();
  }

 private:
  std::string link_;
  std::optional<board::Pty> pty_;
  int port_ = 0;
};

}  // namespace

std::unique_ptr<LossRig> SystemLossRig(std::string&) {
  return std::make_unique<PtyLossRig>();
}
