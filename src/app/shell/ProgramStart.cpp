#include "app/shell/ProgramStart.h"

#include <csignal>
#include <cstdlib>

#include "app/base/CommandLine.h"
#include "app/framework/Tools.h"
#include "app/narvio/NarvioService.h"
#include "app/phone/Phone.h"

std::vector<CVariant> PrepareProgram(int argc, char** argv) {
  // A peer that closes a connection while we write fails that connection, not the process.
  std::signal(SIGPIPE, SIG_IGN);
  std::vector<CVariant> arguments;
  ArgumentsToVariants(argc, argv, arguments);
  InstallPhoneFactory();
  // The key that scrambles stored passwords; no option holds it.
  if (const char* key = std::getenv("VORLAN_PASSWORD_KEY")) SetPasswordKeyText(key);
  // The transcription service's address instead of the build's (https only).
  if (const char* url = std::getenv("VORLAN_NARVIO_URL")) CNarvioService::SetBaseAddressOverride(url);
  return arguments;
}
