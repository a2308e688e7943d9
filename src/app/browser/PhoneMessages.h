// The argument list of a named message between the phone (web process) and the shell (UI
// process), as it crosses in a WebKit user message: a GVariant tuple whose entries are int32,
// string, boolean or double. Both sides convert here. Any thread; no state.
#pragma once

#include <glib.h>

#include <string>
#include <vector>

#include "app/framework/Variant.h"

namespace browser {

// The list as a tuple (a floating reference, as WebKit's user messages take it): LONG and SIZE
// as int32 (their low 32 bits), STRING up to its first NUL, BOOLEAN, DOUBLE. Null when an
// entry is EMPTY, POINTER or SCRIPTOBJECT (logged): such a message is not sent.
GVariant* ArgumentsToTuple(const std::vector<CVariant>& arguments);

// A received tuple back to the list: string → STRING, int32 → LONG, boolean → BOOLEAN. The
// first entry of any other type ends the list (logged); the entries before it are kept. A null
// or non-tuple value gives an empty list.
std::vector<CVariant> TupleToArguments(GVariant* tuple);

}  // namespace browser
