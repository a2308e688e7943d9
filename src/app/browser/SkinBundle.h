// The skin bundle: the page's files as one encrypted and signed ZIP archive ("Skin.vs2" with
// its detached signature "Skin.sgn" beside the program). Opened once by the browser host while
// the engine is bound (decryption and the signature check are the engine's), then kept in
// memory. Main thread.
#pragma once

#include <string>

#include "app/base/DetailedError.h"
#include "platform/webkit/ui/ZipArchive.h"

namespace browser {

struct SkinKeys {
  std::string skinKey;          // 32 characters: the AES-256 key as it stands
  std::string verificationKey;  // PEM public key of the signer (800 characters for RSA-4096)
};

// The keys this build was configured with.
const SkinKeys& BuiltInSkinKeys();

// Decrypts and checks the bundle at skinPath against its signature at signaturePath and reads
// the archive into `archive`. On failure fills `error` (cause 127, layer API dispatcher, layer
// code 4 to 9) and leaves `archive` as it was.
bool LoadSkinBundle(const std::u16string& skinPath, const std::u16string& signaturePath, const SkinKeys& keys,
                    webkit_ui::ZipArchive& archive, CDetailedErrorNoAPI& error);

}  // namespace browser
