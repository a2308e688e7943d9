// Picture sizes: the size table, classification by name or dimensions, the SDP form.
#include "engine/codec/cif_resolution.h"

#include "sip/base/ParseBuffer.h"
#include "utils/base/logger.h"

namespace qtx {
namespace {

struct SizeRow {
  const char* name;
  int width;
  int height;
};
constexpr SizeRow kSizes[5] = {
    {"SQCIF", 128, 96}, {"QCIF", 176, 144}, {"CIF", 352, 288}, {"4CIF", 704, 576}, {"16CIF", 1408, 1152},
};

}  // namespace

CIFResolution::CIFResolution() : name_("Unknown"), type_(UNKNOWN), mpi_(0), width_(0), height_(0) {}

CIFResolution::CIFResolution(const sip::Data& name, int mpi)
    : name_(name), type_(CUSTOM), mpi_(mpi), width_(0), height_(0) {
  ClassifyByName();
}

CIFResolution::CIFResolution(int width, int height, int mpi)
    : name_("CUSTOM"), type_(CUSTOM), mpi_(mpi), width_(width), height_(height) {
  ClassifyBySize();
}

CIFResolution::CIFResolution(int width, int height, float frame_rate)
    : CIFResolution(width, height, MpiFromFrameRate(frame_rate)) {}

CIFResolution::CIFResolution(const sip::Data& name, const sip::Data& parameters)
    : name_(name), type_(CUSTOM), mpi_(1), width_(0), height_(0) {
  ClassifyByName();
  if (type_ == UNKNOWN) {
    QTX_LOG("WRAPPER", utils::logger::kError, "CIFResolution: unknown parameter/unsupported format");
    throw Exception("unsupported format", __FILE__, __LINE__);
  }
  sip::ParseBuffer pb(parameters);
  pb.skipWhitespace();
  if (type_ == CUSTOM) {
    if (pb.eof() || *pb.position() < '0' || *pb.position() > '9') {
      QTX_LOG("WRAPPER", utils::logger::kError, "CIFResolution: error: CUSTOM resolution without parameters");
      throw Exception("CUSTOM resolution without parameters", __FILE__, __LINE__);
    }
    try {
      width_ = pb.integer();
      pb.skipChar(',');
      height_ = pb.integer();
      pb.skipChar(',');
      mpi_ = pb.integer();
    } catch (const sip::BaseException& e) {
      QTX_LOG("WRAPPER", utils::logger::kError,
              "CIFResolution: error: invalid CUSTOM resolution: " << parameters.str() << " : "
                                                                   << e.getMessage().str());
      throw Exception("invalid CUSTOM resolution", __FILE__, __LINE__);
    }
  } else {
    try {
      mpi_ = pb.integer();
    } catch (const sip::BaseException& e) {
      QTX_LOG("WRAPPER", utils::logger::kError,
              "CIFResolution: warning: invalid CIF MPI: " << parameters.str() << " : "
                                                          << e.getMessage().str() << " (forcing MPI=1)");
      mpi_ = 1;
    }
  }
  QTX_LOG("WRAPPER", utils::logger::kDebug,
          "CIFResolution: " << name_.str() << ", x= " << width_ << ", y= " << height_ << ", mpi= " << mpi_);
}

int CIFResolution::TypeFromName(const sip::Data& name) {
  const sip::Data upper = sip::Data(name).uppercase();
  for (int i = 0; i < 5; ++i) {
    if (upper == kSizes[i].name) return i;
  }
  if (upper == "CUSTOM") return CUSTOM;
  return UNKNOWN;
}

int CIFResolution::MpiFromFrameRate(float frame_rate) {
  for (int i = 0; i < 32; ++i) {
    if (30.0f / (static_cast<float>(i + 1) * 1.001f) < frame_rate) return i;
  }
  return 32;
}

void CIFResolution::ClassifyByName() {
  type_ = TypeFromName(name_);
  if (type_ < CUSTOM) {
    width_ = kSizes[type_].width;
    height_ = kSizes[type_].height;
  } else if (type_ == UNKNOWN) {
    width_ = 0;
    height_ = 0;
  }
}

void CIFResolution::ClassifyBySize() {
  for (int i = 0; i < 5; ++i) {
    if (width_ == kSizes[i].width && height_ == kSizes[i].height) {
      type_ = i;
      name_ = kSizes[i].name;
      return;
    }
  }
  type_ = CUSTOM;
}

bool CIFResolution::operator==(const CIFResolution& o) const {
  return name_.size() == o.name_.size() && name_.isEqualNoCase(o.name_) && type_ == o.type_ &&
         mpi_ == o.mpi_ && width_ == o.width_ && height_ == o.height_;
}

}  // namespace qtx
