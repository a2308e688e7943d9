// WAV header walk, format record and size bookkeeping; see wav_file.h.
#include "engine/audio/wav_file.h"

#include <cstdio>
#include <cstring>

#include "engine/audio/audio_log.h"

namespace qtx {

namespace {

// WAV fields are little-endian; assembling them from bytes works on any host. The bytes 44 AC give
// 0xAC44, which is 44100. On a short read `v` is left unchanged.
bool Read16(utils::File& f, uint16_t& v) {
  uint8_t b[2];
  if (f.Read(b, 2) != 2) return false;
  v = static_cast<uint16_t>(b[0] | (b[1] << 8));
  return true;
}

bool Read32(utils::File& f, uint32_t& v) {
  uint8_t b[4];
  if (f.Read(b, 4) != 4) return false;
  // The casts come before the shifts because a byte of 0x80 or more, shifted by 24 as a signed
  // int, would not fit.
  v = static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 | static_cast<uint32_t>(b[2]) << 16 |
      static_cast<uint32_t>(b[3]) << 24;
  return true;
}

bool Write16(utils::File& f, uint16_t v) {
  const uint8_t b[2] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)};
  return f.Write(b, 2) == 2;
}

bool Write32(utils::File& f, uint32_t v) {
  const uint8_t b[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
                        static_cast<uint8_t>(v >> 24)};
  return f.Write(b, 4) == 4;
}

// Returns void so that Format::Read can log and leave in one `return LogError(...)` statement.
void LogError(const char* text) { AUDIO_LOG_ERROR(text); }

const uint8_t kPcmSubFormat[16] = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                   0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

}  // namespace

// Makes an id fit for the log. The low byte is the first character; if one of the four is not
// printable ASCII, the whole id is shown in hex, so "dat" followed by a zero byte reads
// 0x00746164.
std::string WavFile::IdText(uint32_t id) {
  char text[16];
  const uint8_t b[4] = {static_cast<uint8_t>(id), static_cast<uint8_t>(id >> 8), static_cast<uint8_t>(id >> 16),
                        static_cast<uint8_t>(id >> 24)};
  for (uint8_t c : b) {
    if (c < 0x20 || c > 0x7E) {
      std::snprintf(text, sizeof text, "0x%08X", id);
      return text;
    }
  }
  return std::string(reinterpret_cast<const char*>(b), 4);
}

// Reads the chunk at the current position, which must be that of its header. The outcome is in
// `loaded`; after a failure the other fields may be partly filled. Accepted sizes are 14, 16, and
// 18 plus the extension length.
void WavFile::Format::Read(utils::File& file) {
  loaded = false;
  if (!file.IsOpen()) {
    AUDIO_LOG_ERROR("Invalid file descriptor");
    return;
  }
  uint32_t id = 0;
  uint32_t size = 0;
  if (!Read32(file, id) || !Read32(file, size)) {
    AUDIO_LOG_ERROR("Failed to load fmt subchunk header");
    return;
  }
  if (id != Id("fmt ")) {
    AUDIO_LOG_ERROR("Unexpected subchunk, expected 'fmt ', got '" << IdText(id) << "'");
    return;
  }
  // Kept as the file states it, because ParseRiffBody uses it to find the end of the chunk.
  chunkSize = size;
  // 14 bytes hold the fields up to the block alignment: 2 + 2 + 4 + 4 + 2.
  if (size < 14) {
    AUDIO_LOG_ERROR("Invalid size of fmt chunk: " << size);
    return;
  }
  if (!Read16(file, formatTag)) return LogError("Failed to read audio format tag");
  if (!Read16(file, channels)) return LogError("Failed to read channel count");
  if (!Read32(file, sampleRate)) return LogError("Failed to read sample rate");
  if (!Read32(file, byteRate)) return LogError("Failed to read average byte rate");
  if (!Read16(file, blockAlign)) return LogError("Failed to read block alignment size");
  // Zero channels or rate would divide by zero below, and no sample could be laid out.
  if (channels == 0) return LogError("Invalid fmt chunk: zero channels");
  if (sampleRate == 0) return LogError("Invalid fmt chunk: zero sample rate");
  // The 14-byte form has no bits field, so the width is derived: 176400 / 2 channels / 44100 Hz is
  // 2 bytes, or 16 bits. Longer forms overwrite bitsPerSample below.
  bitsPerSample = validBitsPerSample = static_cast<uint16_t>((byteRate / channels / sampleRate) * 8);
  // The common end of the accepted forms and the one place that sets `loaded`, so no form skips
  // the alignment check.
  auto finish = [this]() {
    // Samples take whole bytes: 12 bits round up to 2 bytes, so a stereo frame must be 4 bytes.
    const uint32_t frameBytes = static_cast<uint32_t>(channels) * ((bitsPerSample + 7u) / 8u);
    if (blockAlign == 0 || (bitsPerSample != 0 && blockAlign != frameBytes)) {
      AUDIO_LOG_ERROR("Invalid block alignment " << blockAlign << " for " << channels << " channels of "
                                                 << bitsPerSample << " bits");
      return;
    }
    loaded = true;
  };
  if (size == 14) return finish();
  if (!Read16(file, bitsPerSample)) return LogError("Failed to read bits per sample");
  if (size == 16) return finish();
  if (!Read16(file, extensionSize)) return LogError("Failed to read extra header size");
  // The extension must fill the rest of the chunk exactly: 22 extra bytes need a chunk size of 40.
  if (size != static_cast<uint32_t>(extensionSize) + 18u) {
    // Signed 64-bit, since a size of 17 gives -1 here and would wrap as unsigned.
    AUDIO_LOG_ERROR("Invalid extra header size: expected " << (static_cast<int64_t>(size) - 18) << ", got "
                                                            << extensionSize);
    return;
  }
  if (extensionSize == 0) return finish();
  // The extension fields take 2 + 4 + 16 = 22 bytes. What a longer extension adds stays unread,
  // and ParseRiffBody seeks past it.
  if (extensionSize >= 22) {
    if (!Read16(file, validBitsPerSample)) return LogError("Failed to read sample modificator size");
    if (!Read32(file, channelMask)) return LogError("Failed to read extended channel mask");
    if (file.Read(subFormat, 16) != 16) return LogError("Failed to read subformat GUID");
    return finish();
  }
  AUDIO_LOG_ERROR("Can't recognize extensible header with size " << extensionSize << " (must be " << 22
                                                                  << "), ignoring extra information");
  // A shorter extension is not an error: the basic fields already read are enough.
  finish();
}

