// CRPCRequestDispatch: the hand-over of RPC requests from the connections' reader threads to
// the application thread, and of their answers on to the clients. A reader posts a request;
// the first one posted while none waits schedules one job, which runs every request waiting
// by then in one go, and those posted while it runs: after its work it waits awake a moment
// for the next, so a busy application thread is neither woken nor left for each request.
// A reader that waits for the answer to its connection's only request gets it at once and
// sends it itself, as an echo server would. Other answers are kept until the round ends: a
// lone one is sent from the application thread (which never waits for a client: a send
// that does not go out whole is the connection writer's); several go to the answer threads,
// each woken once, which turn them into text and send them, so the application thread spends
// on each request little more than what the API objects need.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "app/rpc/JSONRPCMessages.h"
#include "app/rpc/RPCSpinWait.h"

class CRPCAPIProvider;
class IRPCMethodHandler;

class CRPCRequestDispatch {
 public:
  struct Request {
    CRPCAPIProvider* provider = nullptr;  // counts the request as outstanding until answered
    IRPCMethodHandler* handler = nullptr;
    std::unique_ptr<CJSONRPCRequest> request;
  };
  struct Answer {
    CRPCAPIProvider* provider = nullptr;
    std::unique_ptr<CJSONRPCResponse> response;  // holds no object references (see Keep)
    std::unique_ptr<CJSONRPCRequest> request;    // freed with the answer, off the application thread
    bool handedOn = false;                       // to an answer thread
  };

  static CRPCRequestDispatch& Get();
  ~CRPCRequestDispatch();

  // Any thread: the request runs on the application thread in the next run. False when no
  // run could be scheduled; the request is then handed back in request.
  bool Post(Request& request);
  // Requests posted and not yet taken by a run.
  size_t WaitingCount();
  // The provider's requests posted and not yet run, in the order posted, moved to the end of
  // out: those waiting for a run and, with ofRuns (application thread only), those of the
  // runs under way behind the request that runs. A callback of the provider waits now, and
  // the client may need their answers to answer it.
  void Withdraw(CRPCAPIProvider* provider, std::vector<Request>& out, bool ofRuns);

  // Application thread. Inside a run, takes the answer to go with the run's others and
  // returns true; false outside one (the caller sends it itself). The provider stays until
  // the answer is delivered (it counts it as outstanding).
  bool Keep(CRPCAPIProvider* provider, std::unique_ptr<CJSONRPCResponse>& response);
  // Application thread: what the current run kept goes now, and later answers of the run are
  // not kept (the run waits for a client: a callback's answer).
  class Suspension {
   public:
    explicit Suspension(CRPCRequestDispatch& dispatch);
    ~Suspension();

   private:
    CRPCRequestDispatch& dispatch_;
    std::vector<Answer>* kept_;
  };

 private:
  CRPCRequestDispatch();
  // Application thread: runs what waits, and what is posted while it runs, within bounds.
  void Run();
  // How long a run waits for the next request after its work, and how long it runs on
  // before leaving the thread to its other jobs.
  static constexpr std::chrono::microseconds kPostWait{50};
  static constexpr std::chrono::microseconds kRunLimit{1000};
  void RunRequests(std::vector<Request>& run);
  // Application thread: sends a lone answer here, or hands them to the answer threads.
  void Deliver(std::vector<Answer>& answers);

  std::mutex mutex_;  // guards waiting_ and runScheduled_
  std::vector<Request> waiting_;
  bool runScheduled_ = false;
  std::atomic<bool> posted_{false};      // a request was posted since the run took the last ones
  CSpinAdvice postAdvice_;               // application thread only
  std::vector<Answer>* kept_ = nullptr;  // the current run's answers; application thread only
  Request* running_ = nullptr;           // the run's request being handled; application thread only
  // A run under way, and the one it runs inside; application thread only.
  struct RunFrame {
    std::vector<Request>* run;
    size_t next;  // the first request not yet begun
    RunFrame* outer;
  };
  RunFrame* frame_ = nullptr;

  // One answer thread with its queue. A connection's answers always take the same one,
  // in the order kept.
  struct AnswerLane {
    std::mutex mutex;  // guards what follows
    std::condition_variable ready;
    std::vector<Answer> answers;
    bool stopping = false;
    std::thread thread;  // started with the lane's first answer
  };
  // Sends are the costly part (the loopback stack runs in the sender): a few threads write
  // the answers of many connections side by side.
  static constexpr size_t kMaxAnswerLanes = 4;
  void AnswerThread(AnswerLane& lane);
  // Application thread: false when the lane has no thread and none could start.
  bool HandOn(AnswerLane& lane, std::vector<Answer>& answers);

  AnswerLane lanes_[kMaxAnswerLanes];
  const size_t laneCount_;
};
