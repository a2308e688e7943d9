// Codec lists: building from the feature tree, sorting, the engine apply, Config.xml and
// the API classes of a codec and of a list.
#include "app/options/Codecs.h"

#include <memory>

#include "app/framework/APIProviderManager.h"
#include "app/framework/AppLog.h"
#include "app/framework/TextConvert.h"
#include "app/glue/ControlInterfaces.h"
#include "app/glue/EngineTable.h"
#include "app/glue/GlueFunctions.h"
#include "app/features/PhoneServices.h"

namespace {

constexpr const char* kSource = "Codecs.cpp";
constexpr int kOutOfRange = 12;

uint64_t AddressOf(const void* p) { return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(p)); }

}  // namespace

// ---- one codec ----

CCodec::CCodec(CPhone* phone, CFeaturePermission* node)
    : CPhoneAwareClass(phone), CAPIObject(GetCodecClass(APITypeKey<CCodec>())), feature_(node) {
  CCodec::Reset();
  if (TRefCountPtr<CFeaturePermission> held = feature_.Lock()) {
    identifier = static_cast<CodecEnum_tag>(held->GetCodecId());
    priority = CPropertyIntegerBase<int>(held->GetPriority());
    selected = CPropertyBoolean(held->IsCodecDefaultEnabled());
  }
  char text[256] = {};
  int minimum = 0, maximum = 0, fallback = 0, flags = 0;
  // Without a bound engine the codec is one the engine does not know.
  const XWrapperImp::CEngineTable& engine = XWrapperImp::Engine();
  if (engine.At(XWrapperImp::CEngineTable::kGetCodecInfo) != nullptr &&
      engine.GetCodecInfo(static_cast<int>(GetId()), &minimum, &maximum, &fallback, &flags, text,
                         static_cast<int>(sizeof text)) == 0) {
    text[sizeof text - 1] = '\0';
    name = CPropertyString(UTF8ToU16(text));
    minBitrate = minimum;
    maxBitrate = maximum;
    defaultBitrate = fallback;
    capabilities = flags;
    // A codec the engine cannot use here is never a default choice: the list reads back what
    // the calls will offer.
    if ((flags & eCapUnusable) && selected.GetValue()) {
      selected = CPropertyBoolean(false);
      LogApp(kSource, __LINE__, eLogLevelError,
             Concat(u"Codec ", static_cast<int>(GetId()), u" (", name.GetValue(),
                    u") cannot be used here: its library cannot be opened; not selected"));
    }
  }
  AttachModifiedListeners();
}

void CCodec::Reset() {
  identifier = static_cast<CodecEnum_tag>(0);
  priority = CPropertyIntegerBase<int>(0);
  selected = CPropertyBoolean(false);
  usedBitrate = CPropertyIntegerBase<int>(0);
  useDTX = CPropertyBoolean(false);
  useVBR = CPropertyBoolean(false);
}

void CCodec::Persist(PropertyBag& bag, bool save) {
  identifier.Persist(bag, u"codec_id", save, false);
  priority.Persist(bag, u"priority", save, false);
  selected.Persist(bag, u"enabled", save, false);
  usedBitrate.Persist(bag, u"bps", save, false);
  useDTX.Persist(bag, u"dtx", save, false);
  useVBR.Persist(bag, u"vbr", save, false);
  CPersistent::Persist(bag, save);
}

bool CCodec::IsAvailable() const {
  TRefCountPtr<CFeaturePermission> held = feature_.Lock();
  return held && held->IsEnabled();
}

int CCodec::EngineFlags() const {
  const XWrapperImp::CEngineTable& engine = XWrapperImp::Engine();
  if (engine.At(XWrapperImp::CEngineTable::kGetCodecInfo) == nullptr) return 0;
  int minimum = 0, maximum = 0, fallback = 0, flags = 0;
  char text[256] = {};
  const int64_t known = engine.GetCodecInfo(static_cast<int>(GetId()), &minimum, &maximum, &fallback, &flags, text,
                                            static_cast<int>(sizeof text));
  return known == 0 ? flags : -1;
}

bool CCodec::IsUsable(std::u16string& reason) const {
  const int flags = EngineFlags();
  if (flags >= 0 && !(flags & eCapUnusable)) return true;
  const std::u16string named = name.GetValue().empty() ? u"" : u" (" + name.GetValue() + u")";
  reason = Concat(u"Codec ", static_cast<int>(GetId()), named,
                  flags < 0 ? u" is not built into the engine" : u" cannot be used here: its library cannot be opened");
  return false;
}

bool CCodec::MayDeselect(std::u16string& reason) const {
  const CCodecs* list = list_ ? *list_ : nullptr;
  if (!list || !list->KeepsOneSelected() || !selected.GetValue() || !IsAvailable()) return true;
  if (list->CountOffered() > 1) return true;
  const std::u16string named = name.GetValue().empty() ? u"" : u" (" + name.GetValue() + u")";
  reason = Concat(u"Codec ", static_cast<int>(GetId()), named,
                  u" is the account's last selected codec: an account needs at least one codec");
  return false;
}

