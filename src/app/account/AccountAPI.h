// The account operations of the accounts' API class: dialling, option application,
// registration, history and HTTP phone control, which reach the engine side and so are
// added here, once, to the descriptor AccountClass.cpp builds. Application thread.
#pragma once

// Adds the account methods to the accounts' class descriptor; later calls do nothing. The
// account list's class function calls it, so every account a provider can reach has them.
void CompleteAccountClass();
