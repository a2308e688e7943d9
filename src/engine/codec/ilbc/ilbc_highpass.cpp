// Direct form I biquads with the coefficients of RFC 3951's input and output filters.
#include "engine/codec/ilbc/ilbc_highpass.h"

namespace qtx::ilbc {

HighPass::HighPass(Edge edge) {
  if (edge == Edge::kEncoderInput) {
    b_[0] = 0.92727436f; b_[1] = -1.8544941f; b_[2] = 0.92727436f;
    a_[0] = 1.0f; a_[1] = -1.9059465f; a_[2] = 0.9114024f;
  } else {
    b_[0] = 0.93980581f; b_[1] = -1.8795834f; b_[2] = 0.93980581f;
    a_[0] = 1.0f; a_[1] = -1.9330735f; a_[2] = 0.93589199f;
  }
}

void HighPass::Process(float* io, int n) {
  for (int i = 0; i < n; ++i) {
    const float x = io[i];
    const float y = b_[0] * x + b_[1] * x1_ + b_[2] * x2_ - a_[1] * y1_ - a_[2] * y2_;
    x2_ = x1_;
    x1_ = x;
    y2_ = y1_;
    y1_ = y;
    io[i] = y;
  }
}

void HighPass::Reset() { x1_ = x2_ = y1_ = y2_ = 0.0f; }

}  // namespace qtx::ilbc
