// A character-driven state machine for text imports: each character goes to the current
// state, which may push it onto the token, flush the token or choose the next state. A
// token may span any number of Feed calls. One scanner is used on one thread.
#pragma once

#include <cstddef>
#include <functional>
#include <vector>

namespace XCommonImp {

class TextScanner {
 public:
  using State = std::function<void(signed char)>;
  using TokenCallback = std::function<void(const char* bytes, size_t length)>;

  void Init(State initial);
  void SetState(State next) { state_ = std::move(next); }
  template <class T>
  void SetState(T* object, void (T::*method)(signed char)) {
    state_ = [object, method](signed char c) { (object->*method)(c); };
  }
  void PushChar(signed char c);
  // Hands the token over (also an empty one) and empties it.
  void FlushToken(const TokenCallback& callback);
  void Feed(const char* text, size_t length);

 private:
  static constexpr size_t kRun = 1024;
  State state_;
  std::vector<char> token_;  // sized ahead of each run, so PushChar never grows it
  size_t length_ = 0;
};

}  // namespace XCommonImp
