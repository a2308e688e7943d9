// RIFF/WAVE files of integer PCM: the reader walks the chunks to the format and the data,
// the writer writes the headers and appends samples, patching the RIFF and data sizes.
// Used by the WAV loader and the WAV recording writer, one thread at a time.
#pragma once

#include <cstdint>
#include <string>

#include "utils/base/file.h"

namespace qtx {

class WavFile {
 public:
  struct Format {
    Format() = default;
    explicit Format(utils::File& file) { Read(file); }
    bool InitPCM(uint32_t sampleRate, uint16_t channels, uint16_t bitsPerSample);
    void Read(utils::File& file);
    bool Write(utils::File& file) const;

    bool loaded = false;
    uint32_t chunkSize = 0;
    uint16_t formatTag = 0;
    uint16_t channels = 0;
    uint32_t sampleRate = 0;
    uint32_t byteRate = 0;
    uint16_t blockAlign = 0;
    uint16_t bitsPerSample = 0;
    uint16_t extensionSize = 0;
    uint16_t validBitsPerSample = 0;
    uint32_t channelMask = 0;
    uint8_t subFormat[16] = {};
  };
  struct ChunkHeader {
    bool present = true;
    uint32_t id = 0;
    uint32_t size = 0;
  };

  static constexpr uint32_t Id(const char (&s)[5]) {
    return static_cast<uint32_t>(static_cast<uint8_t>(s[0])) | static_cast<uint32_t>(static_cast<uint8_t>(s[1])) << 8 |
           static_cast<uint32_t>(static_cast<uint8_t>(s[2])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(s[3])) << 24;
  }
  static std::string IdText(uint32_t id);

  WavFile(const std::string& path, const char* mode);
  virtual ~WavFile();
  WavFile(const WavFile&) = delete;
  WavFile& operator=(const WavFile&) = delete;

  bool LoadHeaders();
  bool SaveHeaders();
  bool UpdateSizes();
  // False when what was written could not reach the file (a full disk, say).
  bool Flush();
  size_t WriteData(const void* bytes, size_t length, bool updateNow);
  size_t Read(void* buffer, size_t length);
  size_t Write(const void* bytes, size_t length);
  bool SeekToData();
  bool SeekToEnd();

  bool IsValid() const { return valid_; }
  Format& GetFormat() { return format_; }
  const ChunkHeader& DataHeader() const { return dataHeader_; }
  int64_t DataPosition() const { return dataPosition_; }

 private:
  bool ParseRiffBody();

  std::string path_;
  utils::File file_;
  bool valid_ = false;
  Format format_;
  int64_t riffPosition_ = 0;
  ChunkHeader riffHeader_;
  int64_t dataPosition_ = 0;
  ChunkHeader dataHeader_;
  bool sizesDirty_ = false;
};

}  // namespace qtx
