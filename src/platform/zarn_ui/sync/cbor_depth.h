// Checks a CBOR item's structure without recursion before a recursive decoder sees it: every
// length must fit the input and nesting must stay shallow, so hostile bytes can neither exhaust
// the stack nor make the decoder reserve memory the input cannot back. Pure; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace zarn_ui::sync {

bool cbor_well_formed(std::span<const std::uint8_t> bytes, std::size_t max_depth);

}  // namespace zarn_ui::sync
