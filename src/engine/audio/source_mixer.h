// Source mixer: a Source that reads every source of its list and mixes their frames
// (magnitude-weighted average). The list changes only through commands executed on the
// audio thread that reads the mixer, so Read takes no lock and allocates nothing.
#pragma once

#include <vector>

#include "engine/audio/audio_buffer.h"
#include "engine/audio/audio_interfaces.h"

namespace qtx::audio {

class SourceMixer : public BaseSource {
 public:
  class Node : public BaseObject {
   public:
    Node(Source* source, const Format& format) : source(source), buffer(format) {}
    AutoPtr<Source> source;
    AutoBuffer buffer;
    Node* next = nullptr;
  };

  class AddCommand : public virtual Command, public BaseObject {
   public:
    AddCommand(SourceMixer* mixer, Node* node) : mixer_(mixer), node_(node) {}
    void Execute() override;
    void Cancel() override {}
    void Final() override {}
    bool NeedsLock() override { return true; }

   private:
    AutoPtr<SourceMixer> mixer_;
    AutoPtr<Node> node_;
  };

  class RemoveCommand : public virtual Command, public BaseObject {
   public:
    RemoveCommand(SourceMixer* mixer, Source* source, Command* completion)
        : mixer_(mixer), source_(source), completion_(completion) {}
    ~RemoveCommand() override;
    void Execute() override;
    void Cancel() override;
    void Final() override;
    bool NeedsLock() override { return true; }

   private:
    AutoPtr<SourceMixer> mixer_;
    AutoPtr<Source> source_;
    AutoPtr<Node> removed_;  // freed where the command dies, never inside a read
    AutoPtr<Command> completion_;
  };

  explicit SourceMixer(const Format& format);
  ~SourceMixer() override;

  int IsFormatSupported(const Format& format) override;
  int GetFormat(Format& out) override;
  int Read(Buffer* buffer) override;
  int AddSource(ThreadControl* thread, Source* source);
  int RemoveSource(ThreadControl* thread, Source* source, Command* completion);
  int32_t NodeCount() const { return nodeCount_; }

 private:
  Format format_;
  Node* head_ = nullptr;
  Node* tail_ = nullptr;
  int32_t nodeCount_ = 0;
  int32_t sampleCount_ = 0;
  std::vector<int64_t> weightedSums_;
  std::vector<int64_t> weights_;
};

}  // namespace qtx::audio
