// The RPC requests' hand-over to the application thread and their answers' way back.
#include "app/rpc/RPCRequestDispatch.h"

#include <algorithm>
#include <chrono>
#include <iterator>
#include <system_error>

#include "app/framework/APIProviderManager.h"
#include "app/framework/AppLog.h"
#include "app/rpc/RPCAPIProvider.h"
#include "app/rpc/RPCSpinWait.h"

namespace {
constexpr const char* kSource = "RPCRequestDispatch";
}  // namespace

CRPCRequestDispatch& CRPCRequestDispatch::Get() {
  static CRPCRequestDispatch dispatch;
  return dispatch;
}

CRPCRequestDispatch::CRPCRequestDispatch()
    : laneCount_(std::clamp<size_t>(std::thread::hardware_concurrency() / 4, 1, kMaxAnswerLanes)) {}

CRPCRequestDispatch::~CRPCRequestDispatch() {
  for (AnswerLane& lane : lanes_) {
    {
      std::lock_guard<std::mutex> lock(lane.mutex);
      lane.stopping = true;
    }
    lane.ready.notify_all();
    if (lane.thread.joinable()) lane.thread.join();
  }
}

bool CRPCRequestDispatch::Post(Request& request) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    waiting_.push_back(std::move(request));
    posted_.store(true, std::memory_order_release);
    if (runScheduled_) return true;
    runScheduled_ = true;
  }
  const uint64_t added = CAPIProviderManager::GetInstance().GetScheduler().AddEventIn(
      [this] { Run(); }, std::chrono::milliseconds(0), 0, u"RPC API requests");
  if (added != 0) return true;
  // Adding a job fails only when memory runs out. This reader's request goes back (its last
  // one posted); any posted meanwhile by others run with the next run that is scheduled.
  std::lock_guard<std::mutex> lock(mutex_);
  runScheduled_ = false;
  for (auto it = waiting_.rbegin(); it != waiting_.rend(); ++it) {
    if (it->provider != request.provider) continue;
    request = std::move(*it);
    waiting_.erase(std::next(it).base());
    break;
  }
  return false;
}

size_t CRPCRequestDispatch::WaitingCount() {
  std::lock_guard<std::mutex> lock(mutex_);
  return waiting_.size();
}

void CRPCRequestDispatch::Run() {
  auto start = std::chrono::steady_clock::now();
  std::vector<Request> run;
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      run.swap(waiting_);
      posted_.store(false, std::memory_order_relaxed);
    }
    RunRequests(run);
    run.clear();
    // A busy server's next request comes within microseconds: waiting for it awake hands it
    // over without a wake-up, which costs this thread and the reader more than the wait.
    // Only right after work and briefly, so an idle server never spins.
    const auto now = std::chrono::steady_clock::now();
    const bool late = now - start >= kRunLimit;
    if (!late && postAdvice_.Worth()) {
      const bool posted = SpinUntil([this] { return posted_.load(std::memory_order_acquire); }, now + kPostWait);
      postAdvice_.Note(posted);
      if (posted) continue;
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (waiting_.empty()) {
        runScheduled_ = false;  // a request posted from now on schedules the next run
        return;
      }
    }
    if (!late) continue;  // posted as the wait ended
    // The run has had the thread long enough: what waits runs as a job of its own, behind
    // the thread's other jobs waiting now.
    if (CAPIProviderManager::GetInstance().GetScheduler().AddEventIn([this] { Run(); }, std::chrono::milliseconds(0), 0,
                                                                     u"RPC API requests") != 0)
      return;
    start = now;  // no job could be added: it runs on here
  }
}

void CRPCRequestDispatch::RunRequests(std::vector<Request>& run) {
  std::vector<Answer> answers;
  answers.reserve(run.size());
  std::vector<Answer>* outer = kept_;
  Request* outerRunning = running_;
  kept_ = &answers;
  RunFrame frame{&run, 0, frame_};
  frame_ = &frame;
  while (frame.next < run.size()) {
    Request& r = run[frame.next++];
    if (!r.provider) continue;  // withdrawn into a callback's wait
    running_ = &r;
    r.provider->RunRequest(r.handler, *r.request, false);
  }
  frame_ = frame.outer;
  running_ = outerRunning;
  kept_ = outer;
  Deliver(answers);
}

