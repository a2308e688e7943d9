// The provider's answers sent after their method returned (a long read on a worker).
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>

#include "app/framework/APIProviderManager.h"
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

void CRPCAPIProvider::PostLaterJob(std::function<void()> job) {
  // The later answer is outstanding until this job has run, so the provider is here now.
  const std::shared_ptr<LaterJobs> jobs = laterJobs_;
  {
    std::lock_guard<std::mutex> lock(jobs->mutex);
    jobs->jobs.push_back(std::move(job));
  }
  {
    // Into the wait of this connection's callback: the application thread runs nothing else
    // meanwhile, and the client may wait for this answer (or those behind it) to answer the
    // callback. A callback that begins after this finds the job waiting (ExecuteCallback).
    std::lock_guard<std::mutex> lock(lock_);
    if (CallbackRunning()) callbackStack_.back()->Post([jobs] { jobs->RunAll(); });
  }
  if (CAPIProviderManager::GetInstance().GetScheduler().AddEventIn([jobs] { jobs->RunAll(); },
                                                                   std::chrono::milliseconds(0), 0,
                                                                   u"RPC API later answer") == 0)
    LogApp("RPCAPIProvider", __LINE__, eLogLevelError, u"RPC API Provider - Failed to schedule a later answer");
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
