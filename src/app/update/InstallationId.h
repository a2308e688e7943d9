// The installation's identifier for the update check's "{id}": 32 hex digits from the
// system's cryptographic generator, made once and kept in the data folder
// ("installation-id", mode 0600). Never a hardware identifier. Any thread.
#pragma once

#include <string>

std::u16string GetInstallationId();