// Writes as many fields as chunkSize covers, at the current position. On failure part of the chunk
// may already be in the file.
bool WavFile::Format::Write(utils::File& file) const {
  if (!loaded) {
    AUDIO_LOG_ERROR("Invalid Format structure");
    return false;
  }
  // The size goes into the header and must match the bytes that follow, so only lengths this
  // method can fill exactly pass. A format loaded with a longer extension, say 42 bytes in all, is
  // refused.
  if (chunkSize != 14 && chunkSize != 16 && chunkSize != 18 && chunkSize != 40) {
    AUDIO_LOG_ERROR("Unsupported Format size: " << chunkSize);
    return false;
  }
  auto fail = [](const char* text) {
    AUDIO_LOG_ERROR(text);
    return false;
  };
  if (!Write32(file, Id("fmt ")) || !Write32(file, chunkSize)) return fail("Failed to save the Format Chunk header");
  if (!Write16(file, formatTag)) return fail("Failed to write audio format tag");
  if (!Write16(file, channels)) return fail("Failed to write channel count");
  if (!Write32(file, sampleRate)) return fail("Failed to write sample rate");
  if (!Write32(file, byteRate)) return fail("Failed to write byte rate");
  if (!Write16(file, blockAlign)) return fail("Failed to write block alignment size");
  if (chunkSize == 14) return true;
  if (!Write16(file, bitsPerSample)) return fail("Failed to write bits per sample");
  if (chunkSize == 16) return true;
  if (!Write16(file, extensionSize)) return fail("Failed to write extra header size");
  if (chunkSize == 18) return true;
  if (!Write16(file, validBitsPerSample)) return fail("Failed to write sample modificator size");
  if (!Write32(file, channelMask)) return fail("Failed to write extended channel mask");
  if (file.Write(subFormat, 16) != 16) return fail("Failed to write subformat GUID");
  return true;
}

// Fills the record for writing. Mono and stereo get the plain 16-byte form, more channels the
// 40-byte extensible one. A rejected width leaves `loaded` false, so Write and SaveHeaders refuse
// the record.
bool WavFile::Format::InitPCM(uint32_t rate, uint16_t ch, uint16_t bits) {
  AUDIO_LOG_DEBUG("Format::InitPCM");
  loaded = false;
  if (bits != 8 && bits != 16 && bits != 24 && bits != 32) {
    AUDIO_LOG_ERROR("Unsupported bits per sample:  " << bits);
    return false;
  }
  if (ch == 1 || ch == 2) {
    chunkSize = 16;
    formatTag = 1;
  } else {
    chunkSize = 40;
    formatTag = 0xFFFE;
    extensionSize = 22;
    validBitsPerSample = bits;
    channelMask = 0;
    std::memcpy(subFormat, kPcmSubFormat, 16);
  }
  channels = ch;
  sampleRate = rate;
  bitsPerSample = bits;
  // For 48000 Hz, 2 channels and 16 bits, a frame is 4 bytes and the byte rate 192000.
  blockAlign = static_cast<uint16_t>((bits * ch) / 8);
  byteRate = rate * blockAlign;
  loaded = true;
  return true;
}