void CCodec::Apply(XWrapperImp::IUserControl* user) {
  if (!IsAvailable() || !selected.GetValue()) return;
  const int id = static_cast<int>(GetId());
  if (!user) {
    // The engine's global add hides its refusal, so a codec it cannot use here is taken back
    // before it is sent: the list must not read back a codec no call offers.
    std::u16string reason;
    if (const int flags = EngineFlags(); flags > 0 && (flags & eCapUnusable) && !IsUsable(reason)) {
      selected = CPropertyBoolean(false);
      LogApp(kSource, __LINE__, eLogLevelError, Concat(reason, u": not offered, deselected"));
      return;
    }
    XWrapperImp::AddCodec(id);
    LogApp(kSource, __LINE__, eLogLevelDebug, Concat(u"Added codec = ", id));
    return;
  }
  if (const int64_t added = user->AddCodec(id); added != 0) {
    // The engine cannot offer this codec: the account's list must read back what its calls
    // will offer, so the choice is taken back and the reason logged.
    selected = CPropertyBoolean(false);
    LogApp(kSource, __LINE__, eLogLevelError,
           Concat(u"Codec ", id, u" (", name.GetValue(), u") refused by the engine (", added,
                  u"): not offered, deselected"));
    return;
  }
  // The engine would refuse parameters the codec cannot take; the stored choice follows.
  if (!(capabilities & eCapVBR)) useVBR = CPropertyBoolean(false);
  if (!(capabilities & eCapDTX)) useDTX = CPropertyBoolean(false);
  int64_t result = user->SetCodecParameters(id, usedBitrate.GetValue(), useDTX.GetValue() ? 1 : 0,
                                            useVBR.GetValue() ? 1 : 0);
  LogApp(kSource, __LINE__, eLogLevelDebug,
         Concat(u"Added codec = ", id, u" UserControl = ", AddressOf(user), u"SetCodecParameters: ", result));
}

// ---- the list ----

CCodecs::CCodecs(CPhone* phone)
    : TPhoneAwarePersistentRefCountPtrVector<CCodec>(phone), CAPIObject(GetCodecsClass(APITypeKey<CCodecs>())) {
  Build();
}

CCodecs::~CCodecs() { *self_ = nullptr; }

size_t CCodecs::CountOffered() const {
  size_t count = 0;
  for (const TRefCountPtr<CCodec>& codec : *this)
    if (codec->selected.GetValue() && codec->IsAvailable()) ++count;
  return count;
}

void CCodecs::Build() {
  CPhone* phone = GetPhone();
  IPhoneServices* services = GetPhoneServices(phone);
  if (!services) return;
  std::function<void(const CFeaturePermissions&)> walk = [&](const CFeaturePermissions& list) {
    for (const TRefCountPtr<CFeaturePermission>& node : list) {
      if (node->GetCodecId() != ECODEC_UNKNOWN) {
        auto* codec = new CCodec(phone, node.Get());
        codec->list_ = self_;
        codec->AddRef();
        Append(TRefCountPtr<CCodec>::Adopt(codec));
      }
      walk(node->GetChildren());
    }
  };
  walk(services->GetPermissionsManager());
  SortByPriority();
}

void CCodecs::Reset() {
  Clear();
  Build();
}

void CCodecs::SortByPriority() {
  Sort([](const CCodec& a, const CCodec& b) { return a.priority.GetValue() < b.priority.GetValue(); });
}

void CCodecs::Apply(XWrapperImp::IUserControl* user) {
  SortByPriority();
  if (user) {
    user->ClearCodecList();
  } else {
    XWrapperImp::ClearCodecList();
  }
  for (const TRefCountPtr<CCodec>& codec : *this) codec->Apply(user);
  if (user) {
    user->AddCodec(ECODEC_TEL_EVENT);
  } else {
    XWrapperImp::AddCodec(ECODEC_TEL_EVENT);
  }
  LogApp(kSource, __LINE__, eLogLevelDebug, Concat(u"Codec options applied. UserControl = ", AddressOf(user)));
}

void CCodecs::Persist(PropertyBag& bag, bool save) {
  PersistItems(bag, u"codec", save, [this](PropertyBag& element) -> TRefCountPtr<CCodec> {
    TPropertyEnum<CodecEnum_tag, (CodecEnum_tag)0> id(ECODEC_UNKNOWN);
    id.Persist(element, u"codec_id", false, false);
    if (id.GetValue() == ECODEC_UNKNOWN) return {};
    return FindCodec(id.GetValue());  // an identifier the list lacks is dropped
  });
}

std::u16string CCodecs::GetCodecName(CodecEnum_tag id) const {
  TRefCountPtr<CCodec> codec = FindCodec(id);
  return codec ? codec->name.GetValue() : std::u16string();
}

TRefCountPtr<CCodec> CCodecs::FindCodec(CodecEnum_tag id) const {
  for (const TRefCountPtr<CCodec>& codec : *this)
    if (codec->GetId() == id) return codec;
  return {};
}

