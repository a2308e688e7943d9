// Remote call control bodies; see RemoteccRequestContents.h.
#include "sip/message/RemoteccRequestContents.h"

#include <limits>
#include <mutex>
#include <ostream>
#include <unordered_map>

#include "sip/base/ParseException.h"
#include "sip/message/ContentsFactory.h"
#include "sip/message/XmlBodyText.h"

namespace sip {
namespace {

constexpr char kRoot[] = "x-cisco-remotecc-request";

using Factory = RemoteccRequestContents::CommandFactoryBase;

// Element name -> factory. Filled at start-up, read while parsing; the map goes away with
// its last entry.
struct CommandRegistry {
  std::mutex mutex;
  std::unordered_map<Data, const Factory*>* map = nullptr;
};

CommandRegistry& registry() {
  static CommandRegistry* r = new CommandRegistry();  // outlives every factory
  return *r;
}

// Text of the element, empty when it has none.
Data textOf(XMLCursor& xml) { return xmlbody::elementText(xml); }

}  // namespace

RemoteccRequestContents::CommandFactoryBase::CommandFactoryBase(const Data& name) : name_(name) {
  auto& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  if (r.map == nullptr) r.map = new std::unordered_map<Data, const Factory*>();
  (*r.map)[name_] = this;
}

RemoteccRequestContents::CommandFactoryBase::~CommandFactoryBase() {
  auto& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  if (r.map == nullptr) return;
  const auto it = r.map->find(name_);
  if (it != r.map->end() && it->second == this) r.map->erase(it);
  if (r.map->empty()) {
    delete r.map;
    r.map = nullptr;
  }
}

const RemoteccRequestContents::CommandFactoryBase* RemoteccRequestContents::CommandFactoryBase::find(const Data& name) {
  auto& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  if (r.map == nullptr) return nullptr;
  const auto it = r.map->find(name);
  return it == r.map->end() ? nullptr : it->second;
}

void RemoteccRequestContents::Command::parse(XMLCursor& xml, const Data& prefix) {
  const Data expected = prefix + name_;
  if (xml.getTag() != expected) throw ParseException("Missing tag", expected, __FILE__, __LINE__);
}

std::ostream& RemoteccRequestContents::OptionsIndCommand::encode(std::ostream& os) const {
  // Our fixed answer, whatever the query held.
  return os << "<optionsind>\r\n"
            << "<combine max=\"6\">\r\n"
            << "<remotecc>\r\n"
            << "<status></status>\r\n"
            << "</remotecc>\r\n"
            << "<service-control></service-control>\r\n"
            << "</combine>\r\n"
            << "<dialog usage=\"hook status\">\r\n"
            << "<unot></unot>\r\n"
            << "<sub></sub>\r\n"
            << "</dialog>\r\n"
            << "<dialog usage=\"shared line\">\r\n"
            << "<unot></unot>\r\n"
            << "<sub></sub>\r\n"
            << "</dialog>\r\n"
            << "<presence usage=\"blf speed dial\">\r\n"
            << "<unot></unot>\r\n"
            << "<sub></sub>\r\n"
            << "</presence>\r\n"
            << "<joinreq></joinreq>\r\n"
            << "<cfwdall-anyline>No</cfwdall-anyline>\r\n"
            << "</optionsind>\r\n";
}

void RemoteccRequestContents::CFwdAllUpdateCommand::parse(XMLCursor& xml, const Data& prefix) {
  Command::parse(xml, prefix);
  if (!xml.firstChild()) return;
  do {
    if (xml.atLeaf()) continue;
    const Data tag = xml.getTag();
    if (tag == "linenumber") {
      const uint64_t number = textOf(xml).convertUInt64();
      lineNumber_ = number > std::numeric_limits<uint32_t>::max() ? std::numeric_limits<uint32_t>::max()
                                                                   : static_cast<uint32_t>(number);
    } else if (tag == "fwdaddress") {
      forwardAddress_ = textOf(xml);
    } else if (tag == "tovoicemail") {
      toVoicemail_ = textOf(xml).isEqualNoCase("on");
    }
  } while (xml.nextSibling());
  xml.parent();
}

std::ostream& RemoteccRequestContents::CFwdAllUpdateCommand::encode(std::ostream& os) const {
  os << "<cfwdallupdate>\r\n";
  if (lineNumber_ != 0) os << "  <linenumber>" << lineNumber_ << "</linenumber>\r\n";
  os << "  <fwdaddress>" << forwardAddress_.xmlCharDataEncode() << "</fwdaddress>\r\n"
     << "  <tovoicemail>" << (toVoicemail_ ? "on" : "off") << "</tovoicemail>\r\n"
     << "</cfwdallupdate>\r\n";
  return os;
}

void RemoteccRequestContents::StatusLineUpdateReqCommand::parse(XMLCursor& xml, const Data& prefix) {
  Command::parse(xml, prefix);
  if (!xml.firstChild()) return;
  do {
    if (xml.atLeaf()) continue;
    const Data tag = xml.getTag();
    if (tag == "action") {
      bool hasText = false;
      action_ = xmlbody::elementText(xml, &hasText);
      actionKind_ = hasText && action_.isEqualNoCase("notify_display") ? kNotifyDisplay : kOtherAction;
    } else if (tag == "dialogid") {
      if (!xml.firstChild()) continue;
      callId_.clear();
      localTag_.clear();
      remoteTag_.clear();
      do {
        if (xml.atLeaf()) continue;
        if (xml.getTag() == "callid") callId_ = textOf(xml);
        else if (xml.getTag() == "localtag") localTag_ = textOf(xml);
        else if (xml.getTag() == "remotetag") remoteTag_ = textOf(xml);
      } while (xml.nextSibling());
      xml.parent();
      hasDialogId_ = true;
    } else if (tag == "statustext") {
      statusText_ = textOf(xml);
    } else if (tag == "displaytimeout") {
      displayTimeout_ = textOf(xml).convertInt();
    } else if (tag == "priority") {
      priority_ = textOf(xml).convertInt();
    }
  } while (xml.nextSibling());
  xml.parent();
}

const Mime& RemoteccRequestContents::getStaticType() {
  static const Mime type("application", "x-cisco-remotecc-request+xml");
  return type;
}

bool RemoteccRequestContents::init() {
  static ContentsFactory<RemoteccRequestContents> factory;
  static CommandFactory<OptionsIndCommand> optionsInd;
  static CommandFactory<CFwdAllUpdateCommand> cfwdAllUpdate;
  static CommandFactory<StatusLineUpdateReqCommand> statusLineUpdateReq;
  return true;
}

void RemoteccRequestContents::parse(ParseBuffer& pb) {
  XMLCursor xml(pb);
  if (xml.getTag() != kRoot) throw ParseException("Missing tag ", kRoot, __FILE__, __LINE__);
  Commands commands;
  if (xml.firstChild()) {
    do {
      if (xml.atLeaf()) continue;
      const CommandFactoryBase* factory = CommandFactoryBase::find(xml.getTag());
      if (factory == nullptr) continue;
      std::shared_ptr<Command> command = factory->create(factory->name());
      command->parse(xml, Data());
      commands.push_back(std::move(command));
    } while (xml.nextSibling());
  }
  // Nothing remains of a failed parse.
  commands_ = std::move(commands);
}

void RemoteccRequestContents::encodeParsed(std::ostream& os) const {
  os << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
     << "<" << kRoot << ">\r\n";
  for (const auto& command : commands_) command->encode(os);
  os << "</" << kRoot << ">\r\n";
}

}  // namespace sip
