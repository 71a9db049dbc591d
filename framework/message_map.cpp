/*
 * Runs a message through the first map entry that matches it; with none, DefaultProc here just
 * answers 0.
 */
#include "framework/message_map.h"

namespace fw {

const MessageMap& CCmdTarget::GetMessageMap() const {
  static const MessageMap empty;
  return empty;
}

LRESULT CCmdTarget::Dispatch(const Msg& m) {
  for (const auto& entry : GetMessageMap())
    if (entry.Matches(m)) return entry.call(*this, m);
  return DefaultProc(m);
}

LRESULT CCmdTarget::DefaultProc(const Msg&) {
  return 0;
}

}  // namespace fw
