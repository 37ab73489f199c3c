/*
 * Stands in for call audio in the call harness. Capture counts 20 ms steps of wall-clock time from
 * its start and sends one packet per step not yet sent, keeping at most 8 waiting. Reception
 * counts packets per source, so playbacks() is the number of sources heard and decoded() is the
 * total.
 */
#include "calls/harness/synthetic_audio.h"

#include <vector>

namespace chat::calls::harness {

namespace {
using Clock = std::chrono::steady_clock;
constexpr std::uint64_t kMaxWaiting = 8;  // what the capture's app sink keeps
}  // namespace

void SyntheticAudio::capture(const media::LocalAudio& local, const SendPacket& send) {
  // Ending the capture clears the start time, so the next capture restarts from zero.
  if (local.muted || local.deafened || !local.can_write) return drop_capture();
  if (!capture_start_) {
    capture_start_ = Clock::now();
    produced_ = 0;
    ++counters_.captures_started;
  }
  const auto elapsed =
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - *capture_start_);
  // For example, 170 ms after the start, due is 8.
  const std::uint64_t due = static_cast<std::uint64_t>(elapsed.count()) / 20;
  // Like a sink that drops the oldest when full: a stalled caller loses audio.
  if (due - produced_ > kMaxWaiting) produced_ = due - kMaxWaiting;
  for (; produced_ < due; ++produced_) {
    // Every byte holds the low 8 bits of the packet's index, so packets differ; the first byte is
    // then overwritten.
    std::vector<std::uint8_t> packet(packet_bytes_, static_cast<std::uint8_t>(produced_));
    packet[0] = 0xf8;  // CELT fullband, 20 ms, one frame
    ++counters_.packets_captured;
    if (!send(std::move(packet))) {
      // A refused packet skips the rest of this frame's backlog instead of retrying it.
      produced_ = due;
      return;
    }
  }
}

std::optional<media::AudioDiscard> SyntheticAudio::receive(std::string_view source,
                                                           std::span<const std::uint8_t> payload,
                                                           const media::LocalAudio& local) {
  if (local.deafened) return media::AudioDiscard::Deafened;
  if (payload.empty()) return media::AudioDiscard::Empty;
  auto it = decoded_.find(source);
  // A source gets an entry only at its first non-empty packet received while not deafened.
  if (it == decoded_.end()) it = decoded_.emplace(std::string(source), 0).first;
  ++it->second;
  ++counters_.packets_played;
  return std::nullopt;
}

void SyntheticAudio::stop() {
  drop_capture();
  decoded_.clear();
}

std::uint64_t SyntheticAudio::decoded_from(std::string_view source) const {
  auto it = decoded_.find(source);
  return it == decoded_.end() ? 0 : it->second;
}

std::uint64_t SyntheticAudio::decoded() const {
  std::uint64_t n = 0;
  for (const auto& [source, count] : decoded_) n += count;
  return n;
}

}  // namespace chat::calls::harness
