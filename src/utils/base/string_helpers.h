// All byte-string, encoding and Unicode helpers of the utility library in one include.
#pragma once

#include "utils/base/byte_encoding.h"
#include "utils/base/strings.h"
#include "utils/base/unicode.h"
#include "utils/base/url_encoding.h"
