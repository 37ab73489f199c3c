/*
 * Checks one H.264 access unit in Annex B framing before it reaches a decoder. inspect_access_unit
 * splits the bytes at 00 00 01 start codes and checks each NAL header's type. For an SPS it hands
 * the body to sps_size. sps_size unescapes the body, reads its fields through BitReader, and
 * range-checks each field that decides how much follows. Every failure becomes an error text
 * rather than an exception, and no state is kept between calls.
 */
#include "platform/zarn_callstream/detail/annexb.h"

#include <string>
#include <vector>

#include "platform/zarn_callstream/frame.h"

namespace zarn_callstream::detail {
namespace {

// Reads an RBSP (emulation-prevention bytes removed) bit by bit; running past the end is an error
// that sticks, so a parser can check once at the end.
class BitReader {
 public:
  explicit BitReader(std::vector<std::uint8_t> rbsp) : data_(std::move(rbsp)) {}

  std::uint32_t bits(int n) {
    std::uint32_t v = 0;
    for (int i = 0; i < n; ++i) v = (v << 1) | bit();
    return v;
  }
  // Exp-Golomb unsigned value: count leading zeros up to the first 1, then read that many bits.
  // For bits 00111 there are two zeros, giving (1<<2)-1 = 3 plus the next two bits 11 = 3, so the
  // result is 6. More than 31 zeros would overflow the shift, so that case fails instead.
  std::uint32_t ue() {
    int zeros = 0;
    while (bit() == 0) {
      if (failed_ || ++zeros > 31) {
        failed_ = true;
        return 0;
      }
    }
    if (zeros == 0) return 0;
    return ((1u << zeros) - 1) + bits(zeros);
  }
  // Maps the unsigned code to a signed value by alternating signs: k=5 gives +3, k=6 gives -3, k=0
  // gives 0.
  std::int32_t se() {
    const std::uint32_t k = ue();
    return (k & 1) ? static_cast<std::int32_t>((k + 1) / 2) : -static_cast<std::int32_t>(k / 2);
  }
  bool failed() const { return failed_; }
  void fail() { failed_ = true; }