// At this point valid_ only tells that the file opened; LoadHeaders later makes it tell whether
// the headers were parsed.
WavFile::WavFile(const std::string& path, const char* mode) : path_(path), file_(path.c_str(), mode) {
  valid_ = file_.IsOpen();
  AUDIO_LOG_DEBUG("WavFile: " << path_ << ", valid = " << (valid_ ? 1 : 0));
}

WavFile::~WavFile() {
  // Appends made with updateNow false leave old sizes in the headers; they are patched here, while
  // the file is still open.
  if (file_.IsOpen() && sizesDirty_) UpdateSizes();
  AUDIO_LOG_DEBUG("~WavFile");
  file_.Close();
}

// Walks the top-level chunks from the start of the file until a RIFF chunk parses. On success the
// position is at the first sample byte.
bool WavFile::LoadHeaders() {
  AUDIO_LOG_DEBUG("LoadHeaders");
  if (!valid_) return false;
  // Cleared first, so each failing exit leaves the object invalid, and a repeated call then
  // returns false at once.
  valid_ = false;
  if (!file_.Seek(0, SEEK_SET)) return false;
  for (;;) {
    const int64_t start = file_.Tell();
    uint32_t id = 0;
    uint32_t size = 0;
    if (!Read32(file_, id) || !Read32(file_, size)) {
      AUDIO_LOG_ERROR("No more chunks");
      break;
    }
    AUDIO_LOG_DEBUG("Chunk: " << IdText(id));
    if (id == Id("RIFF")) {
      if (ParseRiffBody()) {
        valid_ = true;
        break;
      }
      AUDIO_LOG_DEBUG("Corrupted RIFF header (ignoring)");
    }
    // Seeks from the remembered start because ParseRiffBody may have moved the position. Chunks
    // are padded to an even length: one of 5 bytes at 0 is followed by the next at 0 + 8 + 5 + 1 =
    // 14.
    if (!file_.Seek(start + 8 + size + (size & 1), SEEK_SET)) {
      AUDIO_LOG_ERROR("Failed to skip chunk " << IdText(id));
      break;
    }
  }
  return valid_;
}

// Continues right after the RIFF header. The format chunk must come directly after the WAVE tag;
// other chunks before the data are skipped, and the first data chunk ends the walk.
bool WavFile::ParseRiffBody() {
  uint32_t type = 0;
  if (!Read32(file_, type)) {
    AUDIO_LOG_ERROR("Can't read RIFF type");
    return false;
  }
  AUDIO_LOG_DEBUG("RIFF: Type " << IdText(type));
  if (type != Id("WAVE")) {
    AUDIO_LOG_ERROR("Unsupported RIFF chunk type");
    return false;
  }
  const int64_t at = file_.Tell();
  format_.Read(file_);
  if (!format_.loaded) {
    AUDIO_LOG_ERROR("Failed to load format chunk");
    return false;
  }
  // Goes to the chunk's end from its start, since Format::Read may have stopped short of it.
  if (!file_.Seek(at + 8 + format_.chunkSize + (format_.chunkSize & 1), SEEK_SET)) {
    AUDIO_LOG_ERROR("Failed to seek after the format subchunk");
    return false;
  }
  const int64_t fileSize = file_.Size();
  for (;;) {
    uint32_t id = 0;
    uint32_t size = 0;
    if (!Read32(file_, id) || !Read32(file_, size)) {
      AUDIO_LOG_ERROR("Failed to load chunk header");
      return false;
    }
    if (id == Id("data")) {
      // Position of the first sample byte, just past the 8-byte chunk header; the size field lies
      // 4 bytes before it.
      dataPosition_ = file_.Tell();
      // A size beyond the file would make readers run past its end or allocate for it.
      if (fileSize >= 0 && dataPosition_ + static_cast<int64_t>(size) > fileSize) {
        AUDIO_LOG_ERROR("Data chunk of " << size << " bytes runs past the end of the file ("
                                         << (fileSize - dataPosition_) << " bytes left)");
        return false;
      }
      dataHeader_.present = true;
      dataHeader_.id = id;
      dataHeader_.size = size;
      return true;
    }
    AUDIO_LOG_DEBUG("Ignoring subchunk " << IdText(id));
    if (!file_.Seek(static_cast<int64_t>(size) + (size & 1), SEEK_CUR)) {
      AUDIO_LOG_ERROR("Failed to seek over subchunk");
      return false;
    }
  }
}

