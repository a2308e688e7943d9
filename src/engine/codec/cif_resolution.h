// Video picture sizes of the CIF family (RFC 4629 names) with a frame-interval index (MPI).
// Carried by codec profiles, video encoders and the video engine's parameter sets; a value type.
#pragma once

#include "sip/base/BaseException.h"
#include "sip/base/Data.h"

namespace qtx {

class CIFResolution {
 public:
  enum Type : int { SQCIF = 0, QCIF = 1, CIF = 2, CIF4 = 3, CIF16 = 4, CUSTOM = 5, UNKNOWN = 6 };

  class Exception : public sip::BaseException {
   public:
    Exception(const sip::Data& message, const sip::Data& file, int line)
        : sip::BaseException(message, file, line) {}
    const char* name() const noexcept override { return "CIFResolution::Exception"; }
    const sip::Data& context() const noexcept { return context_; }

   private:
    sip::Data context_ = "CIFResolution";
  };

  CIFResolution();
  CIFResolution(const sip::Data& name, int mpi);
  CIFResolution(int width, int height, int mpi);
  CIFResolution(int width, int height, float frame_rate);
  // The SDP form: a size name and its parameter text; throws Exception.
  CIFResolution(const sip::Data& name, const sip::Data& parameters);
  virtual ~CIFResolution() = default;
  CIFResolution(const CIFResolution&) = default;
  CIFResolution& operator=(const CIFResolution&) = default;

  static int TypeFromName(const sip::Data& name);
  static int MpiFromFrameRate(float frame_rate);

  bool operator==(const CIFResolution& o) const;
  bool operator!=(const CIFResolution& o) const { return !(*this == o); }

  const sip::Data& Name() const { return name_; }
  int GetType() const { return type_; }
  int Mpi() const { return mpi_; }
  int Width() const { return width_; }
  int Height() const { return height_; }
  // Frames per second of the index, 30 / (n + 1.001).
  float FrameRate() const { return 30.0f / (static_cast<float>(mpi_) + 1.001f); }

 private:
  void ClassifyByName();
  void ClassifyBySize();

  sip::Data name_;
  int type_;
  int mpi_;
  int width_;
  int height_;
};

}  // namespace qtx
