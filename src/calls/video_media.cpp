/*
 * Captures the local camera and screen, encodes them on two coding lanes and sends the payloads,
 * and decodes each remote participant's camera and screen payloads on a third lane. On each pump
 * the UI thread keeps only the newest captured picture in a coder's waiting slot and posts a job
 * only when that coder is not busy. A later pump swaps out the coder's finished results under its
 * mutex and sends them in order. Decoding jobs leave at most one ready picture per participant and
 * kind; collect_pictures, run first in pump_camera, turns these into the pictures picture()
 * returns.
 */
#include "calls/video_media.h"

#include <atomic>
#include <deque>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/zarn_callstream/h264_decoder.h"
#include "platform/zarn_callstream/h264_encoder.h"
#include "platform/zarn_callstream/video_stream_receiver.h"
#include "platform/zarn_callstream/video_stream_sender.h"

namespace chat::calls {

namespace {

using Clock = std::chrono::steady_clock;
using media::MediaKind;

// Payloads of one participant and kind waiting for the decoding lane; beyond this the lane has
// fallen half a second behind, and newer payloads are dropped until it catches up (the decoder
// then waits for a keyframe instead of showing a broken picture).
constexpr int kMaxQueuedPayloads = 15;
constexpr const char* kClosedWithoutAnswer = "the screen-capture request closed without an answer";

// Any kind other than ScreenShare maps to 0, so callers turn Microphone away before indexing.
std::size_t video_index(MediaKind kind) {
  return kind == MediaKind::ScreenShare ? 1 : 0;
}

}  // namespace

// Shared between the UI thread and camera jobs; each job holds its own shared_ptr, so resetting
// camera_ never frees a coder a job is still writing into.
struct CallVideo::CameraCoder {
  explicit CameraCoder(zarn_callstream::H264Encoder e) : encoder(std::move(e)) {}

  struct Result {
    zarn::Result<std::vector<std::uint8_t>> bytes = std::vector<std::uint8_t>{};
    bool keyframe = false;
    Clock::time_point captured_at;
  };

  zarn_callstream::H264Encoder encoder;  // lane only
  // Set by request_keyframes and consumed with exchange by the next job, so several requests
  // before one job give a single keyframe request.
  std::atomic<bool> keyframe_wanted{false};
  // Set on the UI thread before posting and cleared by the job after its result is queued, so at
  // most one encode per coder is ever in flight.
  std::atomic<bool> busy{false};
  std::mutex mu;
  std::deque<Result> done;  // under mu
  // UI thread only: the newest picture while the lane is busy, and when it was taken.
  std::optional<media::CapturedFrame> waiting;
  Clock::time_point waiting_at;
};

struct CallVideo::ScreenCoder {
  explicit ScreenCoder(zarn_callstream::VideoStreamSender s) : sender(std::move(s)) {}

  struct Result {
    zarn_callstream::OfferResult offer = zarn_callstream::NothingToSend{};
    Clock::time_point captured_at;
  };