// Needs an open file and a loaded format, usually from InitPCM. It writes from offset 0 with a
// data size of 0 and sets the positions and sizes that WriteData and UpdateSizes build on, so it
// comes before them.
bool WavFile::SaveHeaders() {
  if (!valid_ || !file_.IsOpen() || !format_.loaded) {
    AUDIO_LOG_ERROR("Invalid structure");
    return false;
  }
  if (!file_.Seek(0, SEEK_SET)) {
    AUDIO_LOG_ERROR("Failed to rewind the file stream");
    return false;
  }
  riffPosition_ = 0;
  riffHeader_.id = Id("RIFF");
  // Bytes after the RIFF header while there is no data: 4 for WAVE, 8 for the fmt header,
  // chunkSize, and 8 for the data header. A 16-byte format gives 36.
  riffHeader_.size = format_.chunkSize + 20;
  if (!riffHeader_.present || !Write32(file_, riffHeader_.id) || !Write32(file_, riffHeader_.size)) {
    AUDIO_LOG_ERROR("Failed to write the RIFF chunk header");
    return false;
  }
  if (!Write32(file_, Id("WAVE"))) {
    AUDIO_LOG_ERROR("Failed to write the WAVE tag");
    return false;
  }
  if (!format_.Write(file_)) {
    AUDIO_LOG_ERROR("Failed to write the Format structure");
    return false;
  }
  dataHeader_.id = Id("data");
  dataHeader_.size = 0;
  if (!dataHeader_.present || !Write32(file_, dataHeader_.id) || !Write32(file_, dataHeader_.size)) {
    AUDIO_LOG_ERROR("Failed to write the data chunk header");
    return false;
  }
  // With a 16-byte format the samples begin at 44.
  dataPosition_ = file_.Tell();
  return true;
}

// Patches both size fields in place, each just after its chunk id. This leaves the position inside
// the headers, which is why WriteData seeks before each append.
bool WavFile::UpdateSizes() {
  if (!file_.IsOpen()) return false;
  if (!file_.Seek(riffPosition_ + 4, SEEK_SET) || !Write32(file_, riffHeader_.size)) return false;
  if (!file_.Seek(dataPosition_ - 4, SEEK_SET) || !Write32(file_, dataHeader_.size)) return false;
  if (!Flush()) return false;
  // Cleared only after both writes and the flush succeeded; until then a flag set earlier keeps
  // the destructor's attempt alive.
  sizesDirty_ = false;
  return true;
}

bool WavFile::Flush() { return file_.IsOpen() && file_.Flush() == 0; }

size_t WavFile::WriteData(const void* bytes, size_t length, bool updateNow) {
  if (!file_.IsOpen() || bytes == nullptr || length == 0) return 0;
  // The sizes are 32-bit fields: refuse data that would wrap them.
  const uint64_t limit = 0xFFFFFFFFull - (riffHeader_.size > dataHeader_.size ? riffHeader_.size : dataHeader_.size);
  // The larger of the two sizes sets the limit. Right after SaveHeaders with a 16-byte format, the
  // RIFF size of 36 leaves 4294967259 bytes. Nothing is written if the block does not fit whole.
  if (length > limit) return 0;
  if (!file_.Seek(dataPosition_ + dataHeader_.size, SEEK_SET)) return 0;
  const size_t written = file_.Write(bytes, length);
  if (written == 0) return 0;
  // Grows by what was really written, so after a partial write the sizes still match the file.
  riffHeader_.size += static_cast<uint32_t>(written);
  dataHeader_.size += static_cast<uint32_t>(written);
  if (updateNow) {
    if (!UpdateSizes()) return 0;
  } else {
    sizesDirty_ = true;
  }
  return written;
}

// Reads on from the current position and does not stop at the end of the data chunk; the caller
// has to count against DataHeader().size.
size_t WavFile::Read(void* buffer, size_t length) { return file_.IsOpen() ? file_.Read(buffer, length) : 0; }

// Raw write at the current position that leaves the chunk sizes alone; samples go through
// WriteData.
size_t WavFile::Write(const void* bytes, size_t length) { return file_.IsOpen() ? file_.Write(bytes, length) : 0; }

bool WavFile::SeekToData() { return file_.IsOpen() && file_.Seek(dataPosition_, SEEK_SET); }

bool WavFile::SeekToEnd() { return file_.IsOpen() && file_.Seek(dataPosition_ + dataHeader_.size, SEEK_SET); }

}  // namespace qtx
