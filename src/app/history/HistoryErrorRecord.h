// The two moves of a detailed error between the application's error record and the history
// store's Error record: the history service stores the error of an event it records, and
// every history item that shows an error loads it back. Application thread only.
#pragma once

class CDetailedErrorNoAPI;

namespace XHistory {
class Error;
}

// Writes code, text, layer, layer code and protocol of error into stored; the store fills
// the record's date.
void StoreHistoryError(XHistory::Error* stored, const CDetailedErrorNoAPI& error);
// Replaces every field of target that the store keeps (code, text, layer, layer code and
// protocol) with the stored record's; a field the store cannot read is 0 or empty. Null
// leaves target without an error.
void LoadHistoryError(CDetailedErrorNoAPI& target, XHistory::Error* stored);
