// A message map: (message or notification, control id) -> member handler, searched in
// table order. Whatever no entry takes goes to the base class.
#pragma once

#include <functional>
#include <initializer_list>
#include <vector>

#include "framework/afx.h"

namespace fw {

class CCmdTarget;

struct MessageMapEntry {
  UINT message;
  UINT code;  // WM_COMMAND only
  int id;     // WM_COMMAND only
  std::function<LRESULT(CCmdTarget&, const Msg&)> call;

  bool Matches(const Msg& m) const {
    if (m.message != message) return false;
    return message != kWmCommand || (m.code == code && m.id == id);
  }
};

using MessageMap = std::vector<MessageMapEntry>;

// A control's notification `code` (WM_COMMAND) from control `id`.
template <class T>
MessageMapEntry OnControl(UINT code, int id, void (T::*fn)()) {
  return {kWmCommand, code, id, [fn](CCmdTarget& t, const Msg&) -> LRESULT {
            (static_cast<T&>(t).*fn)();
            return 0;
          }};
}

template <class T>
MessageMapEntry OnBnClicked(int id, void (T::*fn)()) {
  return OnControl(kBnClicked, id, fn);
}

template <class T>
MessageMapEntry OnCbnSetFocus(int id, void (T::*fn)()) {
  return OnControl(kCbnSetFocus, id, fn);
}

// The list of a drop-down box is about to open.
template <class T>
MessageMapEntry OnCbnDropDown(int id, void (T::*fn)()) {
  return OnControl(kCbnDropDown, id, fn);
}

// The user chose an entry of a drop-down list (not the program's own choice).
template <class T>
MessageMapEntry OnCbnSelChange(int id, void (T::*fn)()) {
  return OnControl(kCbnSelChange, id, fn);
}

// Enter in a multi-line box that takes none.
template <class T>
MessageMapEntry OnEnReturn(int id, void (T::*fn)()) {
  return OnControl(kEnReturn, id, fn);
}

template <class T>
MessageMapEntry OnCommand(int id, void (T::*fn)()) {
  return OnBnClicked(id, fn);
}

template <class T>
MessageMapEntry OnMessage(UINT message, void (T::*fn)()) {
  return {message, 0, 0, [fn](CCmdTarget& t, const Msg&) -> LRESULT {
            (static_cast<T&>(t).*fn)();
            return 0;
          }};
}

template <class T>
MessageMapEntry OnWmTimer(void (T::*fn)(UINT_PTR)) {
  return {kWmTimer, 0, 0, [fn](CCmdTarget& t, const Msg& m) -> LRESULT {
            (static_cast<T&>(t).*fn)(m.param);
            return 0;
          }};
}

template <class T>
MessageMapEntry OnWmQueryDragIcon(HICON (T::*fn)()) {
  return {kWmQueryDragIcon, 0, 0, [fn](CCmdTarget& t, const Msg&) -> LRESULT {
            return reinterpret_cast<LRESULT>((static_cast<T&>(t).*fn)());
          }};
}

// Base of everything that has a message map.
class CCmdTarget {
 public:
  virtual ~CCmdTarget() = default;
  virtual const MessageMap& GetMessageMap() const;

  // Routes one message through the map; the rest goes to DefaultProc.
  LRESULT Dispatch(const Msg& m);

 protected:
  virtual LRESULT DefaultProc(const Msg& m);
};

}  // namespace fw
