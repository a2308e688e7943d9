// Codec table rows. Reserved rows hold "reserved", -1 rates and no capabilities.
#include "engine/codec/codec_table.h"

namespace qtx {
namespace {

// Answers codec facts by id from a table laid out at compile time. The rows are written as a
// sparse list, each with its id, and Table spreads them over an array of pointers with one slot
// per id, where gaps point to this shared reserved row. A lookup is thus a range check and an
// index, and it yields a valid row for any id. The rate helpers choose among the ids of codecs
// that have a row for each of several rates.
constexpr CodecRow kReserved = {-1, "reserved", "reserved", "reserved", -1, -1, -1, -1, -1, -1,
                                static_cast<uint64_t>(-1), 0, 0, 0, 0, 0};

// The id is stored beside the row because the payload type cannot stand in for it: id 24 has
// payload type 110, and ids 34 to 37 all share 106.
struct IdRow {
  int id;
  CodecRow row;
};

// clang-format off
constexpr IdRow kRows[] = {
  {0,  {0,   "PCMU", "G.711 mu-law", "G.711 mu-law", 8000, 8000, 8000, 8000, 20, 0, 0x4, 64000, 64000, 64000, 0, 0}},
  {1,  {3,   "GSM", "GSM FR", "GSM FR", 8000, 8000, 8000, 8000, 20, 0, 0x2, 13200, 13200, 13200, 0, 0}},
  {6,  {8,   "PCMA", "G.711 a-law", "G.711 a-law", 8000, 8000, 8000, 8000, 20, 0, 0x8, 64000, 64000, 64000, 0, 0}},
  {7,  {9,   "G722", "G.722", "G.722", 16000, 16000, 8000, 16000, 20, 0, 0x1000, 64000, 64000, 64000, 0, 0}},
  {16, {18,  "G729", "G.729", "G.729", 8000, 8000, 8000, 8000, 20, 0, 0x100, 8000, 8000, 8000, 1, 0}},
  {18, {26,  "JPEG", "JPEG", "JPEG", 90000, 90000, 90000, 90000, 0, 0, 0, 0, 0, 0, 0, 0}},
  {24, {110, "speex", "Speex", "Speex/8000", 8000, 8000, 8000, 8000, 20, 1, 0x200, 2150, 24600, 8000, 0, 1}},
  {25, {111, "speex", "Speex", "Speex/16000", 16000, 16000, 16000, 16000, 20, 1, 0x200000000ULL, 3950, 42200, 27800, 0, 1}},
  {26, {112, "speex", "Speex", "Speex/32000", 32000, 32000, 32000, 32000, 20, 1, 0, 5750, 44000, 29600, 0, 1}},
  {28, {97,  "iLBC", "iLBC", "iLBC 20", 8000, 8000, 8000, 8000, 20, 1, 0, 13333, 15200, 15200, 0, 1}},
  {29, {102, "G726-32", "G.726", "G.726/32", 8000, 8000, 8000, 8000, 20, 1, 0x800, 32000, 32000, 32000, 0, 0}},
  {31, {116, "VP8", "VP8", "VP8", 90000, 90000, 90000, 90000, 0, 1, 0, 32000, 2000000, 128000, 0, 1}},
  {32, {118, "H264", "H.264", "H.264", 90000, 90000, 90000, 90000, 0, 1, 0, 32000, 2000000, 128000, 0, 1}},
  {33, {101, "telephone-event", "Tel-event", "Tel-event", 8000, 8000, 8000, 8000, 0, 1, 0, 0, 0, 0, 0, 0}},
  {34, {106, "opus", "Opus", "Opus/8000", 48000, 48000, 48000, 8000, 20, 1, 0x400000000ULL, 6000, 24000, 15000, 1, 1}},
  {35, {106, "opus", "Opus", "Opus/16000", 48000, 48000, 48000, 16000, 20, 1, 0x400000000ULL, 6000, 28000, 20000, 1, 1}},
  {36, {106, "opus", "Opus", "Opus/24000", 48000, 48000, 48000, 24000, 20, 1, 0x400000000ULL, 6000, 32000, 30000, 1, 1}},
  {37, {106, "opus", "Opus", "Opus/48000", 48000, 48000, 48000, 48000, 20, 1, 0x400000000ULL, 6000, 48000, 40000, 1, 1}},
  {38, {107, "AMR", "AMR", "AMR", 8000, 8000, 8000, 8000, 20, 1, 0, 4750, 12200, 5900, 1, 0}},
  {39, {108, "AMR-WB", "AMR-WB", "AMR-WB", 16000, 16000, 16000, 16000, 20, 1, 0, 6600, 23850, 12650, 1, 0}},
  {40, {127, "H264", "H.264", "H.264", 90000, 90000, 90000, 90000, 0, 1, 0, 32000, 2000000, 128000, 0, 1}},
  {41, {100, "telephone-event", "Tel-event", "Tel-event", 16000, 16000, 16000, 16000, 0, 1, 0, 0, 0, 0, 0, 0}},
  {42, {99,  "telephone-event", "Tel-event", "Tel-event", 32000, 32000, 32000, 32000, 0, 1, 0, 0, 0, 0, 0, 0}},
  {43, {98,  "telephone-event", "Tel-event", "Tel-event", 48000, 48000, 48000, 48000, 0, 1, 0, 0, 0, 0, 0, 0}},
  {44, {119, "H264", "H.264", "H.264", 90000, 90000, 90000, 90000, 0, 1, 0, 32000, 2000000, 128000, 0, 1}},
};
// clang-format on

struct Table {
  const CodecRow* rows[kCodecIdCount];
  constexpr Table() : rows() {
    // The reserved row goes in first and real rows replace it, so slot 2 stays reserved while slot
    // 24 gets Speex/8000. If two rows had the same id, the later would win; an id beyond the array
    // would not compile, as this runs in a constant expression.
    for (auto& r : rows) r = &kReserved;
    for (const auto& r : kRows) rows[r.id] = &r.row;
  }
};

// Being constexpr, the table is ready before any dynamic initialiser runs, so static objects
// elsewhere may read it.
constexpr Table kTable;

}  // namespace

// The reference stays valid for the whole run; -1 and 47 both give the reserved row.
const CodecRow& GetCodecRow(int codec_id) {
  if (codec_id < 0 || codec_id >= kCodecIdCount) return kReserved;
  return *kTable.rows[codec_id];
}

// Zero is a real payload type (PCMU), so only negative values mark a reserved row.
bool IsReservedCodecId(int codec_id) { return GetCodecRow(codec_id).payload_type < 0; }

// The ids are 33 and 41 to 43; a single range test would also take in Opus, AMR and H264.
bool IsTelephoneEventId(int codec_id) {
  return codec_id == kCodecTelEvent8 || codec_id == kCodecTelEvent16 || codec_id == kCodecTelEvent32 ||
         codec_id == kCodecTelEvent48;
}

// Rates between the steps go up to the next one, so 44100 gives the 48000 id; zero and negative
// rates give the 8000 id.
int TelEventIdForRate(int clock_rate) {
  if (clock_rate <= 8000) return kCodecTelEvent8;
  if (clock_rate <= 16000) return kCodecTelEvent16;
  if (clock_rate <= 32000) return kCodecTelEvent32;
  return kCodecTelEvent48;
}

// Expects the audio rate: the clock rate is 48000 in all four Opus rows and would always select
// kCodecOpus48.
int OpusIdForRate(int rate) {
  if (rate <= 8000) return kCodecOpus8;
  if (rate <= 16000) return kCodecOpus16;
  if (rate <= 24000) return kCodecOpus24;
  return kCodecOpus48;
}

// 32000 is the highest Speex row, so 48000 also ends there.
int SpeexIdForRate(int rate) {
  if (rate <= 8000) return kCodecSpeex8;
  if (rate <= 16000) return kCodecSpeex16;
  return kCodecSpeex32;
}

}  // namespace qtx