 private:
  std::uint32_t bit() {
    if (pos_ >= data_.size() * 8) {
      failed_ = true;
      return 0;
    }
    const std::uint32_t b = (data_[pos_ / 8] >> (7 - pos_ % 8)) & 1;
    ++pos_;
    return b;
  }
  std::vector<std::uint8_t> data_;
  std::size_t pos_ = 0;
  bool failed_ = false;
};

// Drops each 03 that follows two zero bytes, so 00 00 03 01 becomes 00 00 01. The zero count
// restarts after a dropped byte, so in 00 00 03 00 00 03 both 03 bytes are removed.
std::vector<std::uint8_t> unescape(std::span<const std::uint8_t> nal) {
  std::vector<std::uint8_t> out;
  out.reserve(nal.size());
  int zeros = 0;
  for (std::uint8_t b : nal) {
    if (zeros >= 2 && b == 3) {
      zeros = 0;
      continue;
    }
    zeros = b == 0 ? zeros + 1 : 0;
    out.push_back(b);
  }
  return out;
}

void skip_scaling_list(BitReader& r, int size) {
  int last = 8;
  int next = 8;
  for (int j = 0; j < size && next != 0; ++j) {
    const std::int32_t delta = r.se();
    if (delta < -128 || delta > 127) return r.fail();
    next = (last + delta + 256) % 256;
    if (next != 0) last = next;
  }
}

// Width and height in pixels (whole macroblocks) from an SPS NAL body after its header byte.
zarn::Result<std::pair<int, int>> sps_size(std::span<const std::uint8_t> body) {
  BitReader r(unescape(body));
  const std::uint32_t profile = r.bits(8);
  r.bits(16);  // constraint flags, level
  if (r.ue() > 31) return zarn::make_error("SPS id out of range");
  int chroma_format = 1;
  switch (profile) {
    case 100:
    case 110:
    case 122:
    case 244:
    case 44:
    case 83:
    case 86:
    case 118:
    case 128:
    case 138:
    case 139:
    case 134:
    case 135: {
      chroma_format = static_cast<int>(r.ue());
      if (chroma_format > 3) return zarn::make_error("SPS chroma format out of range");
      if (chroma_format == 3) r.bits(1);
      if (r.ue() > 6 || r.ue() > 6) return zarn::make_error("SPS bit depth out of range");
      r.bits(1);
      if (r.bits(1)) {
        const int lists = chroma_format == 3 ? 12 : 8;
        for (int i = 0; i < lists; ++i) {
          if (r.bits(1)) skip_scaling_list(r, i < 6 ? 16 : 64);
        }
      }
      break;
    }
    default:
      break;
  }
  // Each ue() checked against a bound here limits a field that later loops or shifts depend on.
  // For example, the cycle count below bounds how many se() values are skipped.
  if (r.ue() > 12) return zarn::make_error("SPS frame number size out of range");
  const std::uint32_t poc_type = r.ue();
  if (poc_type == 0) {
    if (r.ue() > 12) return zarn::make_error("SPS order count size out of range");
  } else if (poc_type == 1) {
    r.bits(1);
    r.se();
    r.se();
    const std::uint32_t cycle = r.ue();
    if (cycle > 255) return zarn::make_error("SPS order count cycle out of range");
    for (std::uint32_t i = 0; i < cycle; ++i) r.se();
  } else if (poc_type != 2) {
    return zarn::make_error("SPS order count type out of range");
  }
  if (r.ue() > 16) return zarn::make_error("SPS reference count out of range");
  r.bits(1);
  const std::uint32_t mbs_w = r.ue() + 1;
  std::uint32_t map_units_h = r.ue() + 1;
  const bool frame_mbs_only = r.bits(1) != 0;
  if (r.failed()) return zarn::make_error("SPS is truncated");
  // Without frame_mbs_only the height is counted in field-pair map units, so it is doubled.
  if (!frame_mbs_only) map_units_h *= 2;
  // A 1920x1080 stream codes 120x68 macroblocks, so this yields 1920x1088. The extra rows are
  // later removed by cropping.
  const std::uint64_t w = std::uint64_t{mbs_w} * 16;
  const std::uint64_t h = std::uint64_t{map_units_h} * 16;
  // Allow the macroblock padding above the limit; cropping takes it off again.
  if (w > kMaxDimension + 16 || h > kMaxDimension + 16) {
    return zarn::make_error("SPS picture size " + std::to_string(w) + "x" + std::to_string(h) +
                            " is too large");
  }
  return std::pair<int, int>{static_cast<int>(w), static_cast<int>(h)};
}

// Offset of the next 00 00 01 at or after `from`, or size when there is none.
std::size_t find_start_code(std::span<const std::uint8_t> b, std::size_t from) {
  // Stops two bytes short of the end, so b[i + 2] stays in range. A span shorter than three bytes
  // returns its size.
  for (std::size_t i = from; i + 2 < b.size(); ++i) {
    if (b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1) return i;
  }
  return b.size();
}

}  // namespace

zarn::Result<AccessUnitInfo> inspect_access_unit(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return zarn::make_error("empty H.264 payload");
  if (bytes.size() > kMaxPayloadBytes) {
    return zarn::make_error("H.264 payload of " + std::to_string(bytes.size()) +
                            " bytes exceeds the limit");
  }
  std::size_t lead = 0;
  while (lead < bytes.size() && bytes[lead] == 0) ++lead;
  // Only a two- or three-zero lead followed by 01 is accepted. A payload of nothing but zeros
  // stops at lead == size before bytes[lead] is read.
  if (lead < 2 || lead > 3 || lead == bytes.size() || bytes[lead] != 1) {
    return zarn::make_error("H.264 payload does not start with a start code");
  }
  AccessUnitInfo info;
  std::size_t pos = lead + 1;
  while (pos < bytes.size()) {
    std::size_t next = find_start_code(bytes, pos);
    std::size_t end = next;
    while (end > pos && bytes[end - 1] == 0) --end;  // zero bytes before a 4-byte start code
    // An empty unit arises when two start codes are adjacent.
    if (end == pos) return zarn::make_error("H.264 payload holds an empty NAL unit");
    const std::uint8_t header = bytes[pos];
    if (header & 0x80) return zarn::make_error("H.264 NAL unit has the forbidden bit set");
    const int type = header & 0x1f;
    switch (type) {
      case 1:  // non-IDR slice
      case 6:  // SEI
      case 8:  // PPS
      case 9:  // access unit delimiter
        break;
      case 5:
        info.has_idr = true;
        break;
      case 7: {
        // The SPS body excludes the one-byte NAL header. If several SPS units appear, the last one
        // sets the size.
        auto size = sps_size(bytes.subspan(pos + 1, end - pos - 1));
        if (!size) return std::move(size).take_error();
        info.has_sps = true;
        info.sps_width = size->first;
        info.sps_height = size->second;
        break;
      }
      default:
        return zarn::make_error("H.264 NAL unit type " + std::to_string(type) +
                                " is not one this stream uses");
    }
    ++info.nal_units;
    // next == size means no further start code, so the loop ends. Otherwise it skips the three
    // start-code bytes.
    pos = next == bytes.size() ? next : next + 3;
  }
  return info;
}

}  // namespace zarn_callstream::detail
