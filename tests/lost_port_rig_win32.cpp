#include <windows.h>

#include <cstdlib>
#include <string>

#include "lost_port_rig.h"
#include "wait_until.h"

namespace {

// A COM port whose board scripts/windows.sh takes away and brings back: the test leaves a
// request file in the folder the script watches ("drop", "back") and waits for its answer
// ("dropped", "ready"). There is one board for every test that asks for it, and ctest runs
// them side by side: a rig holds the board, by a mutex named after its port, for as long as
// it lives.
class ComLossRig : public LossRig {
 public:
  ComLossRig(std::string port, std::string folder) : folder_(std::move(folder)) {
    hold_ = CreateMutexA(nullptr, FALSE, ("TarvoTestBoard." + port).c_str());
    if (hold_) WaitForSingleObject(hold_, 120000);  // abandoned by a crash is held too
    port_ = serial::SystemLibrary().PortByName(port);
  }
  ~ComLossRig() override {
    if (!hold_) return;
    ReleaseMutex(hold_);
    CloseHandle(hold_);
  }
  ComLossRig(const ComLossRig&) = delete;
  ComLossRig& operator=(const ComLossRig&) = delete;

  serial::SerialLibrary& Layer() override { return serial::SystemLibrary(); }
  int Port() override { return port_; }
  void Remove() override { Ask("drop", "dropped"); }
  void Restore() override { Ask("back", "ready"); }

 private:
  void Ask(const char* request, const char* answer) {
    const std::string answerPath = folder_ + "\\" + answer;
    DeleteFileA(answerPath.c_str());
    HANDLE h = CreateFileA((folder_ + "\\" + request).c_str(), GENERIC_WRITE, 0, nullptr,
                           CREATE_ALWAYS, 0, nullptr);
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    WaitUntil([&] { return GetFileAttributesA(answerPath.c_str()) != INVALID_FILE_ATTRIBUTES; },
              20000);
  }

  std::string folder_;
  int port_ = 0;
  HANDLE hold_ = nullptr;
};

}  // namespace

std::unique_ptr<LossRig> SystemLossRig(std::string& why) {
  const char* port = std::getenv("TARVO_TEST_LOST_COM");
  const char* folder = std::getenv("TARVO_TEST_BOARD_CONTROL");
  if (!port || !folder) {
    why =
        "needs a board behind a COM port that can be taken away: scripts/windows.sh sets "
        "TARVO_TEST_LOST_COM and TARVO_TEST_BOARD_CONTROL";
    return nullptr;
  }
  return ComBoardRig(port, folder);
}

std::unique_ptr<LossRig> ComBoardRig(const std::string& port, const std::string& folder) {
  return std::make_unique<ComLossRig>(port, folder);
}
