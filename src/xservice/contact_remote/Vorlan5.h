// The XML phonebook source: a read-only in-place source whose contacts come from a phonebook
// document in the product's own contact format. Its worker loads once at start: from a URL
// (keeping a copy in a local file) or from the local file alone, then answers searches from
// memory. The application's XML phonebook contact service creates it.
#pragma once

#include <cstdint>
#include <string>

#include "xservice/contact/InPlace.h"
#include "xservice/web/XmlDocument.h"

namespace XContactImp {

class Vorlan5 : public InPlace {
 public:
  class Contact;

  Vorlan5(std::u16string url, std::string filePath, std::u16string user, std::u16string password, std::string userAgent,
          int32_t serviceFlags);
  ~Vorlan5() override;

  // The contacts of the document's "Contact" elements into the contact map; 0 also when it
  // has none, the XML wrapper's code without a root element.
  XError LoadDocument(const XCommonImp::XmlDocument& document);

 protected:
  void Run() override;  // worker thread: the load, then the queue

 private:
  void OnDownload(int status, const std::string& body);
  void LoadFile();
  void Post(int32_t code);

  const std::u16string url_;  // empty: the file only
  const std::string filePath_;
  const std::u16string user_;  // empty: no credentials
  const std::u16string password_;
  const std::string userAgent_;
};

}  // namespace XContactImp

namespace XContact {
// The XML phonebook source (texts UTF-16): 0 and its Service interface in *rpService, its
// worker started; -7 without a service-layer context, -1 when *rpService is not empty. No URL
// reads the file; a URL without a file path keeps no copy.
XError CreateVorlan5(const char16_t* url, uint32_t urlLength, const char16_t* path, uint32_t pathLength,
                     const char16_t* user, uint32_t userLength, const char16_t* password, uint32_t passwordLength,
                     const char16_t* userAgent, uint32_t userAgentLength, int32_t serviceFlags, Service** rpService);
}  // namespace XContact
