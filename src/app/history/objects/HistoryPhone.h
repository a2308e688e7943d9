// IHistoryPhone: what the history objects ask of the phone: to tell the user interface that
// an item's row changed its contact. The phone implements it; the history objects sit below
// it and reach it through the phone services. Application thread.
#pragma once

class CHistoryDetail;
class CPhone;

class IHistoryPhone {
 public:
  // Fires "history_updated_common" for detail (nothing for null); answers detail.
  virtual CHistoryDetail* NotifyHistoryUpdatedCommon(CHistoryDetail* detail) = 0;
  // True once the phone began shutting down: the history lists tell the user interface
  // nothing more.
  virtual bool IsHistoryShuttingDown() = 0;

 protected:
  ~IHistoryPhone() = default;
};

// Null for a null phone, or a phone without this face.
IHistoryPhone* GetHistoryPhone(CPhone* phone);

// The event itself on the "history-filter" callback: (the item's filter, or the empty value
// once the filter is gone; the item; "history_updated_common"), the filter held meanwhile.
void FireHistoryUpdatedCommon(CHistoryDetail* detail);
