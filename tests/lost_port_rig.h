// A device behind a port of a serial layer that a test can take away and bring back under
// the same name: the test double, a pseudo-terminal behind a link, or a COM port whose
// board the Windows script removes and restores on request.
#pragma once

#include <memory>
#include <string>

#include "serial/serial_library.h"

class LossRig {
 public:
  virtual ~LossRig() = default;
  virtual serial::SerialLibrary& Layer() = 0;
  virtual int Port() = 0;
  // The device goes away (a cable pulled), and comes back where it was.
  virtual void Remove() = 0;
  virtual void Restore() = 0;
};

// The system's layer with a device of its own; null, with `why` set, where none is at hand.
std::unique_ptr<LossRig> SystemLossRig(std::string& why);
// On Windows: the COM port `port`, whose board scripts/windows.sh takes away and brings back
// on the requests a test leaves in `folder`.
std::unique_ptr<LossRig> ComBoardRig(const std::string& port, const std::string& folder);
