// Test helper for the iLBC suites: a stable order-10 predictor with resonances at chosen
// frequencies, built as a product of conjugate pole pairs of one radius.
#pragma once

#include <cmath>
#include <vector>

namespace qtx::ilbc {

inline std::vector<float> Resonator(const std::vector<double>& hz, double radius) {
  constexpr double kPi = 3.14159265358979323846;
  std::vector<double> c = {1.0};
  for (double f : hz) {
    const double w = 2.0 * kPi * f / 8000.0;
    std::vector<double> n(c.size() + 2, 0.0);
    for (size_t i = 0; i < c.size(); ++i) {
      n[i] += c[i];
      n[i + 1] += -2.0 * radius * std::cos(w) * c[i];
      n[i + 2] += radius * radius * c[i];
    }
    c = n;
  }
  return std::vector<float>(c.begin(), c.end());
}

}  // namespace qtx::ilbc
