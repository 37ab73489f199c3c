#include "document/day_label.h"

#include <algorithm>

namespace chat::document {
namespace {

constexpr std::int64_t kSecondsPerDay = 86400;

std::int64_t floor_day(std::int64_t t) {
  t = std::clamp(t, kEarliestLabelledTime, kLatestLabelledTime);
  std::int64_t q = t / kSecondsPerDay;
  if (t % kSecondsPerDay < 0) --q;
  return q;
}

}  // namespace

std::int64_t days_between(std::int64_t reference, std::int64_t ts) {
  // Both days lie within the clamped span (about ±3.7 million), far from overflow.
  return floor_day(reference) - floor_day(ts);
}

std::string day_label(std::int64_t reference, std::int64_t ts) {
  const std::int64_t days = days_between(reference, ts);
  if (days <= 0) return "Today";
  if (days == 1) return "Yesterday";
  return std::to_string(days) + " days ago";
}

std::uint64_t time_distance(std::int64_t a, std::int64_t b) {
  // Two's-complement subtraction in unsigned arithmetic is exact for any pair.
  const auto ua = static_cast<std::uint64_t>(a);
  const auto ub = static_cast<std::uint64_t>(b);
  return a >= b ? ua - ub : ub - ua;
}

}  // namespace chat::document
