// Source mixer read path and its two commands; see source_mixer.h.
#include "engine/audio/source_mixer.h"

#include <algorithm>
#include <cstring>

#include "engine/audio/audio_format.h"

namespace qtx::audio {

// Mixes the frames of a linked list of sources. AddSource and RemoveSource leave the list alone
// and post commands, whose Execute links or unlinks a node; Read then walks the list from head_.
// The list holds one reference to each node, taken by AddCommand and given up by RemoveCommand or
// the mixer's destructor. The sums and weights are sized here, so Read can reuse them; an unusable
// format gives them no elements.
SourceMixer::SourceMixer(const Format& format) : format_(format) {
  sampleCount_ = IsUsableFormat(format) ? format.channels * format.frameSamples : 0;
  weightedSums_.assign(static_cast<size_t>(sampleCount_), 0);
  weights_.assign(static_cast<size_t>(sampleCount_), 1);
}

SourceMixer::~SourceMixer() {
  Node* n = head_;
  while (n != nullptr) {
    Node* next = n->next;
    n->Release();
    n = next;
  }
}

int SourceMixer::IsFormatSupported(const Format& f) { return f.Matches(format_) ? kOk : kFail; }

int SourceMixer::GetFormat(Format& out) {
  out.CopyFrom(format_);
  return kOk;
}

int SourceMixer::Read(Buffer* buffer) {
  if (head_ == nullptr || buffer == nullptr) return kFail;
  // A lone source fills the caller's buffer directly, with no mixing and no copy.
  if (head_ == tail_) return head_->source->Read(buffer);
  std::fill(weightedSums_.begin(), weightedSums_.end(), 0);
  // Weights start at 1 so that a position where all sources are silent divides 0 by 1 and not by
  // 0.
  std::fill(weights_.begin(), weights_.end(), 1);
  int contributing = 0;
  Node* only = nullptr;
  for (Node* n = head_; n != nullptr; n = n->next) {
    n->buffer.SetDelay(buffer->GetDelay());
    n->buffer.SetThreadControl(buffer->GetThreadControl());
    // A source that fails is left out of this frame only; it stays in the list and is read again
    // next time.
    if (n->source->Read(&n->buffer) != 0) continue;
    const auto* s = static_cast<const int16_t*>(n->buffer.GetConstData());
    if (s == nullptr) continue;
    ++contributing;
    only = n;
    for (int32_t j = 0; j < sampleCount_; ++j) {
      // Each sample is weighted by its own magnitude, so louder sources dominate: 1000 and -3000
      // give (1000000 - 9000000) / 4001 = -1999. The result never exceeds the loudest input, so it
      // fits in 16 bits without clipping.
      const int64_t v = s[j];
      const int64_t m = v < 0 ? -v : v;
      weights_[j] += m;
      weightedSums_[j] += v * m;
    }
  }
  if (contributing == 0) return kFail;
  void* dst = buffer->GetData();
  // Never copy more than the caller's frame holds, nor more than the mixer's frame has.
  const int bytes = std::min(GetFrameBytes(format_), BufferFrameBytes(buffer));
  if (dst == nullptr || bytes <= 0) return kFail;
  // A single contributor is copied unchanged, since the extra 1 in the weight would alter it: 1000
  // would become 1000000 / 1001 = 999.
  if (contributing == 1) {
    std::memcpy(dst, only->buffer.GetConstData(), static_cast<size_t>(bytes));
    return kOk;
  }
  auto* out = static_cast<int16_t*>(dst);
  const int32_t n = bytes / 2;
  for (int32_t j = 0; j < n; ++j) out[j] = static_cast<int16_t>(weightedSums_[j] / weights_[j]);
  return kOk;
}

int SourceMixer::AddSource(ThreadControl* thread, Source* source) {
  if (thread == nullptr || source == nullptr) return kFail;
  if (!NegotiateFormat(format_, source, 24, nullptr)) return kFail;
  // The node and its frame buffer are allocated here, so Execute has only pointers to link.
  AutoPtr<Node> node(new Node(source, format_));
  AutoPtr<Command> cmd(new AddCommand(this, node.get()));
  return thread->PostCommand(cmd.get());
}

int SourceMixer::RemoveSource(ThreadControl* thread, Source* source, Command* completion) {
  if (thread == nullptr) return kFail;
  // The returned value tells whether the command was posted, not whether the source was found.
  AutoPtr<Command> cmd(new RemoveCommand(this, source, completion));
  return thread->PostCommand(cmd.get());
}

void SourceMixer::AddCommand::Execute() {
  // node_ is cleared at the end, so running the command again adds nothing.
  if (!node_) return;
  SourceMixer* m = mixer_.get();
  Node* n = node_.get();
  n->next = nullptr;
  n->AddRef();  // the list's reference
  if (m->tail_ != nullptr) {
    m->tail_->next = n;
  } else {
    m->head_ = n;
  }
  m->tail_ = n;
  ++m->nodeCount_;
  node_.reset();  // the list's reference stays; ours goes (never the last one here)
}

SourceMixer::RemoveCommand::~RemoveCommand() {
  completion_.reset();
  removed_.reset();
  source_.reset();
  mixer_.reset();
}

void SourceMixer::RemoveCommand::Execute() {
  SourceMixer* m = mixer_.get();
  Node* prev = nullptr;
  // Only the first node with this source is unlinked; if it was added twice, the other stays. If
  // none matches, the list is unchanged and Final still runs the completion.
  for (Node* n = m->head_; n != nullptr; prev = n, n = n->next) {
    if (n->source.get() != source_.get()) continue;
    if (prev != nullptr) {
      prev->next = n->next;
    } else {
      m->head_ = n->next;
    }
    // When the only node goes, prev is null, so head_ and tail_ both become null.
    if (m->tail_ == n) m->tail_ = prev;
    n->next = nullptr;
    removed_.reset(n);
    n->Release();  // the list's reference moved into removed_
    --m->nodeCount_;
    return;
  }
}

void SourceMixer::RemoveCommand::Cancel() {
  if (completion_) {
    completion_->Cancel();
    completion_->Final();
    // Dropping the completion here keeps a later Final from executing what was just cancelled.
    completion_.reset();
  }
}

void SourceMixer::RemoveCommand::Final() {
  if (completion_) {
    completion_->Execute();
    completion_->Final();
    completion_.reset();
  }
}

}  // namespace qtx::audio
