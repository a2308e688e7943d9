// The third-party plug-in list as this build holds it: the loaded element kept and written
// back as it was.
#include "app/options/ThirdPartyPlugins.h"

#include <libxml/tree.h>

#include "app/framework/AppLog.h"

namespace hid::thirdParty {

CAPIClass* GetPluginsClass(uint64_t typeKey) {
  static const std::unique_ptr<CAPIClass> apiClass = [typeKey] {
    auto c = std::make_unique<CAPIClass>(typeKey);
    AddCommonMethods<CPlugins>(c.get());
    return c;
  }();
  return apiClass.get();
}

void CPlugins::NodeFree::operator()(_xmlNode* node) const { xmlFreeNode(node); }

CPlugins::CPlugins(const std::string& folder) : CAPIObject(GetPluginsClass(APITypeKey<CPlugins>())), folder_(folder) {}

void CPlugins::Persist(PropertyBag& bag, bool save) {
  xmlNode* element = bag.GetNode().GetXMLNode();
  if (!element) return;
  if (!save) {
    kept_.reset(xmlCopyNode(element, 1));
    return;
  }
  if (!kept_) return;
  // The element may be new in this document: its attributes come along with its children.
  for (xmlAttr* a = kept_->properties; a; a = a->next) {
    xmlChar* value = xmlNodeGetContent(reinterpret_cast<xmlNode*>(a));
    xmlSetProp(element, a->name, value);
    xmlFree(value);
  }
  if (kept_->children) xmlAddChildList(element, xmlDocCopyNodeList(element->doc, kept_->children));
}

void CPlugins::Apply() {
  LogApp(__FILE__, __LINE__, eLogLevelDebug,
         u"Applying third party plugins: this build keeps the stored plugin lists and scans no folder.");
}

}  // namespace hid::thirdParty
