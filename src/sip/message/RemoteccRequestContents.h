// application/x-cisco-remotecc-request+xml body: the commands a call-control server sends
// the phone in out-of-dialog REFERs (call forwarding changed on the server, status-line
// notices, the capability query). Each command element becomes an object of its own class,
// made by a factory registered under the element's name; unknown commands are skipped.
// Parsed and read on the SIP thread; the command registry is filled at start-up.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <list>
#include <memory>

#include "sip/message/Contents.h"

namespace sip {

class XMLCursor;

class RemoteccRequestContents : public Contents {
 public:
  class Command {
   public:
    explicit Command(const Data& name) : name_(name) {}
    virtual ~Command() = default;
    // Reads the element under the cursor (and leaves the cursor on it); throws
    // ParseException "Missing tag" when it is not prefix + name.
    virtual void parse(XMLCursor& xml, const Data& prefix);
    virtual std::ostream& encode(std::ostream& os) const = 0;
    virtual std::unique_ptr<Command> clone() const = 0;
    const Data& name() const { return name_; }

   private:
    Data name_;  // the element name
  };

  // The capability query; answered with a fixed list of what we support.
  class OptionsIndCommand : public Command {
   public:
    static constexpr const char* kName = "optionsind";
    explicit OptionsIndCommand(const Data& name = kName) : Command(name) {}
    std::ostream& encode(std::ostream& os) const override;
    std::unique_ptr<Command> clone() const override { return std::make_unique<OptionsIndCommand>(*this); }
  };

  // Call forwarding of all calls changed on the server.
  class CFwdAllUpdateCommand : public Command {
   public:
    static constexpr const char* kName = "cfwdallupdate";
    explicit CFwdAllUpdateCommand(const Data& name = kName) : Command(name) {}
    CFwdAllUpdateCommand(uint32_t lineNumber, const Data& forwardAddress, bool toVoicemail)
        : Command(kName), lineNumber_(lineNumber), forwardAddress_(forwardAddress), toVoicemail_(toVoicemail) {}
    void parse(XMLCursor& xml, const Data& prefix) override;
    std::ostream& encode(std::ostream& os) const override;
    std::unique_ptr<Command> clone() const override { return std::make_unique<CFwdAllUpdateCommand>(*this); }

    uint32_t lineNumber() const { return lineNumber_; }
    const Data& forwardAddress() const { return forwardAddress_; }
    bool toVoicemail() const { return toVoicemail_; }

   private:
    uint32_t lineNumber_ = 0;  // 0: not given
    Data forwardAddress_;
    bool toVoicemail_ = false;
  };

  // A status-line notice; with the status "busy" and a dialog id it ends that call.
  class StatusLineUpdateReqCommand : public Command {
   public:
    static constexpr const char* kName = "statuslineupdatereq";
    enum ActionKind { kNotifyDisplay = 0, kOtherAction = 1 };
    explicit StatusLineUpdateReqCommand(const Data& name = kName) : Command(name) {}
    void parse(XMLCursor& xml, const Data& prefix) override;
    // Writes nothing: we never send this command.
    std::ostream& encode(std::ostream& os) const override { return os; }
    std::unique_ptr<Command> clone() const override { return std::make_unique<StatusLineUpdateReqCommand>(*this); }

    int actionKind() const { return actionKind_; }
    const Data& action() const { return action_; }
    bool hasDialogId() const { return hasDialogId_; }
    const Data& callId() const { return callId_; }
    const Data& localTag() const { return localTag_; }
    const Data& remoteTag() const { return remoteTag_; }
    const Data& statusText() const { return statusText_; }
    int32_t displayTimeout() const { return displayTimeout_; }
    int32_t priority() const { return priority_; }

   private:
    int actionKind_ = kOtherAction;
    Data action_;
    bool hasDialogId_ = false;
    Data callId_;
    Data localTag_;
    Data remoteTag_;
    Data statusText_;
    int32_t displayTimeout_ = 0;
    int32_t priority_ = 0;
  };

  // Makes the commands of one element name. Constructing one registers it (a later factory
  // of the same name replaces the earlier); destroying it removes its name again.
  class CommandFactoryBase {
   public:
    explicit CommandFactoryBase(const Data& name);
    virtual ~CommandFactoryBase();
    CommandFactoryBase(const CommandFactoryBase&) = delete;
    CommandFactoryBase& operator=(const CommandFactoryBase&) = delete;

    virtual std::unique_ptr<Command> create(const Data& name) const = 0;
    // The command as this factory's class, or null.
    virtual Command* convert(Command* command) const = 0;
    const Data& name() const { return name_; }

    // The factory registered under the element name (exact, case-sensitive), or null.
    static const CommandFactoryBase* find(const Data& name);

   private:
    Data name_;
  };

  using Commands = std::list<std::shared_ptr<Command>>;

  RemoteccRequestContents() : Contents(getStaticType()) {}
  RemoteccRequestContents(const HeaderFieldValue& hfv, const Mime& type) : Contents(hfv, type) {}
  // Copies share the command objects.
  RemoteccRequestContents(const RemoteccRequestContents& other) = default;
  RemoteccRequestContents& operator=(const RemoteccRequestContents& other) = default;

  // Registers the body and the three command factories; idempotent.
  static bool init();
  static const Mime& getStaticType();
  std::unique_ptr<Contents> clone() const override { return std::make_unique<RemoteccRequestContents>(*this); }
  const char* errorContext() const override { return "RemoteccRequestContents"; }

  const Commands& commands() const { checkParsed(); return commands_; }
  Commands& commands() { writable(); return commands_; }

  // Throws ParseException "Missing tag " (context: the expected root) for another root.
  void parse(ParseBuffer& pb) override;
  void encodeParsed(std::ostream& os) const override;

 private:
  Commands commands_;  // document order
};

template <class T>
class CommandFactory : public RemoteccRequestContents::CommandFactoryBase {
 public:
  CommandFactory() : CommandFactoryBase(T::kName) {}
  std::unique_ptr<RemoteccRequestContents::Command> create(const Data& name) const override {
    return std::make_unique<T>(name);
  }
  RemoteccRequestContents::Command* convert(RemoteccRequestContents::Command* command) const override {
    return dynamic_cast<T*>(command);
  }
};

}  // namespace sip
