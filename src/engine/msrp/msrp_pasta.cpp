// Reassembly of one received chat message; see msrp_pasta.h.
#include "engine/msrp/msrp_pasta.h"

#include <algorithm>
#include <cstring>

#include "engine/msrp/msrp_manager_log.h"
#include "msrp/msrp_message.h"
#include "sip/base/ParseException.h"

namespace qtx {

namespace {

// The body capacity a chat message usually fits in (a few SEND chunks of text).
constexpr size_t kInitialCapacity = 2048;

}  // namespace

const char* MsrpPasta::StateName(int state) {
  switch (state) {
    case idle: return "idle";
    case running: return "running";
    case complete: return "complete";
    default: return "unknown";
  }
}

MsrpPasta::MsrpPasta() { m_body.reserve(kInitialCapacity); }

MsrpPasta::~MsrpPasta() = default;

int MsrpPasta::AddChunk(const msrp::CMsrpMessage& chunk) {
  if (m_state == complete) return 0;

  const msrp::ByteRangeHeader* range = chunk.Header(msrp::h_ByteRange);
  if (m_state == idle) {
    if (const auto* id = chunk.Header(msrp::h_MessageId)) m_messageId = id->value();
    if (const auto* type = chunk.Header(msrp::h_ContentType)) m_contentType = type->value();
    if (range != nullptr) {
      m_totalKnown = range->totalKnown();
      m_total = m_totalKnown ? std::min(range->total(), kMaximumSize) : 0;
    } else {
      m_totalKnown = false;
      m_total = 0;
    }
    m_state = running;
  }

  const uint64_t n = chunk.body().size();
  const uint64_t p = (range != nullptr && range->start() >= 1) ? range->start() - 1 : 0;
  if (p >= kMaximumSize) {
    // A peer that keeps sending would otherwise hold the message open for ever.
    Complete();
    return 0;
  }
  uint64_t count = std::min(n, kMaximumSize - p);
  if (m_totalKnown && p + count > m_total) count = m_total > p ? m_total - p : 0;
  Write(p, chunk.body().data(), count);

  if (chunk.endLine().flag() == '$') {
    Complete();
  }
  return 0;
}

void MsrpPasta::Write(uint64_t p, const char* bytes, uint64_t count) {
  if (count == 0) return;
  // The body's size always equals m_length: the part that overlaps what is there is
  // overwritten, a gap before p is filled with zeros, and the rest is appended.
  const uint64_t overlap = p < m_length ? std::min(count, m_length - p) : 0;
  if (overlap > 0) std::memcpy(&m_body[static_cast<size_t>(p)], bytes, static_cast<size_t>(overlap));
  if (overlap == count) return;
  if (p > m_length) {
    const std::string gap(static_cast<size_t>(p - m_length), '\0');
    m_body.append(gap.data(), gap.size());
  }
  m_body.append(bytes + overlap, static_cast<size_t>(count - overlap));
  m_length = p + count;
}

void MsrpPasta::Complete() {
  // Also for a message stopped by the size limit: its total may still be unknown (0) or
  // larger than what arrived, and readers take that many bytes of the body.
  m_totalKnown = true;
  m_total = m_length;
  m_state = complete;
}

void MsrpPasta::ParseCpim() {
  if (m_cpim != nullptr) return;
  if (!m_contentType.isEqualNoCase(sip::Data("message/CPIM"))) return;

  // Our HeaderFieldValue owns its text, so the contents get their own copy of the body.
  auto cpim = std::make_unique<sip::CpimContents>(sip::HeaderFieldValue(sip::Data(m_body)),
                                                  sip::CpimContents::getStaticType());
  try {
    cpim->checkParsed();
    m_wrappedBody = cpim->getBody();
  } catch (const sip::ParseException& e) {
    // The readers would throw at every later access; the peer's bytes go to the
    // application as they came, typed message/CPIM, rather than being lost.
    MSRPM_LOG(kError, "ParseCpim: Failed parsing CPIM body of message " << m_messageId << ": " << e.what());
    m_wrappedBody.clear();
    return;
  }
  m_cpim = std::move(cpim);
}

sip::Data MsrpPasta::GetContentType() const {
  if (m_cpim != nullptr) return m_cpim->getContentType().valueText();
  return m_contentType;
}

const sip::Data& MsrpPasta::GetBody() const { return m_cpim != nullptr ? m_wrappedBody : m_body; }

uint64_t MsrpPasta::GetBodyLength() const {
  if (m_cpim != nullptr) return m_wrappedBody.size();
  return std::min<uint64_t>(m_total, m_body.size());
}

std::ostream& operator<<(std::ostream& os, const MsrpPasta& pasta) {
  os << "MsrpPasta id= " << pasta.GetMessageId() << " state= " << MsrpPasta::StateName(pasta.GetState())
     << " length= " << pasta.GetLength() << " total= ";
  if (pasta.IsTotalKnown()) os << pasta.GetTotal();
  else os << '*';
  return os << (pasta.IsCpim() ? " cpim" : "");
}

}  // namespace qtx
