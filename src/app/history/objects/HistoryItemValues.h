// What the history items share in reading their store views: a getter presets its value, asks
// the view and never looks at the store's answer, so a failed read shows as 0, false or the
// empty text; an item that shows an error refreshes its own error object at each read.
// Application thread.
#pragma once

#include <cstdint>
#include <string>

#include "app/base/DetailedError.h"
#include "app/framework/APIClass.h"
#include "app/framework/StoreValues.h"
#include "app/history/HistoryErrorRecord.h"

template <class V>
std::u16string HistoryText(V* view, XError (V::*get)(XCommon::XString*)) {
  XCommon::XString text{};
  if (view) (view->*get)(&text);
  return FromXString(text);
}

template <class V, class T>
T HistoryValue(V* view, XError (V::*get)(T*)) {
  T value{};
  if (view) (view->*get)(&value);
  return value;
}

// Loads the view's stored error into error (or clears it) and answers error itself.
template <class V>
CVariant HistoryErrorValue(V* view, XError (V::*get)(XHistory::Error**), CDetailedError& error) {
  XHistory::Error* stored = nullptr;
  if (view && (view->*get)(&stored) == 0 && stored) {
    LoadHistoryError(error, stored);
    stored->Release();
  } else {
    LoadHistoryError(error, nullptr);
  }
  return CVariant(&error);
}

// Read-only properties of an item class C over its view (C::View()).
template <class C, class V>
IAccessorBase* HistoryTextProperty(XError (V::*get)(XCommon::XString*)) {
  return NewReadOnlyAccessor<C>([get](C& item) { return CVariant(HistoryText(item.View(), get)); });
}
template <class C, class V>
IAccessorBase* HistoryFlagProperty(XError (V::*get)(bool*)) {
  return NewReadOnlyAccessor<C>([get](C& item) { return CVariant::FromBool(HistoryValue(item.View(), get)); });
}
template <class C, class V>
IAccessorBase* HistoryLongProperty(XError (V::*get)(int32_t*)) {
  return NewReadOnlyAccessor<C>([get](C& item) { return CVariant::FromLong(HistoryValue(item.View(), get)); });
}
template <class C, class V>
IAccessorBase* HistoryDoubleProperty(XError (V::*get)(int64_t*)) {
  return NewReadOnlyAccessor<C>(
      [get](C& item) { return CVariant::FromDouble(static_cast<double>(HistoryValue(item.View(), get))); });
}
template <class C, class V>
IAccessorBase* HistoryErrorProperty(XError (V::*get)(XHistory::Error**)) {
  return NewReadOnlyAccessor<C>([get](C& item) { return HistoryErrorValue(item.View(), get, item.Error()); });
}
