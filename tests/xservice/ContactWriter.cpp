// A writer for the crash rows: opens the local store in the folder given and saves in a
// loop, half new contacts and half rewrites of ones it made, each save stamping one
// generation into every name, company and phone field; after each finished save it writes
// "<id> <generation>" to standard output. It runs until it is killed.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "TestContext.h"
#include "xservice/common/Text.h"
#include "xservice/contact/LocalStore.h"

namespace {

XContact::XString X(const std::u16string& s) { return XContactCore::View(s); }

void Stamp(XContact::Contact* c, const std::u16string& g, bool fresh) {
  XContact::Name* n = nullptr;
  if (c->GetName(&n) == 0) {
    n->SetFirst(X(g));
    n->SetLast(X(g));
    n->Release();
  }
  XContact::Info* i = nullptr;
  if (c->GetInfo(&i) == 0) {
    i->SetCompany(X(g));
    i->Release();
  }
  if (fresh) {
    for (int k = 0; k < 2; ++k) {
      XContact::Phone* p = nullptr;
      if (c->AddPhone(&p) == 0) p->Release();
    }
  }
  XContact::Phone* p = nullptr;
  if (c->GetPhone(&p) == 0) {
    do p->SetPhone(X(g));
    while (p->Next() == 0);
    p->Release();
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  // SQLite's temporary files in the test's folder: one opened and not yet unlinked when the
  // kill came stayed in the temporary folder of the whole run.
  setenv("SQLITE_TMPDIR", argv[1], 1);
  InstalledContext installed;
  std::string path = std::string(argv[1]) + "/ContactsV2.db";
  std::u16string path16(path.begin(), path.end());
  XContact::Service* store = nullptr;
  if (XContact::CreateLocal(path16.data(), path16.size(), 0, &store) != 0) return 3;
  std::vector<XContact::Contact*> mine;
  for (long generation = 1;; ++generation) {
    std::u16string g = u"G" + XCommonImp::IntToU16String(static_cast<int32_t>(generation));
    XContact::Contact* c = nullptr;
    bool fresh = mine.empty() || generation % 2 == 1;
    if (fresh) {
      store->CreateContact(&c);
    } else {
      c = mine[(generation / 2) % mine.size()];
      c->AddRef();
    }
    Stamp(c, g, fresh);
    if (c->Save() != 0) return 4;
    if (fresh) {
      c->AddRef();
      mine.push_back(c);
    }
    XContact::XString id;
    c->GetId(&id);
    std::printf("%s %ld\n", XCommonImp::ToUTF8(id.data, id.length).c_str(), generation);
    std::fflush(stdout);
    c->Release();
  }
}