void CCodecs::MethodItemAt(TAPIMethodContext& context) {
  if (!context.CheckArgumentsOrFail(2, {CVariant::LONG, CVariant::SCRIPTOBJECT})) return;
  // Compared unsigned, so a negative index is out of range.
  uint64_t index = context.arguments[0].GetNumber();
  CCodec* codec = index < GetCount() ? GetAt(static_cast<size_t>(index)) : nullptr;
  int code = codec ? 0 : kOutOfRange;
  std::vector<CVariant> arguments{CVariant(code), codec ? CVariant(codec) : CVariant()};
  CAPIProviderManager::GetInstance().ExecuteCallback(context.provider, context.arguments[1], arguments);
  context.result = CVariant(code);
}

// ---- API classes ----

namespace {

// "selected" as a plain boolean property, except that selecting a codec the engine cannot use,
// or deselecting an account's last codec, is refused with the reason: the list must read back
// what the account's calls will offer.
class CSelectedAccessor final : public IAccessorBase {
 public:
  bool HasModifiable() const override { return plain_.HasModifiable(); }
  IModifiable* GetModifiable(IAPIObjectBase* object) const override { return plain_.GetModifiable(object); }
  bool Get(IAPIObjectBase* object, TAPIGetterContext& context) const override { return plain_.Get(object, context); }
  bool Set(IAPIObjectBase* object, TAPISetterContext& context) const override {
    auto* codec = dynamic_cast<CCodec*>(object);
    std::u16string reason;
    if (codec && context.value.GetNumber() != 0 && !codec->IsUsable(reason)) {
      context.errorText = reason;
      LogApp(kSource, __LINE__, eLogLevelError, Concat(u"Codec not selected: ", reason));
      return false;
    }
    if (codec && context.value.GetNumber() == 0 && !codec->MayDeselect(reason)) {
      context.errorText = reason;
      LogApp(kSource, __LINE__, eLogLevelError, Concat(u"Codec not deselected: ", reason));
      return false;
    }
    return plain_.Set(object, context);
  }
  int32_t ValueType() const override { return plain_.ValueType(); }

 private:
  CAccessorBasic<CCodec, CPropertyBoolean> plain_{&CCodec::selected};
};

}  // namespace

CAPIClass* GetCodecClass(uint64_t typeKey) {
  static std::unique_ptr<CAPIClass> owner;
  if (owner) return owner.get();
  owner = std::make_unique<CAPIClass>(typeKey);
  CAPIClass* c = owner.get();
  using T = CCodec;
  using Integer = CAccessorBasic<T, CPropertyIntegerBase<int>>;
  using Boolean = CAccessorBasic<T, CPropertyBoolean>;
  auto flag = [](int bit) {
    return new CAccessorCustom<T>(
        [bit](T& t, TAPIGetterContext& ctx) {
          ctx.result = CVariant::FromBool((t.capabilities & bit) != 0);
          return true;
        },
        nullptr);
  };
  c->AddProperty(u"id", new CAccessorBasic<T, decltype(T::identifier)>(&T::identifier, eAccessReadOnly));
  c->AddProperty(u"name", new CAccessorBasic<T, CPropertyString>(&T::name, eAccessReadOnly));
  c->AddProperty(u"priority", new Integer(&T::priority));
  c->AddProperty(u"selected", new CSelectedAccessor());
  c->AddProperty(u"available", new CAccessorCustom<T>(
                                   [](T& t, TAPIGetterContext& ctx) {
                                     ctx.result = CVariant::FromBool(t.IsAvailable());
                                     return true;
                                   },
                                   nullptr));
  c->AddProperty(u"defaultBPS", new CAccessorBasic<T, int>(&T::defaultBitrate, eAccessReadOnly));
  c->AddProperty(u"minBPS", new CAccessorBasic<T, int>(&T::minBitrate, eAccessReadOnly));
  c->AddProperty(u"maxBPS", new CAccessorBasic<T, int>(&T::maxBitrate, eAccessReadOnly));
  c->AddProperty(u"usedBPS", new Integer(&T::usedBitrate));
  c->AddProperty(u"hasAudio", flag(CCodec::eCapAudio));
  c->AddProperty(u"hasVideo", flag(CCodec::eCapVideo));
  c->AddProperty(u"hasVBR", flag(CCodec::eCapVBR));
  c->AddProperty(u"hasDTX", flag(CCodec::eCapDTX));
  c->AddProperty(u"useVBR", new Boolean(&T::useVBR));
  c->AddProperty(u"useDTX", new Boolean(&T::useDTX));
  AddCommonMethods<T>(c);
  return c;
}

CAPIClass* GetCodecsClass(uint64_t typeKey) {
  static std::unique_ptr<CAPIClass> owner;
  if (owner) return owner.get();
  owner = std::make_unique<CAPIClass>(typeKey);
  CAPIClass* c = owner.get();
  using T = CCodecs;
  c->AddProperty(u"count", new CAccessorCustom<T>(
                               [](T& t, TAPIGetterContext& ctx) {
                                 ctx.result = CVariant::FromSize(t.GetCount());
                                 return true;
                               },
                               nullptr));
  c->AddMethod(u"itemAt", new CMethod<T>(&T::MethodItemAt), {IndexAt(0)});
  AddCommonMethods<T>(c);
  return c;
}
