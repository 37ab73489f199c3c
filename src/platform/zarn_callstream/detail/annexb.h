// A first look at an H.264 access unit before the codec sees it: Annex B framing, NAL headers
// and the picture size each sequence parameter set announces. Nothing here trusts its input;
// a malformed unit gives an error text. Any thread; no shared state.
#pragma once

#include <cstdint>
#include <span>

#include "platform/base/result.h"

namespace zarn_callstream::detail {

struct AccessUnitInfo {
  int nal_units = 0;
  bool has_idr = false;  // an IDR slice: decoding can start here
  bool has_sps = false;
  int sps_width = 0;  // from the last SPS, in pixels before cropping (0 without an SPS)
  int sps_height = 0;
};

zarn::Result<AccessUnitInfo> inspect_access_unit(std::span<const std::uint8_t> bytes);

}  // namespace zarn_callstream::detail
