// Registers the stack's own body classes with the factory map. Called once before the
// first body is created: static registrations in a static library are dropped by the
// linker when nothing references their unit, so they are made explicit here.
#pragma once

namespace sip {

void registerStackBodies();

}  // namespace sip
