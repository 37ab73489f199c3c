/*
 * Converts 16-byte document ids to and from the base58check text that Automerge Repo uses. text
 * appends four checksum bytes from a double SHA-256 to the id and base58-encodes the 20 bytes.
 * parse_document_url strips the scheme and any heads suffix, decodes the base58 digits, and checks
 * both the length and the checksum before taking the id.
 */
#include "platform/zarn_ui/sync/document_url.h"

#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace zarn_ui::sync {

namespace {

// A character's position in this string is its digit value, so '1' is zero.
constexpr char kAlphabet[] = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz";
constexpr std::string_view kScheme = "automerge:";
// 20 bytes encode to at most 28 characters; anything longer cannot be an id.
constexpr std::size_t kMaxTextLen = 40;

// The first four bytes of SHA-256 applied twice; this is the base58check checksum.
std::array<std::uint8_t, 4> checksum(const std::uint8_t* data, std::size_t size) {
  std::uint8_t first[crypto_hash_sha256_BYTES];
  std::uint8_t second[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(first, data, size);
  crypto_hash_sha256(second, first, sizeof first);
  return {second[0], second[1], second[2], second[3]};
}

}  // namespace

// Each leading zero byte becomes one '1'. The rest is treated as a big-endian number and converted
// by multiplying the base-58 digits by 256 and adding each byte. For {0x00, 0x3a} this gives '1'
// and then the digits 0 and 1, so the text is "121".
std::string base58_encode(const std::uint8_t* data, std::size_t size) {
  std::size_t zeros = 0;
  while (zeros < size && data[zeros] == 0) ++zeros;
  std::vector<std::uint8_t> digits;  // base 58, least significant first
  for (std::size_t i = zeros; i < size; ++i) {
    unsigned carry = data[i];
    for (auto& d : digits) {
      carry += unsigned{d} << 8;
      d = static_cast<std::uint8_t>(carry % 58);
      carry /= 58;
    }
    while (carry) {
      digits.push_back(static_cast<std::uint8_t>(carry % 58));
      carry /= 58;
    }
  }
  std::string out(zeros, '1');
  for (auto it = digits.rbegin(); it != digits.rend(); ++it) out.push_back(kAlphabet[*it]);
  return out;
}

DocumentId DocumentId::random() {
  DocumentId id;
  randombytes_buf(id.bytes.data(), id.bytes.size());
  // The Repo accepts only ids that are UUIDs; a random one is version 4, RFC 4122 variant.
  id.bytes[6] = static_cast<std::uint8_t>((id.bytes[6] & 0x0f) | 0x40);
  id.bytes[8] = static_cast<std::uint8_t>((id.bytes[8] & 0x3f) | 0x80);
  return id;
}

std::string DocumentId::text() const {
  std::uint8_t buf[20];
  std::memcpy(buf, bytes.data(), 16);
  const auto check = checksum(bytes.data(), 16);
  std::memcpy(buf + 16, check.data(), 4);
  return base58_encode(buf, sizeof buf);
}

std::string DocumentId::url() const {
  return std::string(kScheme) + text();
}

zarn::Result<DocumentId> parse_document_url(std::string_view text) {
  if (text.starts_with(kScheme)) text.remove_prefix(kScheme.size());
  // Repo URLs may carry a heads suffix ("#..."); the document is the part before it.
  if (auto hash = text.find('#'); hash != std::string_view::npos) text = text.substr(0, hash);
  // Checked after stripping, so "automerge:" alone or "#x" is refused.
  if (text.empty()) return zarn::make_error("document URL: empty id");
  if (text.size() > kMaxTextLen) return zarn::make_error("document URL: id too long");
  std::size_t zeros = 0;
  while (zeros < text.size() && text[zeros] == '1') ++zeros;
  std::vector<std::uint8_t> value;  // base 256, least significant first
  for (std::size_t i = zeros; i < text.size(); ++i) {
    // strchr also finds the string's terminator, hence the separate check for an embedded NUL.
    const char* pos = std::strchr(kAlphabet, text[i]);
    if (pos == nullptr || text[i] == '\0')
      return zarn::make_error("document URL: not a base58 character");
    unsigned carry = static_cast<unsigned>(pos - kAlphabet);
    for (auto& b : value) {
      // Multiplies the little-endian base-256 value by 58 and adds the digit; this is the inverse
      // of base58_encode.
      carry += unsigned{b} * 58;
      b = static_cast<std::uint8_t>(carry & 0xff);
      carry >>= 8;
    }
    while (carry) {
      value.push_back(static_cast<std::uint8_t>(carry & 0xff));
      carry >>= 8;
    }
  }
  std::vector<std::uint8_t> decoded(zeros, 0);
  decoded.insert(decoded.end(), value.rbegin(), value.rend());
  // The leading zero bytes and the decoded bytes together must total exactly 20; "121" decodes to
  // two bytes and is refused here.
  if (decoded.size() != 20) return zarn::make_error("document URL: id is not 16 bytes");
  if (checksum(decoded.data(), 16) !=
      std::array<std::uint8_t, 4>{decoded[16], decoded[17], decoded[18], decoded[19]}) {
    return zarn::make_error("document URL: checksum does not match");
  }
  DocumentId id;
  std::memcpy(id.bytes.data(), decoded.data(), 16);
  return id;
}

}  // namespace zarn_ui::sync
