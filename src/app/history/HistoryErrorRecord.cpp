// The history error record; see HistoryErrorRecord.h.
#include "app/history/HistoryErrorRecord.h"

#include <string>

#include "app/base/DetailedError.h"
#include "xservice/history/XHistory.h"

void StoreHistoryError(XHistory::Error* stored, const CDetailedErrorNoAPI& error) {
  if (!stored) return;
  stored->SetCode(error.cause.GetValue());
  stored->SetLayer(static_cast<int32_t>(error.layer.GetValue()));
  stored->SetLayerCode(error.layerCode.GetValue());
  const std::u16string& text = error.text.GetValue();
  stored->SetText(text.data(), static_cast<uint32_t>(text.size()));
  // The Error table keeps the protocol too: without it every stored error would read back
  // as a SIP error.
  stored->SetProtocol(static_cast<int32_t>(error.protocol.GetValue()));
}

void LoadHistoryError(CDetailedErrorNoAPI& target, XHistory::Error* stored) {
  int32_t code = 0, layer = 0, layerCode = 0, protocol = 0;
  XCommon::XString text{};
  if (stored) {
    stored->GetCode(&code);
    stored->GetText(&text);
    stored->GetLayer(&layer);
    stored->GetLayerCode(&layerCode);
    stored->GetProtocol(&protocol);
  }
  target.Set(code, text.ToU16String(), static_cast<eErrorLayer_tag>(layer), layerCode, 0);
  target.protocol = static_cast<eAccountProtocol_tag>(protocol);
}
