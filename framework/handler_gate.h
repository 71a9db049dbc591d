// What a window backend keeps of the handler that runs, so that the window behaves alike on
// every toolkit: input taken while a handler blocks the window is dropped, not replayed
// when it ends (three clicks would be three downloads), and a close asked meanwhile waits
// for the handler's end.
#pragma once

#include "framework/afx.h"
#include "framework/message_map.h"

namespace fw {

class HandlerGate {
 public:
  // Runs one message through the owner's map. `keepPainted` is the backend's pump, which
  // drops the input that came after the handler's last repaint before the handler returns.
  template <class KeepPainted>
  LRESULT Dispatch(CCmdTarget& owner, const Msg& m, KeepPainted keepPainted) {
    ++busy_;
    const LRESULT result = owner.Dispatch(m);
    if (busy_ == 1 && pumped_) keepPainted();
    if (busy_ == 1) pumped_ = false;
    --busy_;
    if (busy_ == 0 && closePending_) {
      closePending_ = false;
      Dispatch(owner, {kWmClose}, keepPainted);
    }
    return result;
  }
  bool Busy() const { return busy_ > 0; }
  void DeferClose() { closePending_ = true; }

  // Around the backend's pump inside a handler: no timer ticks there.
  void BeginPump() {
    ++pumping_;
    pumped_ = true;
  }
  void EndPump() { --pumping_; }
  bool Pumping() const { return pumping_ > 0; }

 private:
  int busy_ = 0;
  int pumping_ = 0;
  bool pumped_ = false;  // the running handler has kept the window painted
  bool closePending_ = false;
};

}  // namespace fw
