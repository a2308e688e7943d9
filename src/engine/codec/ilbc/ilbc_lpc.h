// Linear prediction for the iLBC coder (RFC 3951 §3.2 and §4.1): autocorrelation, Levinson-Durbin,
// bandwidth expansion, conversion between predictor coefficients and line spectral frequencies,
// LSF interpolation and spacing, and the direct-form filters both directions run. Pure functions
// over caller-owned buffers, any thread.
#pragma once

namespace qtx::ilbc {

constexpr int kLpcOrder = 10;

// r[0..order] of x[0..n).
void Autocorrelation(const float* x, int n, int order, double* r);

// Predictor a[0..order] (a[0] = 1) from r[0..order]. False, with a = {1, 0, ...}, when r[0] is
// not positive or a reflection coefficient reaches 1 (the filter would be unstable).
bool LevinsonDurbin(const double* r, int order, float* a);

// out[i] = in[i] * chirp^i: widens the formant bandwidths (in and out may alias).
void BandwidthExpand(const float* in, float chirp, int order, float* out);

// LSFs in radians, ascending in (0, pi), of the order-10 predictor a. False, with lsf untouched,
// when the sum and difference polynomials do not have ten interleaved roots (a is not minimum
// phase).
bool LpcToLsf(const float* a, float* lsf);

// The order-10 predictor a[0..10] of ascending LSFs.
void LsfToLpc(const float* lsf, float* a);

// out = (1 - w) * from + w * to, element by element.
void InterpolateLsf(const float* from, const float* to, float w, float* out);

// Keeps the LSFs inside (kMinLsf, kMaxLsf) and at least kMinLsfGap apart, so that the filter they
// give is stable even after quantisation. True when it had to move any.
constexpr float kMinLsf = 0.01f;
constexpr float kMaxLsf = 3.14f;
constexpr float kMinLsfGap = 0.039f;  // about 50 Hz at 8 kHz
bool SpaceLsf(float* lsf);

// Analysis (FIR): out[i] = sum_k a[k] x[i-k]; mem holds the last `order` inputs, oldest first.
void AnalysisFilter(const float* x, int n, const float* a, int order, float* mem, float* out);

// Synthesis (all-pole, in place): y[i] = x[i] - sum_{k>=1} a[k] y[i-k]; mem holds the last `order`
// outputs, oldest first.
void SynthesisFilter(float* io, int n, const float* a, int order, float* mem);

}  // namespace qtx::ilbc
