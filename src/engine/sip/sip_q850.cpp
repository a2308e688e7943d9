// SIP status to Q.850 cause (sip_q850.h).
#include "engine/sip/sip_q850.h"

#include <algorithm>
#include <iterator>
#include <utility>

namespace qtx {
namespace {

constexpr int kNormalClearing = 16;
constexpr int kInterworking = 127;

// Sorted by status; 923 and 924 are the stack's own codes for "no DNS result left" and a
// failed TLS peer check.
constexpr std::pair<int, int> kCauses[] = {
    {400, 127}, {401, 57}, {402, 21}, {403, 57}, {404, 3},  {405, 127}, {406, 127}, {407, 57},
    {408, 102}, {409, 41}, {410, 1},  {411, 127}, {413, 127}, {414, 127}, {415, 79}, {420, 127},
    {477, 3},   {480, 18}, {481, 127}, {482, 127}, {483, 127}, {484, 28}, {485, 1},  {486, 17},
    {487, 127}, {488, 58}, {500, 41}, {501, 79}, {502, 38}, {503, 63}, {504, 102}, {505, 127},
    {580, 47},  {600, 17}, {603, 21}, {604, 1},  {606, 58}, {923, 63}, {924, 63},
};

}  // namespace

int SipCodeToQ850Cause(int status) {
  if (status >= 200 && status <= 299) return kNormalClearing;
  const auto it = std::lower_bound(std::begin(kCauses), std::end(kCauses), status,
                                   [](const std::pair<int, int>& row, int code) { return row.first < code; });
  return it != std::end(kCauses) && it->first == status ? it->second : kInterworking;
}

}  // namespace qtx
