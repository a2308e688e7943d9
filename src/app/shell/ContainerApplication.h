// IContainerApplication: what the phone side asks of the process's container application.
// Declared with the operation the single-instance hand-over uses; the shell issue completes
// it. Main thread only.
#pragma once

#include <string>

class IContainerApplication {
 public:
  virtual ~IContainerApplication() = default;
  // A command line a second start handed over: its arguments joined by line feeds.
  virtual bool ReceiveCommandLine(const std::u16string& text) = 0;
};
