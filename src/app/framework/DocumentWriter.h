// CDocumentWriter: one thread that writes document files for the application thread, in the
// order they were handed over. The application thread serialises a document and hands over
// its text; the writer does the disk part of the save (its syncs cost ms that no event should
// wait for), and each write's outcome goes back to the application thread, where the caller's
// completion runs. Used by CPersistent for the saves nobody waits on.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class CDocumentWriter {
 public:
  struct Outcome {
    bool ok = true;
    int32_t code = 0;     // the parser's error code when the write failed
    std::u16string text;  // the path and the reason when it failed
    std::string stamp;    // the file's identity and times just after a write that succeeded
  };
  // Runs on the application thread with the outcome of the write that took the text.
  using Completion = std::function<void(const Outcome&)>;
  // The disk part of one save, on the writer thread.
  using Write = std::function<Outcome(const std::u16string& path, const std::string& text)>;
  // Arranges that the function runs soon on the application thread; false when it cannot (the
  // completions then wait for the next Finish or RunCompletions).
  using Post = std::function<bool(std::function<void()>)>;

  CDocumentWriter(Write write, Post post);
  // Writes what is still queued, then joins the thread: nothing handed over is lost at exit.
  // Completions that have not run by then are dropped.
  ~CDocumentWriter();
  CDocumentWriter(const CDocumentWriter&) = delete;
  CDocumentWriter& operator=(const CDocumentWriter&) = delete;

  // Application thread. A text still queued for the same path (not yet being written) gives
  // way to this newer one, and its completions run with this write's outcome: the file never
  // gets an older text after a newer one.
  void Queue(const std::u16string& path, std::string text, Completion done);
  // The newest text handed over for path whose completion has not run yet; false when none.
  bool NewestText(const std::u16string& path, std::string& text) const;
  // True while something handed over for path has not had its completion run.
  bool Holds(const std::u16string& path) const;
  // Application thread: waits until every text handed over is written, then runs the
  // completions of what is written, in order. A synchronous file operation calls it first.
  void Finish();
  // Application thread: runs the completions of the writes done so far, in order.
  void RunCompletions();

 private:
  struct Job {
    std::u16string path;
    std::string text;
    std::vector<Completion> done;
    Outcome outcome;
  };
  void ThreadMain();

  Write write_;
  Post post_;
  mutable std::mutex mutex_;      // guards everything below but thread_ and self_
  std::condition_variable work_;  // a job queued or the stop asked
  std::condition_variable idle_;  // a write finished
  std::deque<Job> queued_;
  std::deque<Job> finished_;       // written, completions not yet run
  std::unique_ptr<Job> inFlight_;  // being written
  bool stopping_ = false;
  bool postPending_ = false;  // a run of the completions is already posted
  std::thread thread_;        // started by the first Queue
  // What a posted run of the completions reaches the writer by: gone with the writer, so a
  // run posted before its end does nothing.
  std::shared_ptr<CDocumentWriter*> self_;
};
