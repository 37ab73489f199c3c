// CallSession: the local side of a voice call. It owns the local call state, the media state
// (sequence counter, last-sequence table, call status, audio capture and playback, the sharing
// flag) and the continuation slots; it turns the user's intents into chat actions through its
// host, connects to the other members' tickets and pumps media once per frame.
// Invariants: the sequence counter and the last-sequence table are reset, and every pipeline is
// dropped, whenever a pump finds the user outside a call.
// UI thread only; the platform's continuity events only fill slots that the next frame applies.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "actions/chat_action.h"
#include "calls/call_media.h"
#include "calls/call_state.h"
#include "calls/call_stats.h"
#include "calls/continuation.h"
#include "calls/continuity.h"
#include "document/read_model.h"
#include "media/media_transport.h"

namespace chat::calls {

// What the session needs of the application each time it acts.
class CallHost {
 public:
  virtual ~CallHost() = default;
  virtual const std::string& local_user() const = 0;
  // The platform's write permission on the workspace.
  virtual bool can_write() const = 0;
  virtual const document::ReadModel& model() const = 0;
  // The members of a voice channel's call in read-model order (talking first, then by id), for
  // any workspace: the read model lists only the selected workspace's calls.
  virtual std::vector<document::CallMember> call_members(std::string_view channel) const = 0;
  // Applies the action and refreshes the read model before returning.
  virtual void dispatch(const actions::ChatAction& action) = 0;
};

class CallSession final : private MediaSender {
 public:
  CallSession(CallHost& host, media::MediaTransport& transport, AudioMedia& audio,
              VideoMedia& video);
  CallSession(const CallSession&) = delete;
  CallSession& operator=(const CallSession&) = delete;
  ~CallSession() override;

  const LocalCallState& state() const { return state_; }
  const std::optional<std::string>& status() const { return status_; }
  std::uint64_t sequence_counter() const { return counter_; }
  // Camera, screen and the remote participants' latest pictures, for the call views.
  const VideoMedia& video() const { return video_; }

  // ---- Intents. Joining, the toggles and the share request need the write permission.
  void join_call(const std::string& channel);
  void leave_call();
  void toggle_mute();
  void toggle_deafen();
  void toggle_audio_only();
  // The share control: stops sharing at once, or asks the desktop for a screen.
  void share_screen();
  void toggle_expanded();
  void set_expanded(bool expanded);
  void toggle_participants();
  void publish_call_state();
  void publish_screen_share();
  // Screenshot staging: sets the local state as given, dispatching nothing.
  void stage(const LocalCallState& state) { state_ = state; }
  // A clean shutdown in a call leaves it (no cue) so the saved document does not keep us in.
  void leave_on_exit();

  void connect_call_peers();
  std::vector<RosterEntry> call_roster() const;
  std::optional<std::string> presenter() const;

  // Hands one frame to the transport; false (with the call status set) at the media limit or
  // the sequence limit.
  bool send_media(std::string_view source, media::MediaKind kind, media::MediaDuration timestamp,
                  std::vector<std::uint8_t> payload) override;

  // ---- The frame. begin_frame runs first in sync; pump after the read model is rebuilt.
  void begin_frame();
  void pump();
  // One-shot: the call surface changed (expanded, collapsed, left, sharing changed).
  bool take_surface_changed() { return std::exchange(surface_changed_, false); }

  // ---- Continuity with the platform.
  std::optional<std::string> export_continuation();
  bool import_continuation(std::string_view json);
  void on_continuity_event(const ContinuityEvent& event);
  std::vector<ContinuityMessage> take_continuity_messages() { return std::exchange(outgoing_, {}); }
  const std::optional<ChatCallContinuation>& current_continuation() const { return current_; }
  const std::optional<ChatCallContinuation>& pending_continuation() const { return pending_; }

  CallStats stats() const;
  // Tests and benchmarks: reach the sequence limit without sending 2^64 frames.
  void set_sequence_counter(std::uint64_t value) { counter_ = value; }

 private:
  struct PeerCounters {
    KindCounts sent;
    KindCounts received;
    std::uint64_t discarded_by[kDiscardReasons] = {};
    std::uint64_t audio_packets_played = 0;
    bool last_connect_ok = false;
    std::string ticket;
    std::optional<std::string> last_error;
  };
  enum class ScreenRequestFor { Share, Continuation };

  // MediaSender
  media::MediaDuration next_timestamp(media::MediaKind kind) const override;
  const std::string& source() const override { return host_.local_user(); }

  void enter_call_locally(const std::string& channel);
  void leave_call_locally();
  void stop_sharing_and_mark();
  void drop_media();
  media::LocalAudio local_audio() const;
  void pump_microphone();
  void receive(const media::MediaFrame& frame);
  void receive_audio(const media::MediaFrame& frame, PeerCounters& peer);
  void discard(PeerCounters* peer, DiscardReason reason);
  bool request_screen(ScreenRequestFor purpose);
  void poll_screen_request();
  void take_over();
  void move_away();
  void abandon_continuation(const ChatCallContinuation& c, std::string reason);
  std::optional<ChatCallContinuation> continuation_for_current_call() const;
  bool is_member(const std::vector<document::CallMember>& members, std::string_view user) const;

  CallHost& host_;
  media::MediaTransport& transport_;
  AudioMedia& audio_;
  VideoMedia& video_;

  LocalCallState state_;
  std::optional<std::string> status_;
  std::uint64_t counter_ = 0;
  // Per source, the last accepted sequence of each kind.
  std::map<std::string, std::array<std::optional<std::uint64_t>, 3>, std::less<>> last_sequence_;
  // The media limit stopped the microphone inside the capture step; drop it once that returns.
  bool microphone_over_limit_ = false;
  bool capturing_ = false;  // inside the capture step
  bool sharing_changed_ = false;
  bool surface_changed_ = false;
  std::optional<ScreenRequestFor> screen_request_;

  // Continuity slots.
  std::optional<ChatCallContinuation> current_;
  std::optional<ChatCallContinuation> pending_;
  std::optional<ChatCallContinuation> restoring_;  // waits for its screen-capture answer
  std::optional<std::string> exchange_;
  bool offered_ = false;
  bool take_over_ = false;
  bool moving_away_ = false;
  std::vector<ContinuityMessage> outgoing_;

  // Diagnostics, reset with the media.
  std::map<std::string, PeerCounters, std::less<>> peers_;
  KindCounts sent_;
  KindCounts refused_;
  std::uint64_t discarded_by_[kDiscardReasons] = {};
  std::optional<std::string> last_error_;
};

}  // namespace chat::calls
