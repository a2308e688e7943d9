// The ZRTP options' write-back persistence.
#include "app/options/ZRTPOptions.h"

#include <jansson.h>
#include <libxml/tree.h>

#include "app/framework/PropertyBag.h"

void CZRTPOptions::XMLFree::operator()(_xmlNode* node) const { xmlFreeNode(node); }
void CZRTPOptions::JSONFree::operator()(json_t* value) const { json_decref(value); }

CZRTPOptions::CZRTPOptions(CPhone* phone) : CPhoneAwareClass(phone) { Reset(); }

CZRTPOptions::~CZRTPOptions() = default;

void CZRTPOptions::Reset() {
  xml_.reset();
  json_.reset();
}

void CZRTPOptions::Persist(PropertyBag& bag, bool save) {
  const PersistentNode& node = bag.GetNode();
  if (!node.IsValid()) return;
  if (!save) {
    if (xmlNode* element = node.GetXMLNode()) {
      json_.reset();
      xml_.reset(xmlCopyNode(element, 1));  // recursive: children, attributes and texts
    } else if (json_t* object = node.GetJSONValue(); object && json_is_object(object)) {
      xml_.reset();
      json_.reset(json_deep_copy(object));
    }
    CPersistent::Persist(bag, save);
    return;
  }
  if (xmlNode* element = node.GetXMLNode(); element && xml_) {
    for (xmlAttr* attribute = xml_->properties; attribute; attribute = attribute->next) {
      xmlChar* value = xmlNodeListGetString(xml_->doc, attribute->children, 1);
      xmlSetProp(element, attribute->name, value);
      xmlFree(value);
    }
    for (xmlNode* child = xml_->children; child; child = child->next)
      xmlAddChild(element, xmlDocCopyNode(child, element->doc, 1));
  } else if (json_t* object = node.GetJSONValue(); object && json_ && json_is_object(object)) {
    // A copy again: the document must not share values with the kept element.
    json_t* copy = json_deep_copy(json_.get());
    json_object_update(object, copy);
    json_decref(copy);
  }
  CPersistent::Persist(bag, save);
}
