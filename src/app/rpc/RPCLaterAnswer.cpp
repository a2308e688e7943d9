// The provider's answers sent after their method returned (a long read on a worker).
#include <memory>
#include <mutex>

#include "app/framework/AppLog.h"
#include "app/rpc/RPCAPIProvider.h"
#include "app/rpc/RPCRequestDispatch.h"

bool CRPCAPIProvider::CanAnswerLater() const { return answerKeepable_ && !callbackTimedOut_.load(); }

TAPIMethodContext::LaterAnswer CRPCAPIProvider::AnswerLater(const CJSONRPCRequest& request) {
  {
    // Only the connection's one request: one handed on behind it would be answered first.
    // From here the reader hands on no more until the later answer has gone.
    std::lock_guard<std::mutex> lock(lock_);
    if (pendingRequests_.load() != 1) return {};
    ++laterAnswers_;
  }
  // The running request is not done when its method returns (RunRequest): the later answer
  // ends it.
  answerKept_ = true;
  // Answered once; a call dropped uncalled answers with the method's failure, so that the
  // request never stays outstanding (the provider would wait for it for ever at its end).
  struct Later {
    CRPCAPIProvider* provider;
    CJSONRPCResponseScalar response;
    bool sent = false;
    Later(CRPCAPIProvider* p, const CJSONRPCRequest& r) : provider(p), response(r) {}
    ~Later() {
      if (sent) return;
      response.SetError(eJSONRPCExecuteFailed, u"Error executing method : ");
      provider->SendLaterAnswer(response);
    }
    void Send(const CVariant& result) {
      if (sent) return;
      sent = true;
      if (provider->HasCallbackTimedOut())
        response.SetError(eJSONRPCExecuteFailed, u"Error executing method : A callback was not answered in time.");
      else
        response.SetResult(result);
      provider->SendLaterAnswer(response);
    }
  };
  auto later = std::make_shared<Later>(this, request);
  return [later](const CVariant& result) { later->Send(result); };
}

void CRPCAPIProvider::SendLaterAnswer(CJSONRPCResponse& response) {
  SendMessage(response);
  if (callbackTimedOut_.load()) CloseForCallbackTimeout();
  {
    // The requests held behind it go on with its end, in their order, before any the reader
    // hands on from here (it holds them while any are held).
    std::lock_guard<std::mutex> lock(lock_);
    --laterAnswers_;
  }
  RequestFinished();  // last: the provider may be gone once its requests are done
}