void CRPCRequestDispatch::Withdraw(CRPCAPIProvider* provider, std::vector<Request>& out, bool ofRuns) {
  if (ofRuns) {
    // The outermost run took its requests first.
    std::vector<RunFrame*> frames;
    for (RunFrame* f = frame_; f; f = f->outer) frames.push_back(f);
    for (auto f = frames.rbegin(); f != frames.rend(); ++f) {
      for (size_t i = (*f)->next; i < (*f)->run->size(); ++i) {
        Request& r = (*f)->run->at(i);
        if (r.provider != provider) continue;
        out.push_back(std::move(r));
        r.provider = nullptr;
      }
    }
  }
  std::lock_guard<std::mutex> lock(mutex_);
  const auto mine = [provider](const Request& r) { return r.provider == provider; };
  for (Request& r : waiting_)
    if (mine(r)) out.push_back(std::move(r));
  waiting_.erase(std::remove_if(waiting_.begin(), waiting_.end(), mine), waiting_.end());
}

bool CRPCRequestDispatch::Keep(CRPCAPIProvider* provider, std::unique_ptr<CJSONRPCResponse>& response) {
  if (!kept_) return false;
  // The answer leaves the application thread: what refers to API objects is reduced to the
  // objects' ids, which is all the text carries, so no object is released elsewhere.
  response->KeepIdentitiesOnly();
  // The request goes with its answer, to be freed where that is sent, off this thread; its
  // handler has answered and reads it no longer.
  std::unique_ptr<CJSONRPCRequest> request;
  if (running_ && running_->provider == provider) request = std::move(running_->request);
  // A reader waiting for this answer takes it at once, not at the run's end: it wakes nobody
  // and is the only answer its connection waits for.
  if (provider->GiveAnswerToReader(response, request)) return true;
  Answer answer;
  answer.provider = provider;
  answer.response = std::move(response);
  answer.request = std::move(request);
  kept_->push_back(std::move(answer));
  return true;
}

CRPCRequestDispatch::Suspension::Suspension(CRPCRequestDispatch& dispatch)
    : dispatch_(dispatch), kept_(dispatch.kept_) {
  dispatch_.kept_ = nullptr;
  if (kept_) {
    dispatch_.Deliver(*kept_);
    kept_->clear();
  }
}

CRPCRequestDispatch::Suspension::~Suspension() { dispatch_.kept_ = kept_; }

void CRPCRequestDispatch::Deliver(std::vector<Answer>& answers) {
  if (answers.empty()) return;
  // A lone answer goes from here when no further request waits for this thread, and none of
  // its connection's answers are still with an answer thread (the client gets its answers in
  // order).
  if (answers.size() == 1 && answers[0].provider->AnswersHandedOn() == 0 && WaitingCount() == 0) {
    answers[0].provider->SendKeptAnswer(*answers[0].response, false);
    answers.clear();
    return;
  }
  // Each lane's share, in the order kept, woken once.
  std::vector<Answer> share;
  for (size_t lane = 0; lane < laneCount_; ++lane) {
    share.clear();
    for (Answer& a : answers)
      if (a.provider && a.provider->AnswerLane() % laneCount_ == lane) share.push_back(std::move(a));
    if (share.empty()) continue;
    if (HandOn(lanes_[lane], share)) continue;
    for (Answer& a : share) a.provider->SendKeptAnswer(*a.response, false);  // no thread: sent from here
  }
  answers.clear();
}

bool CRPCRequestDispatch::HandOn(AnswerLane& lane, std::vector<Answer>& answers) {
  bool wake = false;
  {
    std::lock_guard<std::mutex> lock(lane.mutex);
    if (!lane.thread.joinable()) {
      try {
        lane.thread = std::thread([this, &lane] { AnswerThread(lane); });
      } catch (const std::system_error& e) {
        LogApp(kSource, __LINE__, eLogLevelError, Concat(u"RPC API - Failed to start an answer thread: ", e.what()));
        return false;
      }
    }
    wake = lane.answers.empty();
    for (Answer& a : answers) {
      a.handedOn = true;
      a.provider->NoteAnswerHandedOn();
      lane.answers.push_back(std::move(a));
    }
  }
  if (wake) lane.ready.notify_one();
  return true;
}

void CRPCRequestDispatch::AnswerThread(AnswerLane& lane) {
  std::vector<Answer> batch;
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(lane.mutex);
      lane.ready.wait(lock, [&] { return lane.stopping || !lane.answers.empty(); });
      if (lane.answers.empty()) return;
      batch.swap(lane.answers);
    }
    // The provider may be gone once its answer is sent.
    for (Answer& a : batch) a.provider->SendKeptAnswer(*a.response, true);
    batch.clear();
  }
}
