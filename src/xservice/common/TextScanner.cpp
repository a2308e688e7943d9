// The text scanner's feed loop; see TextScanner.h.
#include "xservice/common/TextScanner.h"

#include <algorithm>

namespace XCommonImp {

// Also forgets a token left half built by earlier input; the buffer keeps its size for reuse.
void TextScanner::Init(State initial) {
  state_ = std::move(initial);
  length_ = 0;
}

void TextScanner::PushChar(signed char c) {
  if (length_ >= token_.size()) token_.resize(length_ + kRun);  // only when used outside Feed
  token_[length_++] = static_cast<char>(c);
}

void TextScanner::FlushToken(const TokenCallback& callback) {
  // The callback sees the scanner's own buffer, which later pushes overwrite, so it must copy what
  // it wants to keep.
  if (callback) callback(token_.data(), length_);
  length_ = 0;
}

void TextScanner::Feed(const char* text, size_t length) {
  if (!text) return;
  size_t done = 0;
  while (done < length) {
    size_t run = std::min(kRun, length - done);
    // Makes room for one push per character of the run on top of the token carried over.
    if (token_.size() < length_ + kRun) token_.resize(length_ + kRun);
    for (size_t i = 0; i < run; ++i) {
      if (state_) state_(static_cast<signed char>(text[done + i]));
    }
    done += run;
  }
}

}  // namespace XCommonImp
