// The second-order high-pass filters at the iLBC coder's edges (RFC 3951 §3.1 before the encoder,
// §4.8 after the decoder): they keep DC and rumble below about 90 Hz out of the analysis and off
// the loudspeaker. One object per direction and stream, used from one thread.
#pragma once

namespace qtx::ilbc {

class HighPass {
 public:
  enum class Edge { kEncoderInput, kDecoderOutput };

  explicit HighPass(Edge edge);

  // Filters n samples in place.
  void Process(float* io, int n);
  void Reset();

 private:
  float b_[3];
  float a_[3];   // a_[0] = 1
  float x1_ = 0.0f, x2_ = 0.0f, y1_ = 0.0f, y2_ = 0.0f;
};

}  // namespace qtx::ilbc
