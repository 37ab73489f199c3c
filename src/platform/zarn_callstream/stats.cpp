/*
 * Maps each DropReason to its diagnostic name; a value outside the enumerators, such as one cast
 * from an integer, falls through the switch to "unknown".
 */
#include "platform/zarn_callstream/stats.h"

namespace zarn_callstream {

const char* drop_reason_name(DropReason reason) {
  switch (reason) {
    case DropReason::Malformed:
      return "malformed";
    case DropReason::Oversized:
      return "oversized";
    case DropReason::AwaitingKeyframe:
      return "awaiting keyframe";
    case DropReason::OutOfOrder:
      return "out of order";
    case DropReason::DecodeError:
      return "decode error";
    case DropReason::BadDimensions:
      return "bad dimensions";
  }
  return "unknown";
}

}  // namespace zarn_callstream
