// The history lists' "itemAt"; see HistoryListReply.h.
#include "app/history/objects/HistoryListReply.h"

#include "app/framework/APIProviderManager.h"

void AnswerHistoryItemAt(TAPIMethodContext& context,
                         const std::function<int(uint32_t index, std::vector<CVariant>& answer)>& fetch) {
  if (!context.CheckArgumentsOrFail(2, {CVariant::LONG, CVariant::SCRIPTOBJECT})) return;
  const uint32_t index = context.IndexArgument(0);
  std::vector<CVariant> answer;
  const int code = fetch(index, answer);
  if (answer.empty()) answer = {CVariant(code), CVariant()};
  context.result = CVariant(code);
  CAPIProviderManager::GetInstance().ExecuteCallback(context.provider, context.arguments[1], answer);
}
