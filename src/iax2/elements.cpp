// Element parsers whose results cross into the engine, and the authentication answer.
#include <openssl/evp.h>

#include <cstring>

#include "iax2/internal.h"

namespace iax2 {
namespace {

// Copies a text element into a 256-byte field, always terminated.
void copy_text(char* field, const uint8_t* element) {
  std::memcpy(field, element + 2, element[1]);
  field[element[1]] = '\0';
  field[255] = '\0';
}

bool md5_hex(const uint8_t* a, size_t a_length, const char* b, char out[33]) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digest_length = 0;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  if (ctx == nullptr) return false;
  const bool ok = EVP_DigestInit_ex(ctx, EVP_md5(), nullptr) == 1 &&
                  EVP_DigestUpdate(ctx, a, a_length) == 1 &&
                  EVP_DigestUpdate(ctx, b, std::strlen(b)) == 1 &&
                  EVP_DigestFinal_ex(ctx, digest, &digest_length) == 1 && digest_length == 16;
  EVP_MD_CTX_free(ctx);
  if (!ok) return false;
  static const char kHex[] = "0123456789abcdef";
  for (int i = 0; i < 16; ++i) {
    out[2 * i] = kHex[digest[i] >> 4];
    out[2 * i + 1] = kHex[digest[i] & 0x0F];
  }
  out[32] = '\0';
  return true;
}

}  // namespace

int auth_answer(const uint8_t* authmethods, const uint8_t* challenge, const char* password,
                uint8_t* output) {
  std::memset(output, 0, kElementBuffer);
  const uint16_t methods = get16(authmethods + 2);
  if (methods & AUTH_MD5) {
    char hex[33];
    if (!md5_hex(challenge + 2, challenge[1], password != nullptr ? password : "", hex)) return 0;
    ie_md5_result(output, hex);
    return 1;
  }
  // Plain text alone: refused, the password never goes out in the clear.
  if (methods & AUTH_PLAINTEXT) return 0;
  return 1;  // no method: an empty element of type 0
}

int parse_new_frame(call_params* p, const uint8_t* frame, int length) {
  if (frame == nullptr || length <= kFullHeader) return 0;
  if (frame[10] != FT_IAX || decode_subclass(frame[11]) != 1) return 0;
  const uint8_t* elements = frame + kFullHeader;
  const int elements_length = length - kFullHeader;
  uint8_t e[kElementBuffer];
  for (int cursor = 0; ie_next(elements, elements_length, &cursor, e);) {
    const int n = e[1];
    switch (e[0]) {
      case IE_USERNAME: copy_text(p->username, e); p->username_present = 1; break;
      case IE_CALLING_NAME: copy_text(p->calling_name, e); p->calling_name_present = 1; break;
      case IE_CALLING_NUMBER:
        copy_text(p->calling_number, e);
        p->calling_number_present = 1;
        break;
      case IE_CALLED_CONTEXT:
        copy_text(p->called_context, e);
        p->called_context_present = 1;
        break;
      case IE_CALLED_NUMBER:
        copy_text(p->called_number, e);
        p->called_number_present = 1;
        break;
      case IE_DNID: copy_text(p->dnid, e); p->dnid_present = 1; break;
      case IE_CAPABILITY:
        if (n != 4) return 0;
        p->media_present = 1;
        if (!p->capability_present) {
          p->capability = get32(e + 2);
          p->capability_present = 1;
        }
        break;
      case IE_FORMAT:
        if (n != 4) return 0;
        p->media_present = 1;
        if (!p->format_present) {
          p->format = get32(e + 2);
          p->format_present = 1;
        }
        break;
      case IE_CAPABILITY2:
        if (n != 9) return 0;
        if (e[2] == 0) {
          p->media_present = 1;
          p->capability = get64(e + 3);
          p->capability_present = 1;
        }
        break;
      case IE_FORMAT2:
        if (n != 9) return 0;
        if (e[2] == 0) {
          p->media_present = 1;
          p->format = get64(e + 3);
          p->format_present = 1;
        }
        break;
      case IE_VERSION:
        // Two bytes, or a value that reads as 2: either suffices.
        if (n != 2 && get16(e + 2) != 2) return 0;
        break;
      case IE_ADSICPE:
        if (n != 2) return 0;
        p->adsicpe = get16(e + 2);
        p->adsicpe_present = 1;
        break;
      case IE_CALLINGPRES:
        if (n != 1) return 0;
        p->calling_presentation = e[2];
        p->calling_presentation_present = 1;
        break;
      case IE_CALLINGTON:
        if (n != 1) return 0;
        p->calling_ton = e[2];
        p->calling_ton_present = 1;
        break;
      case IE_CALLINGTNS:
        if (n != 2) return 0;
        p->calling_tns = get16(e + 2);
        p->calling_tns_present = 1;
        break;
      case IE_AUTOANSWER: p->auto_answer = 1; break;
      default: break;
    }
  }
  // CALLINGTON and CALLINGTNS are optional: endpoints such as iaxmodem send neither, and
  // refusing their NEW would refuse every call from them. Absent, both read as 0 (no
  // presentation restriction, no transit network).
  return p->media_present && p->capability_present ? 1 : 0;
}

int parse_new(call_params* params, const datum* new_event) {
  if (params == nullptr || new_event == nullptr) return 0;
  return parse_new_frame(params, new_event->data, new_event->length);
}

int parse_cause(cause_info* info, const uint8_t* elements, int length) {
  uint8_t e[kElementBuffer];
  for (int cursor = 0; ie_next(elements, length, &cursor, e);) {
    if (e[0] == IE_CAUSE) {
      std::memcpy(info->cause, e, kElementBuffer);
      info->cause_present = 1;
    } else if (e[0] == IE_CAUSECODE) {
      std::memcpy(info->causecode, e, kElementBuffer);
      info->causecode_present = 1;
    }
  }
  return info->cause_present || info->causecode_present;
}

int process_transfer(transaction* t, transfer_info* info, const uint8_t* elements, int length) {
  uint8_t e[kElementBuffer];
  for (int cursor = 0; ie_next(elements, length, &cursor, e);) {
    if (e[0] == IE_CALLED_NUMBER) {
      copy_text(info->called_number, e);
      info->called_number_present = 1;
    } else if (e[0] == IE_CALLED_CONTEXT) {
      copy_text(info->called_context, e);
      info->called_context_present = 1;
    }
  }
  if (!info->called_number_present && t != nullptr) IAX_ERROR(t, 0, "process_transfer");
  return info->called_number_present;
}

int process_txreq(transaction* t, txreq_info* info, const uint8_t* elements, int length) {
  std::memset(info, 0, sizeof(*info));
  uint8_t e[kElementBuffer];
  for (int cursor = 0; ie_next(elements, length, &cursor, e);) {
    if (e[0] == IE_TRANSFERID && e[1] == 4) {
      std::memcpy(&info->transfer_id, e + 2, 4);
      info->transfer_id_present = 1;
    } else if (e[0] == IE_CALLNO && e[1] == 2) {
      info->callno = get16(e + 2);
      info->callno_present = 1;
    } else if (e[0] == IE_APPARENT_ADDR && e[1] >= 8) {
      std::memcpy(info->apparent_address, e + 2, sizeof(info->apparent_address));
      info->address_present = 1;
    }
  }
  const int ok = info->transfer_id_present && info->callno_present && info->address_present;
  if (!ok && t != nullptr) IAX_ERROR(t, 0, "process_txreq");
  return ok;
}

}  // namespace iax2
