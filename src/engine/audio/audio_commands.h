// Command templates that carry one change of a running chain to its audio thread: a call with
// a value (Command1), a swap that brings the replaced object back (ObjCommand1), two swaps in
// one step (DualCommand1) and a bundle (MultiCommand). Built on control threads, executed on
// the high-priority side, finalised (replaced objects released) on the low-priority side.
#pragma once

#include <vector>

#include "engine/audio/audio_interfaces.h"

namespace qtx::audio {

template <typename T, typename A, bool L>
class Command1 : public virtual Command, public BaseObject {
 public:
  using Method = void (T::*)(A);
  Command1(T* object, Method method, A value) : object_(object), method_(method), value_(value) {}
  void Execute() override { ((*object_).*method_)(value_); }
  void Cancel() override {}
  void Final() override {}
  bool NeedsLock() override { return L; }

 private:
  AutoPtr<T> object_;
  Method method_;
  A value_;
};

template <typename T, typename A, bool L>
class ObjCommand1 : public virtual Command, public BaseObject {
 public:
  using Method = void (T::*)(AutoPtr<A>&);
  ObjCommand1(T* object, Method method, A* argument, Command* completion = nullptr)
      : object_(object), method_(method), argument_(argument), completion_(completion) {}
  ~ObjCommand1() override {
    completion_.reset();
    argument_.reset();
    object_.reset();
  }
  void Execute() override { ((*object_).*method_)(argument_); }
  void Cancel() override {
    if (completion_) {
      completion_->Cancel();
      completion_->Final();
      completion_.reset();
    }
  }
  // The replaced object dies here, on the low-priority side, never inside a frame.
  void Final() override {
    argument_.reset();
    if (completion_) {
      completion_->Execute();
      completion_->Final();
      completion_.reset();
    }
  }
  bool NeedsLock() override { return L; }
  // What the swap handed back, until Final.
  A* Argument() const { return argument_.get(); }

 private:
  AutoPtr<T> object_;
  Method method_;
  AutoPtr<A> argument_;
  AutoPtr<Command> completion_;
};

template <typename T1, typename T2, typename A, bool L>
class DualCommand1 : public virtual Command, public BaseObject {
 public:
  using Method1 = void (T1::*)(AutoPtr<A>&);
  using Method2 = void (T2::*)(AutoPtr<A>&);
  DualCommand1(T1* first, Method1 firstMethod, T2* second, Method2 secondMethod, A* argument)
      : first_(first), second_(second), argument_(argument), firstMethod_(firstMethod),
        secondMethod_(secondMethod) {}
  void Execute() override {
    ((*first_).*firstMethod_)(argument_);
    ((*second_).*secondMethod_)(argument_);
  }
  void Cancel() override {}
  void Final() override {
    first_.reset();
    second_.reset();
    argument_.reset();
  }
  bool NeedsLock() override { return L; }

 private:
  AutoPtr<T1> first_;
  AutoPtr<T2> second_;
  AutoPtr<A> argument_;
  Method1 firstMethod_;
  Method2 secondMethod_;
};

class MultiCommand : public virtual Command, public BaseObject {
 public:
  explicit MultiCommand(bool ser);
  ~MultiCommand() override;
  void Add(const AutoPtr<Command>& command);
  void Execute() override;
  void Cancel() override;
  void Final() override;
  bool NeedsLock() override { return ser_; }
  size_t Size() const { return commands_.size(); }

 private:
  bool ser_;
  std::vector<AutoPtr<Command>> commands_;
};

}  // namespace qtx::audio
