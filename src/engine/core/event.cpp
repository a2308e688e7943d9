// Default print of IEvent and the handle format of event print lines. Any thread.
#include "engine/core/event.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <sstream>
#include <typeinfo>

namespace qtx {

void IEvent::Print(std::ostream& out) const {
  const char* mangled = typeid(*this).name();
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> readable(
      abi::__cxa_demangle(mangled, nullptr, nullptr, &status), std::free);
  out << "[" << (status == 0 && readable ? readable.get() : mangled) << "]";
}

std::string ToString(const IEvent& event) {
  std::ostringstream out;
  event.Print(out);
  return out.str();
}

std::ostream& operator<<(std::ostream& out, HandleText handle) {
  // Same text as the stream's pointer format, without depending on the stream's flags.
  std::ostringstream text;
  text << "0x" << std::hex << handle.value;
  return out << text.str();
}

}  // namespace qtx