  zarn_callstream::VideoStreamSender sender;  // lane only
  std::atomic<bool> keyframe_wanted{false};
  std::atomic<bool> busy{false};
  std::mutex mu;
  std::deque<Result> done;
  std::optional<media::CapturedFrame> waiting;
  Clock::time_point waiting_at;
};

// Created on a source's first video payload and removed only by drop_all; decode jobs hold it by
// shared_ptr.
struct CallVideo::Participant {
  std::string source;
  std::atomic<bool> cancelled{false};
  // Lane only.
  zarn_callstream::H264Decoder camera_decoder;
  zarn_callstream::VideoStreamReceiver screen_receiver;
  std::uint64_t screen_drops_seen = 0;
  // Pre-incremented per kind, so the first picture of a kind has serial 1 and each later one is
  // one higher.
  std::uint64_t serial[2] = {0, 0};
  // Shared.
  std::atomic<bool> reset_camera{false};
  // Payloads posted to the decode lane whose job has not started yet; receive() refuses new ones
  // at kMaxQueuedPayloads.
  std::atomic<int> queued[2] = {0, 0};
  std::atomic<std::uint64_t> decoded[2] = {0, 0};
  std::atomic<std::uint64_t> refused{0};
  struct Ready {
    std::shared_ptr<const VideoPicture> picture;
    media::MediaDuration timestamp;
    Clock::time_point decoded_at;
  };
  std::mutex mu;
  // A newly decoded picture replaces one the UI thread has not collected yet.
  std::optional<Ready> ready[2];  // under mu: completed, not yet collected
  // UI thread only.
  std::shared_ptr<const VideoPicture> latest[2];
};

CallVideo::CallVideo(media::MediaTransport& transport, std::unique_ptr<ScreenPortal> portal,
                     Options options)
    : transport_(transport),
      portal_(std::move(portal)),
      options_(std::move(options)),
      camera_lane_(std::make_unique<VideoLane>(options_.synchronous)),
      screen_lane_(std::make_unique<VideoLane>(options_.synchronous)),
      decode_lane_(std::make_unique<VideoLane>(options_.synchronous)) {}

// Each lane's destructor finishes the job in hand and discards the rest, so once these three
// resets return no job is running when the coders and participants are destroyed.
CallVideo::~CallVideo() {
  // The lanes go before the coders and pictures their jobs share.
  camera_lane_.reset();
  screen_lane_.reset();
  decode_lane_.reset();
}

void CallVideo::ring() const {
  if (options_.wake) (*options_.wake)();
}

void CallVideo::wait_lanes_idle() const {
  camera_lane_->wait_idle();
  screen_lane_->wait_idle();
  decode_lane_->wait_idle();
}

// ---- Screen-capture requests.

bool CallVideo::request_screen_capture() {
  // Only one request is outstanding at a time; when portal_->request() fails, no request is left
  // pending.
  if (!portal_ || request_pending_) return false;
  if (!portal_->request()) return false;
  request_pending_ = true;
  return true;
}

std::optional<ScreenCaptureAnswer> CallVideo::poll_screen_capture() {
  if (!request_pending_) return std::nullopt;
  auto answer = portal_->poll();
  if (!answer) return std::nullopt;
  // Cleared for any answer, so a new request may follow.
  request_pending_ = false;
  ScreenCaptureAnswer out;
  if (auto* grant = std::get_if<ScreenGrant>(&*answer)) {
    out.node = grant->node;
    // Held until start_screen_share uses it for the same node, or until the next pump_screen drops
    // it.
    grant_ = std::move(*grant);
  } else if (auto* refused = std::get_if<ScreenRefused>(&*answer)) {
    out.error = refused->error;
  } else {
    out.error = kClosedWithoutAnswer;
  }
  return out;
}

// ---- Screen share.

void CallVideo::start_screen_share(std::uint32_t node) {
  // Restarting first stops the current share, which unpublishes it.
  if (screen_capture_ || screen_) stop_screen_share();
  ScreenGrant grant;
  // The stored grant is used only when its node matches; otherwise the pipeline gets a bare grant
  // holding just the node, without the portal's remote.
  if (grant_ && grant_->node == node) {
    grant = std::move(*grant_);
  } else {
    grant.node = node;
  }
  // Cleared in both cases, so a grant for a different node is dropped here.
  grant_.reset();
  const std::string description = options_.screen_description(node, grant.pipewire_fd.get());
  screen_capture_ = media::start_video_capture(description, media::kScreenWidth,
                                               media::kScreenHeight, options_.wake);
  // Nothing is published and no coder exists; the next pump_screen reports this failure once.
  if (!screen_capture_) {
    start_failure_ = "the screen capture could not start";
    return;
  }
  // Kept only after the capture has started; holding it keeps the desktop session open for as long
  // as sharing lasts.
  screen_grant_ = std::move(grant);
  auto sender = zarn_callstream::VideoStreamSender::create(media::kScreenWidth,
                                                           media::kScreenHeight, media::kVideoFps);
  if (sender) {
    screen_ = std::make_shared<ScreenCoder>(std::move(sender).value());
  } else {
    // The capture keeps running and the stream is still published; pump_screen returns this
    // failure before doing anything else.
    start_failure_ = "the screen encoder could not start: " + sender.error();
  }
  transport_.publish(MediaKind::ScreenShare);
}

void CallVideo::stop_screen_share() {
  // Unpublishes only when something had started, so a repeated stop sends nothing.
  const bool was_running = screen_capture_ || screen_ || screen_grant_;
  screen_capture_.reset();
  screen_.reset();
  screen_grant_.reset();  // ends the desktop's capture session
  start_failure_.reset();
  if (was_running) transport_.unpublish(MediaKind::ScreenShare);
}

std::optional<std::string> CallVideo::pump_screen(MediaSender& sender) {
  // A grant must therefore be used by start_screen_share before the next pump_screen runs.
  grant_.reset();  // an answer nobody started sharing with
  // std::exchange ensures each start failure is reported only once.
  if (auto failure = std::exchange(start_failure_, std::nullopt)) return failure;
  if (!screen_capture_ || !screen_) return std::nullopt;
  // session_closed may be empty, so it is tested before it is called.
  if (screen_grant_ && screen_grant_->session_closed && screen_grant_->session_closed()) {
    return "the desktop ended the screen capture";
  }
  if (auto error = screen_capture_->status().error) return "the screen capture failed: " + *error;
  // A picture pulled while the lane is busy replaces the one already waiting, which is never
  // encoded.
  if (auto frame = media::pull_latest_frame(*screen_capture_)) {
    ++stats_.screen_captured;
    screen_->waiting = std::move(frame);
    screen_->waiting_at = Clock::now();
  }
  if (screen_->waiting && !screen_->busy.load()) {
    screen_->busy.store(true);
    // The job captures this coder rather than screen_, so stopping the share mid-encode leaves the
    // job writing into a coder nobody reads.
    auto coder = screen_;
    auto lane_frame = std::make_shared<media::CapturedFrame>(std::move(*screen_->waiting));
    const Clock::time_point at = screen_->waiting_at;
    screen_->waiting.reset();
    screen_lane_->post([this, coder, lane_frame, at] {
      if (coder->keyframe_wanted.exchange(false)) coder->sender.request_keyframe();
      ScreenCoder::Result result{coder->sender.offer_frame(lane_frame->rgba(), at), at};
      {
        std::lock_guard lock(coder->mu);
        coder->done.push_back(std::move(result));
      }
      coder->busy.store(false);
      // Rung after busy is cleared, so the pump it wakes can post the picture that is waiting.
      ring();
    });
  }
  return collect_screen(sender);
}

std::optional<std::string> CallVideo::collect_screen(MediaSender& sender) {
  auto coder = screen_;
  std::deque<ScreenCoder::Result> done;
  {
    std::lock_guard lock(coder->mu);
    // Swapping takes every finished result at once and holds the lock only for the swap.
    done.swap(coder->done);
  }
  for (auto& result : done) {
    if (auto* error = std::get_if<zarn_callstream::FrameError>(&result.offer)) {
      ++stats_.encode_errors;
      // The first encode error ends collection; the results after it in this batch are discarded
      // along with the local deque.
      return error->text();
    }
    auto* payload = std::get_if<zarn_callstream::EncodedPayload>(&result.offer);
    // Any answer other than a payload or an error counts as skipped.
    if (payload == nullptr) {
      ++stats_.screen_skipped;
      continue;
    }
    ++stats_.screen_encoded;
    if (payload->keyframe) ++stats_.keyframes_encoded;
    const media::MediaDuration ts = sender.next_timestamp(MediaKind::ScreenShare);
    if (!sender.send_media(sender.source(), MediaKind::ScreenShare, ts,
                           std::move(payload->bytes))) {
      // Whatever remains in this batch is discarded unsent.
      break;  // the session stopped the screen
    }
    ++stats_.screen_sent;
    if (sent_trace_) sent_trace_({MediaKind::ScreenShare, ts, result.captured_at});
  }
  return std::nullopt;
}

// ---- Camera.

void CallVideo::drop_camera() {
  camera_capture_.reset();
  camera_.reset();  // a job still running finishes into a coder nobody reads
}

void CallVideo::pump_camera(bool wanted, MediaSender& sender) {
  // The pump's first video step: what the decoding lane completed since the last one.
  collect_pictures();
  if (!wanted) {
    drop_camera();
    return;
  }
  // Capture and encoder are built together; if either fails both are dropped and rebuilt on the
  // next pump while the camera is wanted.
  if (!camera_capture_) {
    camera_capture_ = media::start_video_capture(options_.camera_description, media::kCameraWidth,
                                                 media::kCameraHeight, options_.wake);
    auto encoder = zarn_callstream::H264Encoder::create(media::kCameraWidth, media::kCameraHeight,
                                                        media::kVideoFps);
    camera_ = encoder ? std::make_shared<CameraCoder>(std::move(encoder).value()) : nullptr;
    if (!camera_capture_ || !camera_) {
      drop_camera();  // tried again next frame
      return;
    }
  }
  if (camera_capture_->status().error) {
    drop_camera();  // rebuilt next frame, with a fresh encoder
    return;
  }
  if (auto frame = media::pull_latest_frame(*camera_capture_)) {
    ++stats_.camera_captured;
    camera_->waiting = std::move(frame);
    camera_->waiting_at = Clock::now();
  }
  if (camera_->waiting && !camera_->busy.load()) {
    camera_->busy.store(true);
    auto coder = camera_;
    auto lane_frame = std::make_shared<media::CapturedFrame>(std::move(*camera_->waiting));
    const Clock::time_point at = camera_->waiting_at;
    camera_->waiting.reset();
    camera_lane_->post([this, coder, lane_frame, at] {
      if (coder->keyframe_wanted.exchange(false)) coder->encoder.request_keyframe();
      // A keyframe is recognised by the counter moving: 3 before and 4 after marks this payload as
      // a keyframe.
      const std::uint64_t keyframes = coder->encoder.stats().keyframes_produced;
      CameraCoder::Result result;
      result.bytes = coder->encoder.encode(lane_frame->rgba());
      result.keyframe = coder->encoder.stats().keyframes_produced != keyframes;
      result.captured_at = at;
      {
        std::lock_guard lock(coder->mu);
        coder->done.push_back(std::move(result));
      }
      coder->busy.store(false);
      ring();
    });
  }
  collect_camera(sender);
}

void CallVideo::collect_camera(MediaSender& sender) {
  auto coder = camera_;
  if (!coder) return;
  std::deque<CameraCoder::Result> done;
  {
    std::lock_guard lock(coder->mu);
    done.swap(coder->done);
  }
  for (auto& result : done) {
    if (!result.bytes) {
      // Unlike the screen, an encode error is counted and collection carries on with the next
      // result.
      ++stats_.encode_errors;
      continue;
    }
    std::vector<std::uint8_t>& bytes = *result.bytes;
    // An empty payload is neither counted nor sent.
    if (bytes.empty()) continue;
    ++stats_.camera_encoded;
    if (result.keyframe) ++stats_.keyframes_encoded;
    // The self-view sees the bytes before they are moved into send_media.
    if (options_.self_view) options_.self_view(bytes);
    const media::MediaDuration ts = sender.next_timestamp(MediaKind::Camera);
    if (!sender.send_media(sender.source(), MediaKind::Camera, ts, std::move(bytes))) {
      break;  // the camera was stopped
    }
    ++stats_.camera_sent;
    if (sent_trace_) sent_trace_({MediaKind::Camera, ts, result.captured_at});
  }
}

void CallVideo::request_keyframes() {
  ++stats_.keyframes_requested;
  // A coder created after this call starts without the request.
  if (camera_) camera_->keyframe_wanted.store(true);
  if (screen_) screen_->keyframe_wanted.store(true);
}

// ---- Reception.

void CallVideo::receive(const media::MediaFrame& frame) {
  if (frame.kind == MediaKind::Microphone) return;
  auto it = participants_.find(frame.source);
  // The first video payload from a source creates its participant.
  if (it == participants_.end()) {
    auto p = std::make_shared<Participant>();
    p->source = frame.source;
    it = participants_.emplace(frame.source, std::move(p)).first;
  }
  std::shared_ptr<Participant> p = it->second;
  const std::size_t k = video_index(frame.kind);
  // Refuses once 15 payloads of this kind are waiting, so at most 15 wait at a time; the 16th is
  // dropped.
  if (p->queued[k].load() >= kMaxQueuedPayloads) {
    // The lane is behind: drop, and make the camera decoder wait for a keyframe (the screen
    // receiver sees the gap in the sender's frame numbers by itself).
    p->refused.fetch_add(1);
    if (frame.kind == MediaKind::Camera) p->reset_camera.store(true);
    return;
  }
  p->queued[k].fetch_add(1);
  decode_lane_->post(
      [this, p, k, kind = frame.kind, ts = frame.timestamp, payload = frame.payload] {
        // Decremented before the cancel check, so every job lowers the count whether or not it
        // decodes.
        p->queued[k].fetch_sub(1);
        if (p->cancelled.load()) return;
        std::optional<zarn_callstream::DecodedFrame> picture;
        if (kind == MediaKind::Camera) {
          if (p->reset_camera.exchange(false)) p->camera_decoder.reset();
          auto decoded = p->camera_decoder.decode(payload);
          // An error counts as refused; a successful call that yields no frame leaves no picture.
          if (!decoded) {
            p->refused.fetch_add(1);
          } else if (*decoded) {
            picture = std::move(**decoded);
          }
        } else {
          auto frames = p->screen_receiver.push(payload);
          const std::uint64_t drops = p->screen_receiver.stats().dropped_total();
          // The receiver's drop count is a running total, so only the increase is added: a total
          // of 7 after 5 were seen adds 2.
          p->refused.fetch_add(drops - p->screen_drops_seen);
          p->screen_drops_seen = drops;
          if (!frames.empty()) picture = std::move(frames.back());  // only the newest is kept
        }
        if (!picture) return;
        auto shown = std::make_shared<VideoPicture>();
        shown->rgba = std::move(picture->rgba);
        shown->width = picture->width;
        shown->height = picture->height;
        shown->serial = ++p->serial[k];
        {
          std::lock_guard lock(p->mu);
          p->ready[k] = Participant::Ready{std::move(shown), ts, Clock::now()};
        }
        p->decoded[k].fetch_add(1);
        // Wakes the UI thread so the next pump collects the picture.
        ring();
      });
}

void CallVideo::collect_pictures() {
  for (auto& [source, p] : participants_) {
    for (std::size_t k = 0; k < 2; ++k) {
      std::optional<Participant::Ready> ready;
      {
        std::lock_guard lock(p->mu);
        ready = std::exchange(p->ready[k], std::nullopt);
      }
      if (!ready) continue;
      // latest changes only when a new picture has arrived; otherwise the previous one stays.
      p->latest[k] = std::move(ready->picture);
      if (picture_trace_) {
        picture_trace_({source, k == 0 ? MediaKind::Camera : MediaKind::ScreenShare,
                        ready->timestamp, ready->decoded_at});
      }
    }
  }
}

std::shared_ptr<const VideoPicture> CallVideo::picture(const std::string& source,
                                                       MediaKind kind) const {
  if (kind == MediaKind::Microphone) return nullptr;
  auto it = participants_.find(source);
  if (it == participants_.end()) return nullptr;
  return it->second->latest[video_index(kind)];
}

std::uint64_t CallVideo::pictures_decoded(const std::string& source, MediaKind kind) const {
  if (kind == MediaKind::Microphone) return 0;
  auto it = participants_.find(source);
  // Counts every picture the lane completed, including those replaced before they were collected.
  return it == participants_.end() ? 0 : it->second->decoded[video_index(kind)].load();
}

void CallVideo::drop_all() {
  drop_camera();
  stop_screen_share();
  grant_.reset();
  // Jobs still queued hold their participant and see this flag, so they return without decoding.
  for (auto& [source, p] : participants_) p->cancelled.store(true);
  participants_.clear();
  // Counters kept in participants are discarded along with the map.
  stats_ = {};
}

VideoStats CallVideo::stats() const {
  VideoStats s = stats_;
  // On only while both the capture and the coder exist.
  s.camera_on = camera_capture_.has_value() && camera_ != nullptr;
  s.screen_on = screen_capture_.has_value() && screen_ != nullptr;
  for (const auto& [source, p] : participants_) {
    s.pictures_decoded += p->decoded[0].load() + p->decoded[1].load();
    s.payloads_refused += p->refused.load();
  }
  return s;
}

}  // namespace chat::calls
