// The relative day of a message time against a reference instant, counted in whole UTC
// calendar days ("Today", "Yesterday", "N days ago"). Times from peers can be anything a 64-bit
// integer holds; they are clamped to the years 1 to 9999 first, so the arithmetic never
// overflows and a wild time reads as the earliest or latest day a calendar shows. Pure; any
// thread.
#pragma once

#include <cstdint>
#include <string>

namespace chat::document {

// The instants a calendar label covers: 0001-01-01T00:00:00Z to 9999-12-31T23:59:59Z.
inline constexpr std::int64_t kEarliestLabelledTime = -62135596800;
inline constexpr std::int64_t kLatestLabelledTime = 253402300799;

// floor(day) difference, so times before the epoch land on the right day too. A timestamp on a
// later day than the reference still reads "Today".
std::int64_t days_between(std::int64_t reference, std::int64_t ts);
std::string day_label(std::int64_t reference, std::int64_t ts);

// |a - b| without overflow, saturated at the largest 64-bit value.
std::uint64_t time_distance(std::int64_t a, std::int64_t b);

}  // namespace chat::document
