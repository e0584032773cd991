// Mem_Util: hexadecimal and Base64 (RFC 4648, section 4) text of byte sequences.
#include "util/mem_util.h"

// Turns bytes into text by table lookup: four bits pick a hexadecimal digit, six bits a Base64
// character. Both hexadecimal paths append through one helper, with the letter case taken from the
// shared flag or from the caller. For byte sequences, a null address or a count of 0 or less gives
// an empty string.
std::atomic<bool> HexInCaps{false};

namespace {

constexpr char lower_digits[] = "0123456789abcdef";
constexpr char upper_digits[] = "0123456789ABCDEF";
constexpr char base64_alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

void append_hex(std::string& text, std::uint8_t value, const char* digits) {
  text += digits[value >> 4];
  text += digits[value & 0x0F];
}

}  // namespace

std::string HexOfByte(std::uint8_t value) {
  std::string text;
  append_hex(text, value, HexInCaps ? upper_digits : lower_digits);
  return text;
}

// The flag is read once here, so a change on another thread cannot mix cases within one result.
std::string HexOfBytes(const void* data, std::int32_t count) { return HexOfBytes(data, count, HexInCaps); }

std::string HexOfBytes(const void* data, std::int32_t count, bool caps) {
  std::string text;
  if (data == nullptr || count <= 0) return text;
  const char* digits = caps ? upper_digits : lower_digits;
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  // Widened before doubling, since a 32-bit product would overflow from a count of 1073741824.
  text.reserve(2 * static_cast<std::size_t>(count));
  for (std::int32_t i = 0; i < count; ++i) append_hex(text, bytes[i], digits);
  return text;
}

std::string Base64OfBytes(const void* data, std::int32_t count) {
  std::string text;
  if (data == nullptr || count <= 0) return text;
  const auto* b = static_cast<const std::uint8_t*>(data);
  const auto n = static_cast<std::size_t>(count);
  // Rounds up to whole groups: 4 bytes reserve 8 characters.
  text.reserve((n + 2) / 3 * 4);
  std::size_t i = 0;
  // Bytes 4D 61 6E regroup as 19, 22, 5, 46, giving "TWFu".
  for (; i + 3 <= n; i += 3) {
    text += base64_alphabet[b[i] >> 2];
    text += base64_alphabet[((b[i] & 0x03) << 4) | (b[i + 1] >> 4)];
    text += base64_alphabet[((b[i + 1] & 0x0F) << 2) | (b[i + 2] >> 6)];
    text += base64_alphabet[b[i + 2] & 0x3F];
  }
  // The third character's two low bits are zero: 4D 61 gives "TWE=".
  if (n - i == 2) {
    text += base64_alphabet[b[i] >> 2];
    text += base64_alphabet[((b[i] & 0x03) << 4) | (b[i + 1] >> 4)];
    text += base64_alphabet[(b[i + 1] & 0x0F) << 2];
    text += '=';
  } else if (n - i == 1) {
    // Here four low bits are zero: 4D gives "TQ==".
    text += base64_alphabet[b[i] >> 2];
    text += base64_alphabet[(b[i] & 0x03) << 4];
    text += "==";
  }
  return text;
}
