// CPhoneConstants: the phone API's object "constants". Declared holding nothing; the
// headless-program issue adds the constant tables.
#pragma once

class CPhoneConstants {};
