// IExternalPluginEventHandler: where a plug-in process's notifications arrive, on the
// application thread; its exceptions are thrown and caught inside the process control.
#pragma once

#include <stdexcept>
#include <string>

class IExternalPluginEventHandler {
 public:
  virtual void OnOffHook() = 0;
  virtual void OnOnHook() = 0;
  virtual void OnMute(bool muted) = 0;
  virtual void OnHold(bool held) = 0;

  // A failure of one plug-in, carrying its id.
  class CException : public std::runtime_error {
   public:
    explicit CException(const std::string& pluginId) : std::runtime_error(pluginId), pluginId_(pluginId) {}
    const std::string& GetPluginId() const { return pluginId_; }

   private:
    std::string pluginId_;
  };
  // The plug-in process no longer exists.
  class CLoadingException : public CException {
   public:
    using CException::CException;
  };
  // A read or write on the plug-in connection failed.
  class CProtocolException : public CException {
   public:
    using CException::CException;
  };

 protected:
  ~IExternalPluginEventHandler() = default;
};
