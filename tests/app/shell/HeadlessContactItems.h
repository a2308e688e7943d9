// What the contact rows of the headless program share: the items that "itemAt" and the
// other object-giving methods hand to a callback, fetched and pinned so that they outlive
// the callback, counts of the callbacks a row has seen, the "contact" events with the
// contacts and text messages they hand over, a text sent from a phone, and the request lines
// the rows read on the wire.
#pragma once

#include <algorithm>
#include <cstring>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "HeadlessProgram.h"
#include "HeadlessSip.h"

namespace headless {

// The callback that the object-giving methods are handed.
inline const char kItem[] = R"({"type":"scriptObject","scriptObject":33})";

// The object the latest callback of kItem was given with code 0, or "".
inline std::string LastItem(const AccountClient& client) {
  const std::string head = std::string(R"("params":[)") + kItem + ",0,";
  for (auto it = client.callbacks.rbegin(); it != client.callbacks.rend(); ++it) {
    const size_t at = it->find(head);
    if (at != std::string::npos) return ObjectOf(it->substr(at + head.size()));
  }
  return "";
}

// The client's handle for its "contact" callback.
inline const char kContactEvents[] = R"({"type":"scriptObject","scriptObject":32})";

// The "contact" callback registered with kContactEvents.
inline bool RegisterContactEvents(AccountClient& client) {
  return client.Execute(client.root, "registerCallback", std::string(R"("contact",)") + kContactEvents)
             .find(R"("result":0)") != std::string::npos;
}

// The "contact-service" callback registered with serviceEvents, and the "contact" one.
inline bool WatchContacts(AccountClient& client, const char* serviceEvents) {
  return client.Execute(client.root, "registerCallback", std::string(R"("contact-service",)") + serviceEvents)
                 .find(R"("result":0)") != std::string::npos &&
         RegisterContactEvents(client);
}

// The "contact" events of one name so far, each as its whole callback text.
inline std::vector<std::string> ContactEvents(const AccountClient& client, const std::string& name) {
  std::vector<std::string> events;
  for (const std::string& c : client.callbacks)
    if (c.find(std::string(R"("params":[)") + kContactEvents) != std::string::npos &&
        c.find("\"" + name + "\"") != std::string::npos)
      events.push_back(c);
  return events;
}

// The contact a "contact" event names (its first object after the handle), or "".
inline std::string ContactOfEvent(const std::string& event) {
  const size_t at = event.find(kContactEvents);
  return at == std::string::npos ? "" : ObjectOf(event.substr(at + std::strlen(kContactEvents) + 1));
}

// The text message object that ends a "contact" callback, or "".
inline std::string MessageOf(const std::string& callback) {
  const size_t at = callback.rfind(R"({"type":"scriptObject")");
  return at == std::string::npos ? "" : ObjectOf(callback.substr(at));
}

// The object a method hands to kItem with code 0, pinned through "activeObjects" while
// its callback runs (a contact made for the callback alone goes with it otherwise); "" when
// none came. Other callbacks are answered and kept.
inline std::string PinnedItem(AccountClient& client, const std::string& object, const std::string& method,
                              const std::string& arguments) {
  const std::string active = ObjectOf(client.Get(client.root, "activeObjects"));
  const std::string head = std::string(R"("params":[)") + kItem + ",0,";
  std::string item;
  const std::string request =
      Request(++client.id, "execute", object + R"(,")" + method + "\"" + (arguments.empty() ? "" : "," + arguments));
  if (active.empty() || !client.ws.SendText(request)) return "";
  std::string message;
  while (client.ws.Receive(message, 20000)) {
    message = Compact(message);
    if (message.find(R"("method":"callback")") == std::string::npos) return item;
    client.callbacks.push_back(message);
    std::smatch id;
    if (!std::regex_search(message, id, std::regex(R"re("id":("[^"]*"|[0-9]+))re"))) return "";
    if (const size_t at = message.find(head); at != std::string::npos) {
      item = ObjectOf(message.substr(at + head.size()));
      // Runs inside the callback, before it is answered.
      if (CallAnswering(client.ws, Request(++client.id, "execute", active + R"(,"addObject",)" + item),
                        client.callbacks)
              .find(R"("result":0)") == std::string::npos)
        return "";
    }
    if (!client.ws.SendText(R"({"jsonrpc":"2.0","id":)" + id[1].str() + R"(,"result":null})")) return "";
  }
  return "";
}

// The object at index of a list with "itemAt", pinned; or "".
inline std::string ItemAt(AccountClient& client, const std::string& list, int index) {
  return PinnedItem(client, list, "itemAt", std::to_string(index) + "," + kItem);
}

// Item index of list handed to body while its "itemAt" callback (to handle) waits for our
// answer: nothing but that callback's argument holds a new item, so it is read there. Other
// callbacks are answered and kept. False when a message could not be sent or read, or the
// "itemAt" got no answer.
inline bool WithItemAt(AccountClient& client, const std::string& list, int index, const char* handle,
                       const std::function<void(const std::string& item)>& body) {
  const int request = ++client.id;
  if (!client.ws.SendText(Request(request, "execute", list + R"(,"itemAt",)" + std::to_string(index) + "," + handle)))
    return false;
  bool answered = false;
  std::string message;
  while (!answered && client.ws.Receive(message, 20000)) {
    message = Compact(message);
    if (message.find(R"("method":"callback")") == std::string::npos) {
      answered = message.find(R"("id":)" + std::to_string(request) + ",") != std::string::npos ||
                 message.find(R"("id":)" + std::to_string(request) + "}") != std::string::npos;
      continue;
    }
    client.callbacks.push_back(message);
    std::smatch id;
    if (!std::regex_search(message, id, std::regex(R"re("id":("[^"]*"|[0-9]+))re"))) return false;
    const std::string item = ObjectReportedTo(client.callbacks, client.callbacks.size() - 1, handle);
    if (!item.empty()) body(item);
    if (!client.ws.SendText(R"({"jsonrpc":"2.0","id":)" + id[1].str() + R"(,"result":null})")) return false;
  }
  return answered;
}

// How many callbacks of the callback object carry the text.
inline int Count(const AccountClient& client, const char* callback, const std::string& text) {
  int n = 0;
  for (const std::string& c : client.callbacks)
    if (c.find(std::string(R"("params":[)") + callback) != std::string::npos && c.find(text) != std::string::npos) ++n;
  return n;
}

// The one contact the contact list's filter finds for text once every service has ended its
// run (the "search_completed" events of serviceEvents, the client's "contact-service"
// callback), pinned; "" when it found another number of contacts.
inline std::string FoundContact(AccountClient& client, const char* serviceEvents, const std::string& text) {
  const std::string contacts = ObjectOf(client.Get(client.root, "contacts"));
  const int before = Count(client, serviceEvents, "search_completed");
  if (client.Execute(contacts, "filter", "\"" + text + R"(",0,0,true)").find(R"("result":0)") == std::string::npos)
    return "";
  const auto found = [&] {
    return Count(client, serviceEvents, "search_completed") >= before + 3 && client.Get(contacts, "count") == "1";
  };
  if (!client.AnswerUntil(found)) return "";
  return ItemAt(client, contacts, 0);
}

// A contact made in the local service, named, with one number (type 8), not yet applied;
// "" when a step failed.
inline std::string NewLocalContact(AccountClient& client, const std::string& local, const std::string& first,
                                   const std::string& last, const std::string& number) {
  const std::string contact = PinnedItem(client, local, "addContact", kItem);
  if (contact.empty() || !client.Set(contact, "nameFirst", "\"" + first + "\"") ||
      !client.Set(contact, "nameLast", "\"" + last + "\""))
    return "";
  const std::string phones = ObjectOf(client.Get(contact, "phones"));
  if (client.Execute(phones, "addContactPhone", std::string("8,") + kItem).find(R"("result":0)") == std::string::npos)
    return "";
  const std::string phone = LastItem(client);
  return !phone.empty() && client.Set(phone, "phone", "\"" + number + "\"") ? contact : "";
}

// The local service of the program once it is ready; "" when it did not become ready.
inline std::string ReadyLocalService(AccountClient& client) {
  const std::string local = ItemAt(client, ObjectOf(client.Get(client.root, "optionsContactService")), 0);
  return !local.empty() && client.AnswerUntil([&] { return client.Get(local, "state") == "3"; }) ? local : "";
}

// A local contact with one number, watched through the default account (alice) and saved:
// its phone, pinned, and the contact in contact; "" when a step failed.
inline std::string WatchedPhone(AccountClient& client, const std::string& local, const std::string& first,
                                const std::string& last, const std::string& number, std::string& contact) {
  contact = NewLocalContact(client, local, first, last, number);
  if (contact.empty() || !client.Set(LastItem(client), "presenceAccountMappingType", "1") ||
      client.Execute(contact, "apply").find(R"("result":0)") == std::string::npos)
    return "";
  return ItemAt(client, ObjectOf(client.Get(contact, "phones")), 0);
}

// Every text message the "contact" events handed the client, released: the client holds each
// until it does (all at the end, so that no object's number is taken again meanwhile); false
// when one was refused.
inline bool ReleaseMessages(AccountClient& client) {
  std::vector<std::string> messages;
  for (const char* name : {"incoming_message", "outgoing_message"})
    for (const std::string& event : ContactEvents(client, name)) {
      const std::string message = MessageOf(event);
      if (!message.empty() && std::find(messages.begin(), messages.end(), message) == messages.end())
        messages.push_back(message);
    }
  bool released = true;
  for (const std::string& message : messages)
    released = client.Execute(message, "release").find("error") == std::string::npos && released;
  return released;
}

// "sendMessage" on a watched phone, and its "outgoing_message"; the event, or "" without one.
inline std::string SendFrom(AccountClient& client, const std::string& phone, const std::string& text) {
  const size_t sent = ContactEvents(client, "outgoing_message").size();
  if (client.Execute(phone, "sendMessage", "\"" + text + "\"").find(R"("result":0)") == std::string::npos) return "";
  if (!client.AnswerUntil([&] { return ContactEvents(client, "outgoing_message").size() > sent; })) return "";
  return ContactEvents(client, "outgoing_message").back();
}

// The "outgoing_message" events past the told ones, appended to told: each text and its
// state and error text ("t: 1" for a text sent, "t: 2 <error text>" for one failed), in
// order, each message released once read.
inline void ReadTextOutcomes(AccountClient& client, std::vector<std::string>& told) {
  for (size_t i = told.size(); i < ContactEvents(client, "outgoing_message").size(); ++i) {
    const std::string message = MessageOf(ContactEvents(client, "outgoing_message")[i]);
    const std::string state = client.Get(message, "state");
    const std::string text = Unquoted(client.Get(message, "text"));
    told.push_back(text + ": " + state +
                   (state == "2" ? " " + client.Get(ObjectOf(client.Get(message, "error")), "text") : ""));
    client.Execute(message, "release");
  }
}

// The request line's address of the first request of method on the wire ("" when none went):
// what follows the method up to a blank.
inline std::string RequestAddress(const std::vector<std::string>& wire, const std::string& method) {
  for (const std::string& datagram : wire)
    if (datagram.rfind(method + " ", 0) == 0)
      return datagram.substr(method.size() + 1, datagram.find(' ', method.size() + 1) - method.size() - 1);
  return "";
}

}  // namespace headless
