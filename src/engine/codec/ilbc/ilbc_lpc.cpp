// LPC tools of the iLBC coder. The LSF search evaluates the symmetric and antisymmetric
// polynomials of A(z), with their trivial roots at z = -1 and z = 1 divided out, as cosine series
// on a uniform frequency grid, and refines every sign change by bisection; the two root sets
// interleave for a minimum-phase A(z), which is what the check on the count and order relies on.
#include "engine/codec/ilbc/ilbc_lpc.h"

#include <cmath>

namespace qtx::ilbc {
namespace {

constexpr int kHalf = kLpcOrder / 2;
constexpr int kGrid = 1024;
constexpr int kBisections = 40;
constexpr double kPi = 3.14159265358979323846;

// Coefficients c[0..5] of the order-10 sum (or difference) polynomial after division by (1 + z^-1)
// (or (1 - z^-1)); the quotient is symmetric, so it is a cosine series in w.
void HalfPolynomials(const float* a, double* p, double* q) {
  double pf[kHalf + 1];
  double qf[kHalf + 1];
  pf[0] = 1.0;
  qf[0] = 1.0;
  for (int i = 1; i <= kHalf; ++i) {
    const double s = static_cast<double>(a[i]) + a[kLpcOrder + 1 - i];
    const double d = static_cast<double>(a[i]) - a[kLpcOrder + 1 - i];
    pf[i] = s - pf[i - 1];
    qf[i] = d + qf[i - 1];
  }
  for (int i = 0; i <= kHalf; ++i) {
    p[i] = pf[i];
    q[i] = qf[i];
  }
}

// F(w) = e^{j5w} G(e^{jw}) for a symmetric G of degree 10 with first half c[0..5].
double CosSeries(const double* c, double w) {
  double v = c[kHalf];
  for (int i = 0; i < kHalf; ++i) v += 2.0 * c[i] * std::cos((kHalf - i) * w);
  return v;
}

// Roots of the cosine series in (0, pi), ascending; returns how many were found (at most max).
int Roots(const double* c, double* out, int max) {
  int found = 0;
  double w0 = 0.0;
  double f0 = CosSeries(c, w0);
  for (int g = 1; g <= kGrid && found < max; ++g) {
    const double w1 = kPi * g / kGrid;
    const double f1 = CosSeries(c, w1);
    if ((f0 < 0.0) != (f1 < 0.0) || f1 == 0.0) {
      double lo = w0;
      double hi = w1;
      double flo = f0;
      for (int it = 0; it < kBisections; ++it) {
        const double mid = 0.5 * (lo + hi);
        const double fm = CosSeries(c, mid);
        if ((fm < 0.0) == (flo < 0.0)) {
          lo = mid;
          flo = fm;
        } else {
          hi = mid;
        }
      }
      out[found++] = 0.5 * (lo + hi);
      if (f1 == 0.0) {  // step past an exact zero on the grid
        w0 = w1 + 1e-9;
        f0 = CosSeries(c, w0);
        continue;
      }
    }
    w0 = w1;
    f0 = f1;
  }
  return found;
}

}  // namespace

void Autocorrelation(const float* x, int n, int order, double* r) {
  for (int k = 0; k <= order; ++k) {
    double s = 0.0;
    for (int i = k; i < n; ++i) s += static_cast<double>(x[i]) * x[i - k];
    r[k] = s;
  }
}

bool LevinsonDurbin(const double* r, int order, float* a) {
  double c[kLpcOrder + 1] = {1.0};
  double tmp[kLpcOrder + 1];
  auto flat = [&] {
    a[0] = 1.0f;
    for (int i = 1; i <= order; ++i) a[i] = 0.0f;
    return false;
  };
  if (order < 1 || order > kLpcOrder || !(r[0] > 0.0)) return flat();
  double err = r[0];
  for (int m = 1; m <= order; ++m) {
    double acc = r[m];
    for (int i = 1; i < m; ++i) acc += c[i] * r[m - i];
    const double k = -acc / err;
    if (!(std::fabs(k) < 1.0)) return flat();
    for (int i = 1; i < m; ++i) tmp[i] = c[i] + k * c[m - i];
    for (int i = 1; i < m; ++i) c[i] = tmp[i];
    c[m] = k;
    err *= 1.0 - k * k;
  }
  for (int i = 0; i <= order; ++i) a[i] = static_cast<float>(c[i]);
  return true;
}

void BandwidthExpand(const float* in, float chirp, int order, float* out) {
  float g = 1.0f;
  for (int i = 0; i <= order; ++i) {
    out[i] = in[i] * g;
    g *= chirp;
  }
}

bool LpcToLsf(const float* a, float* lsf) {
  double p[kHalf + 1];
  double q[kHalf + 1];
  HalfPolynomials(a, p, q);
  double wp[kHalf];
  double wq[kHalf];
  if (Roots(p, wp, kHalf) != kHalf || Roots(q, wq, kHalf) != kHalf) return false;
  for (int i = 0; i < kHalf; ++i) {
    // Interleaving: p-root, q-root, p-root, ... strictly ascending.
    if (!(wp[i] < wq[i]) || (i + 1 < kHalf && !(wq[i] < wp[i + 1]))) return false;
  }
  for (int i = 0; i < kHalf; ++i) {
    lsf[2 * i] = static_cast<float>(wp[i]);
    lsf[2 * i + 1] = static_cast<float>(wq[i]);
  }
  return true;
}

void LsfToLpc(const float* lsf, float* a) {
  // Products of (1 - 2 cos(w) z^-1 + z^-2) over each root set, then the trivial factors back.
  double p[kLpcOrder + 2] = {1.0};
  double q[kLpcOrder + 2] = {1.0};
  int deg = 0;
  for (int i = 0; i < kHalf; ++i, deg += 2) {
    const double cp = -2.0 * std::cos(static_cast<double>(lsf[2 * i]));
    const double cq = -2.0 * std::cos(static_cast<double>(lsf[2 * i + 1]));
    for (int k = deg + 2; k >= 1; --k) {
      const double p2 = k >= 2 ? p[k - 2] : 0.0;
      const double q2 = k >= 2 ? q[k - 2] : 0.0;
      p[k] += cp * p[k - 1] + p2;
      q[k] += cq * q[k - 1] + q2;
    }
  }
  // P(z) = (1 + z^-1) P'(z), Q(z) = (1 - z^-1) Q'(z), A(z) = (P(z) + Q(z)) / 2.
  a[0] = 1.0f;
  for (int k = 1; k <= kLpcOrder; ++k) {
    const double pk = p[k] + p[k - 1];
    const double qk = q[k] - q[k - 1];
    a[k] = static_cast<float>(0.5 * (pk + qk));
  }
}

void InterpolateLsf(const float* from, const float* to, float w, float* out) {
  for (int i = 0; i < kLpcOrder; ++i) out[i] = (1.0f - w) * from[i] + w * to[i];
}

bool SpaceLsf(float* lsf) {
  bool moved = false;
  // A few passes settle chains of close pairs; each pass only ever widens gaps.
  for (int pass = 0; pass < 2; ++pass) {
    for (int i = 0; i + 1 < kLpcOrder; ++i) {
      if (lsf[i + 1] - lsf[i] < kMinLsfGap) {
        const float mid = 0.5f * (lsf[i] + lsf[i + 1]);
        lsf[i] = mid - 0.5f * kMinLsfGap;
        lsf[i + 1] = mid + 0.5f * kMinLsfGap;
        moved = true;
      }
    }
    if (lsf[0] < kMinLsf) {
      lsf[0] = kMinLsf;
      moved = true;
    }
    if (lsf[kLpcOrder - 1] > kMaxLsf) {
      lsf[kLpcOrder - 1] = kMaxLsf;
      moved = true;
    }
  }
  return moved;
}

void AnalysisFilter(const float* x, int n, const float* a, int order, float* mem, float* out) {
  for (int i = 0; i < n; ++i) {
    float s = a[0] * x[i];
    for (int k = 1; k <= order; ++k) s += a[k] * (i - k >= 0 ? x[i - k] : mem[order + i - k]);
    out[i] = s;
  }
  for (int k = 0; k < order; ++k) {
    const int src = n - order + k;
    mem[k] = src >= 0 ? x[src] : mem[k + n];
  }
}

void SynthesisFilter(float* io, int n, const float* a, int order, float* mem) {
  for (int i = 0; i < n; ++i) {
    float s = io[i];
    for (int k = 1; k <= order; ++k) s -= a[k] * (i - k >= 0 ? io[i - k] : mem[order + i - k]);
    io[i] = s;
  }
  for (int k = 0; k < order; ++k) {
    const int src = n - order + k;
    mem[k] = src >= 0 ? io[src] : mem[k + n];
  }
}

}  // namespace qtx::ilbc
