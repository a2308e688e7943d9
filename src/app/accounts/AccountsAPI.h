// The account list's API class: "count" and "defaultAccount", and the methods through which
// a user interface reads the accounts, adds them (typed, probed or from a document on a
// server), probes a server and removes them. Application thread only.
#pragma once

#include <cstdint>

class CAPIClass;

// Built on first use; it also completes the accounts' own class (CompleteAccountClass).
CAPIClass* GetAccountsClass(uint64_t typeKey);
