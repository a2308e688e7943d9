// Applying a provisioning reply: a configuration loaded over the options (marked not to be
// saved), a provider's account template, or the server's error message.
#include <libxml/tree.h>

#include "app/contacts/ContactServices.h"
#include "app/framework/AppLog.h"
#include "app/framework/PropertyBag.h"
#include "app/framework/TextConvert.h"
#include "app/options/root/Options.h"
#include "app/provision/Provision.h"
#include "app/provision/ProvisionPhone.h"

namespace {

// The first text child of node, if any.
bool FirstText(xmlNode* node, std::u16string& text) {
  for (xmlNode* child = node->children; child; child = child->next) {
    if (child->type != XML_TEXT_NODE && child->type != XML_CDATA_SECTION_NODE) continue;
    xmlChar* content = xmlNodeGetContent(child);
    text = content ? UTF8ToU16(reinterpret_cast<const char*>(content)) : std::u16string();
    xmlFree(content);
    return true;
  }
  return false;
}

}  // namespace

void CProvision::ApplyProvision(CXMLParser& document, bool provider) {
  xmlNode* root = document.GetRootElement();
  if (!root) {
    LogApp("Provision", __LINE__, eLogLevelDebug, u"Provider Account Provisioning: Failed to read XML");
    return;
  }
  const std::u16string name = U16ToLower(UTF8ToU16(reinterpret_cast<const char*>(root->name)));
  if (name == u"error") {
    std::u16string message;
    if (FirstText(root, message)) {
      LogApp("Provision", __LINE__, eLogLevelDebug, u"Provisioning: Error from server : ", message);
    } else {
      LogApp("Provision", __LINE__, eLogLevelDebug, u"Provisioning: Error from server.");
    }
    error_->Set(111, message, EERROR_LAYER_APPLICATION, 7, 0);
    return;
  }
  IProvisionPhone* phone = GetProvisionPhone(GetPhone());
  if (name != u"options" || !phone) {
    LogApp("Provision", __LINE__, eLogLevelDebug, u"Provisioning: Invalid XML data.");
    error_->Set(127, u"Invalid XML data", EERROR_LAYER_APPLICATION, 10, 0);
    return;
  }
  COptions& options = phone->GetOptions();
  if (provider) {
    CPropertyBag accounts(document, u"accounts", false);
    const ProviderProvisionRequest* request = providerRequest_.get();
    const bool added = request && options.AddProvisionedAccount(accounts, request->firstArgument, request->userName,
                                                                request->password);
    if (added) {
      LogApp("Provision", __LINE__, eLogLevelDebug, u"Provisioning: Successfully applied provider account provision.");
      error_->Clear();
    } else {
      LogApp("Provision", __LINE__, eLogLevelDebug, u"Provisioning: Failed to apply provider account provision.");
      error_->Set(127, u"General error", EERROR_LAYER_APPLICATION, 1, 0);
    }
    return;
  }
  error_->Clear();
  if (preference_.deleteAccountsBeforehand) options.accounts.Reset();
  if (preference_.deleteContactServicesBeforehand) options.contactServices.Release();
  // Every value the reply sets is held in memory only: a later save leaves it out.
  CPropertyBag bag(document, u"", true);
  options.Persist(bag, false);
  options.general.catchProtocolRequest.SetSaveDisabled(false);
  const bool keepSaveDisabled = options.provision.provisioned.IsSaveDisabled();
  options.provision.provisioned = CPropertyBoolean(true);
  options.provision.provisioned.SetSaveDisabled(keepSaveDisabled);
}
