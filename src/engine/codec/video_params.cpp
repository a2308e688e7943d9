// Video parameter sets: the fmtp parser (name[=value] entries separated by blanks or ";") and
// the writer. Invalid option values throw; odd but harmless ones are logged and skipped.
#include "engine/codec/video_params.h"

#include <climits>
#include <string>

#include "sip/base/ParseBuffer.h"
#include "utils/base/logger.h"

namespace qtx {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Leading white space, an optional sign, then decimal digits up to the first other character;
// no digits gives 0. Values beyond 32 bits saturate rather than wrap.
int ToInt(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && IsBlank(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  long long v = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    v = v * 10 + (text[i] - '0');
    if (v > static_cast<long long>(INT_MAX) + 1) v = static_cast<long long>(INT_MAX) + 1;
  }
  if (negative) v = -v;
  if (v > INT_MAX) v = INT_MAX;
  return static_cast<int>(v);
}

void SetFlag(int& flag, const std::string& value) {
  if (value.empty() || ToInt(value) == 1) flag = 1;
}

// Annex K and N modes: 0..4, anything else is an error.
void SetMode(int& mode, const std::string& value, const char* log_text, const char* message) {
  if (value.empty()) return;
  const int v = ToInt(value);
  mode = v;
  if (v < 0 || v > 4) {
    QTX_LOG("WRAPPER", utils::logger::kError, log_text << value);
    throw VideoParams::Exception(message, __FILE__, __LINE__);
  }
}

}  // namespace

VideoParams::VideoParams(const sip::Data& fmtp) {
  const std::string text = fmtp.str();
  size_t pos = 0;
  while (pos < text.size()) {
    while (pos < text.size() && IsBlank(text[pos])) ++pos;
    if (pos >= text.size()) break;
    const size_t name_end = text.find_first_of("= ;", pos);
    std::string name = text.substr(pos, name_end == std::string::npos ? std::string::npos : name_end - pos);
    pos = name_end == std::string::npos ? text.size() : name_end;
    std::string value;
    if (pos < text.size() && text[pos] == ';') {
      ++pos;
    } else if (pos < text.size() && text[pos] == '=') {
      ++pos;
      const size_t value_end = text.find_first_of(" ;", pos);
      value = text.substr(pos, value_end == std::string::npos ? std::string::npos : value_end - pos);
      pos = value_end == std::string::npos ? text.size() : value_end;
      if (pos < text.size() && text[pos] == ';') ++pos;
    }
    if (name.empty()) continue;
    for (char& c : name) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    if (CIFResolution::TypeFromName(name.c_str()) != CIFResolution::UNKNOWN) {
      resolution = CIFResolution(sip::Data(name), sip::Data(value));
    } else if (name == "F") {
      SetFlag(annex_f, value);
    } else if (name == "I") {
      SetFlag(annex_i, value);
    } else if (name == "J") {
      SetFlag(annex_j, value);
    } else if (name == "T") {
      SetFlag(annex_t, value);
    } else if (name == "K") {
      SetMode(annex_k, value, "VideoParams: invalid Annex K value: ", "invalid Annex K value");
    } else if (name == "N") {
      SetMode(annex_n, value, "VideoParams: invalid Annex N value: ", "invalid Annex N value");
    } else if (name == "P") {
      QTX_LOG("WRAPPER", utils::logger::kDebug, "VideoParams: ignoring Annex P");
    } else if (name == "PAR") {
      sip::ParseBuffer pb(value.data(), value.size(), "VideoParams");
      const int w = pb.integer();
      pb.skipChar(':');
      const int h = pb.integer();
      par_width = w;
      par_height = h;
      QTX_LOG("WRAPPER", utils::logger::kDebug, "VideoParams: PAR " << par_width << ":" << par_height);
    } else if (name == "CPCF") {
      QTX_LOG("WRAPPER", utils::logger::kDebug, "VideoParams: ignoring CPCF");
    } else if (name == "BPP") {
      QTX_LOG("WRAPPER", utils::logger::kDebug, "VideoParams: ignoring BPP");
    } else if (name == "HRD") {
      QTX_LOG("WRAPPER", utils::logger::kDebug, "VideoParams: ignoring HRD (Annex B)");
    } else if (name == "PROFILE") {
      if (value.empty()) {
        QTX_LOG("WRAPPER", utils::logger::kError, "VideoParams: empty Annex X profile vlaue");
        throw Exception("empty Annex X profile vlaue", __FILE__, __LINE__);
      }
      profile = ToInt(value);
      if (profile < 0 || profile > 10) {
        QTX_LOG("WRAPPER", utils::logger::kError, "VideoParams: invalid Annex X profile value: " << value);
        throw Exception("invalid Annex X value", __FILE__, __LINE__);
      }
    } else if (name == "LEVEL") {
      level = value.empty() ? 0 : ToInt(value);
      if (level < 0 || level > 100) {
        QTX_LOG("WRAPPER", utils::logger::kError, "VideoParams: invalid Annex X level: " << value);
        throw Exception("invalid Annex X level", __FILE__, __LINE__);
      }
    } else if (name == "MAXBR") {
      if (!value.empty()) bitrate = ToInt(value);
    } else {
      QTX_LOG("WRAPPER", utils::logger::kDebug, "VideoParams: unknown parameter: " << name);
    }
  }
}

sip::Data VideoParams::ToString() const {
  std::string out = resolution.Name().str() + "=";
  if (resolution.GetType() == CIFResolution::CUSTOM) {
    out += std::to_string(resolution.Width()) + "," + std::to_string(resolution.Height()) + ",";
  }
  out += std::to_string(resolution.Mpi());
  if (annex_f != 0) out += " F=1";
  if (annex_i != 0) out += " I=1";
  if (annex_j != 0) out += " J=1";
  if (annex_t != 0) out += " T=1";
  if (annex_k >= 1 && annex_k <= 4) out += " K=" + std::to_string(annex_k);
  if (annex_n >= 1 && annex_n <= 4) out += " N=" + std::to_string(annex_n);
  if (par_width != 12 || par_height != 11)
    out += " PAR=" + std::to_string(par_width) + ":" + std::to_string(par_height);
  if (profile >= 0 && profile <= 10) out += " PROFILE=" + std::to_string(profile);
  if (level >= 0 && level <= 100) out += " LEVEL=" + std::to_string(level);
  if (bitrate != 0) out += " MaxBR=" + std::to_string(bitrate);
  return sip::Data(out);
}

bool VideoParams::operator==(const VideoParams& o) const {
  return resolution == o.resolution && annex_f == o.annex_f && annex_i == o.annex_i && annex_j == o.annex_j &&
         annex_t == o.annex_t && annex_k == o.annex_k && annex_n == o.annex_n && par_width == o.par_width &&
         par_height == o.par_height && profile == o.profile && level == o.level && bitrate == o.bitrate;
}

}  // namespace qtx
