// Screen stream: sender and receiver together, with loss, late joiners, restarts, pacing, the
// payload limit and hostile payloads.
#include <gtest/gtest.h>

#include <random>

#include "platform/zarn_callstream/detail/stream_header.h"
#include "platform/zarn_callstream/pictures.h"
#include "platform/zarn_callstream/video_stream_receiver.h"
#include "platform/zarn_callstream/video_stream_sender.h"

namespace zarn_callstream {
namespace {

using Clock = VideoStreamSender::Clock;
using testing::psnr;
using testing::screen_picture;

// Frame n sits 33334 microseconds times n after a base one hour past the clock's zero, so frame 30
// falls 1000020 microseconds after frame 0, just over one second.
Clock::time_point at(int frame) {
  return Clock::time_point{} + std::chrono::hours(1) + std::chrono::microseconds(33334) * frame;
}

// Offers picture t at frame time t; the payload, or nothing with the reason.
std::vector<std::uint8_t> offer(VideoStreamSender& s, int w, int h, int t) {
  // offer_frame returns a variant. An error becomes a test failure, and both an error and a
  // NothingToSend come back as an empty vector, which callers read as "not sent".
  auto r = s.offer_frame(screen_picture(w, h, t), at(t));
  if (auto* e = std::get_if<FrameError>(&r)) ADD_FAILURE() << e->text();
  if (auto* p = std::get_if<EncodedPayload>(&r)) return std::move(p->bytes);
  return {};
}

TEST(VideoStream, ScreenRoundTripAt1280x960) {
  auto sender = VideoStreamSender::create(1280, 960, 30);
  ASSERT_TRUE(sender) << sender.error();
  VideoStreamReceiver receiver;
  double worst = 99;
  int sent = 0;
  for (int t = 0; t < 30; ++t) {
    const auto picture = screen_picture(1280, 960, t);
    auto r = sender->offer_frame(picture, at(t));
    // At this size the only allowed skip reason is rate control.
    if (auto* nothing = std::get_if<NothingToSend>(&r)) {
      // The big first keyframe spends the budget of the next few frames.
      EXPECT_EQ(nothing->reason, SkipReason::RateControl) << "frame " << t;
      continue;
    }
    auto* payload = std::get_if<EncodedPayload>(&r);
    ASSERT_TRUE(payload) << "frame " << t;
    // Only the first payload may be a keyframe; every later one is predicted.
    EXPECT_EQ(payload->keyframe, t == 0);
    EXPECT_LE(payload->bytes.size(), kMaxPayloadBytes);
    ++sent;
    auto frames = receiver.push(payload->bytes);
    // Each payload must complete exactly one frame at the stream's size.
    ASSERT_EQ(frames.size(), 1u) << "frame " << t;
    EXPECT_EQ(frames[0].width, 1280);
    EXPECT_EQ(frames[0].height, 960);
    worst = std::min(worst, psnr(frames[0].rgba, picture));
  }
  // At least 24 of the 30 pictures get through, so at most 6 are spent on the first keyframe's
  // budget.
  EXPECT_GE(sent, 24);
  EXPECT_GT(worst, 35.0) << "text must stay legible";
  // Encoded and skipped frames together account for all 30 offers.
  EXPECT_EQ(sender->stats().frames_encoded, static_cast<std::uint64_t>(sent));
  EXPECT_EQ(sender->stats().frames_skipped, static_cast<std::uint64_t>(30 - sent));
  EXPECT_EQ(sender->stats().keyframes_produced, 1u);
  EXPECT_EQ(receiver.stats().frames_decoded, static_cast<std::uint64_t>(sent));
  EXPECT_EQ(receiver.stats().dropped_total(), 0u);
}

TEST(VideoStream, LossIsBridgedAtTheNextKeyframe) {
  auto sender = VideoStreamSender::create(320, 240, 30);
  ASSERT_TRUE(sender);
  VideoStreamReceiver receiver;
  int payloads = 0;
  int shown = 0;
  int t = 0;
  // t counts every offer, while payloads counts only the ones that were sent, so rate-control
  // skips do not shift which payloads are lost.
  for (; payloads < 12; ++t) {
    auto payload = offer(*sender, 320, 240, t);
    if (payload.empty()) continue;  // skipped by rate control
    ++payloads;
    // The receiver sees payloads 1..4, then a gap, then 7..12.
    if (payloads == 5 || payloads == 6) continue;  // lost on the way
    const auto frames = receiver.push(payload);
    shown += static_cast<int>(frames.size());
    // Payloads 7..12 are the six that give the six AwaitingKeyframe drops, and the two never
    // delivered show up as frames_lost.
    if (payloads > 6) {
      EXPECT_TRUE(frames.empty()) << "frame " << t << " decoded without its reference";
    }
  }
  // Only payloads 1..4, from before the gap, are shown.
  EXPECT_EQ(shown, 4);
  EXPECT_TRUE(receiver.awaiting_keyframe());
  EXPECT_EQ(receiver.stats().frames_lost, 2u);
  EXPECT_EQ(receiver.stats().dropped_for(DropReason::AwaitingKeyframe), 6u);

  // The scheduled keyframe (3 s in) brings the picture back without anyone asking.
  std::vector<DecodedFrame> frames;
  // Offers continue until a picture returns; the loop has already advanced t past the frame that
  // produced it.
  for (; t < 100 && frames.empty(); ++t) frames = receiver.push(offer(*sender, 320, 240, t));
  ASSERT_EQ(frames.size(), 1u);
  // Frame 90 is three seconds at 30 fps after the keyframe at frame 0.
  EXPECT_EQ(t - 1, 90) << "the keyframe is due three seconds after the first";
  EXPECT_GT(psnr(frames[0].rgba, screen_picture(320, 240, t - 1)), 28.0);
  // There are two keyframes: the first, at frame 0, and the scheduled one at frame 90.
  EXPECT_EQ(sender->stats().keyframes_produced, 2u);
}

TEST(VideoStream, LateReceiverStartsFromARequestedKeyframe) {
  auto sender = VideoStreamSender::create(320, 240, 30);
  ASSERT_TRUE(sender);
  // Pictures 0..19 go to no receiver, so the late receiver misses the stream's keyframe.
  for (int t = 0; t < 20; ++t) offer(*sender, 320, 240, t);
  VideoStreamReceiver late;
  // Picture 20 is predicted, so the late receiver drops it while waiting.
  EXPECT_TRUE(late.push(offer(*sender, 320, 240, 20)).empty());
  sender->request_keyframe();
  // The request turns picture 21 into the second keyframe, the one the late receiver starts from.
  const auto frames = late.push(offer(*sender, 320, 240, 21));
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_GT(psnr(frames[0].rgba, screen_picture(320, 240, 21)), 28.0);
  EXPECT_EQ(sender->stats().keyframes_requested, 1u);
  EXPECT_EQ(sender->stats().keyframes_produced, 2u);
  EXPECT_EQ(late.stats().dropped_for(DropReason::AwaitingKeyframe), 1u);
  EXPECT_FALSE(late.awaiting_keyframe());
}

TEST(VideoStream, RestartedSenderAndRepeatsAreHandled) {
  auto first = VideoStreamSender::create(320, 240, 30);
  ASSERT_TRUE(first);
  VideoStreamReceiver receiver;
  const auto p0 = offer(*first, 320, 240, 0);
  const auto p1 = offer(*first, 320, 240, 1);
  EXPECT_EQ(receiver.push(p0).size(), 1u);
  EXPECT_EQ(receiver.push(p1).size(), 1u);
  // Frame numbers must increase: a repeat of p1 and a replay of p0 are each dropped as OutOfOrder,
  // giving the count of 2.
  EXPECT_TRUE(receiver.push(p1).empty()) << "a repeat";
  EXPECT_TRUE(receiver.push(p0).empty()) << "an old frame";
  EXPECT_EQ(receiver.stats().dropped_for(DropReason::OutOfOrder), 2u);

  // A new sender starts its own stream with frame number 0; the receiver follows it.
  auto second = VideoStreamSender::create(320, 240, 30);
  ASSERT_TRUE(second);
  // The second sender's frame 0 is accepted even though its number is below the last one the
  // receiver saw.
  EXPECT_EQ(receiver.push(offer(*second, 320, 240, 0)).size(), 1u);
  EXPECT_EQ(receiver.push(offer(*second, 320, 240, 1)).size(), 1u);
}

TEST(VideoStream, SenderDeclinesEarlyAndUnchangedPictures) {
  auto sender = VideoStreamSender::create(320, 240, 30);
  ASSERT_TRUE(sender);
  const auto still = screen_picture(320, 240, 0);
  // The first offer is encoded as the stream's keyframe.
  ASSERT_TRUE(std::holds_alternative<EncodedPayload>(sender->offer_frame(still, at(0))));
  // Five milliseconds after frame 0 is well inside one frame interval at 30 fps, so the offer is
  // refused as Paced.
  auto early =
      sender->offer_frame(screen_picture(320, 240, 1), at(0) + std::chrono::milliseconds(5));
  ASSERT_TRUE(std::holds_alternative<NothingToSend>(early));
  EXPECT_EQ(std::get<NothingToSend>(early).reason, SkipReason::Paced);
  int sent = 0;
  // Offers of the unchanged picture run at frame times 1..45, and only one of them may be encoded.
  for (int t = 1; t <= 45; ++t) {  // a second and a half of the same picture
    auto r = sender->offer_frame(still, at(t));
    if (std::holds_alternative<EncodedPayload>(r)) {
      ++sent;
    } else {
      ASSERT_TRUE(std::holds_alternative<NothingToSend>(r));
      EXPECT_EQ(std::get<NothingToSend>(r).reason, SkipReason::Unchanged);
    }
  }
  EXPECT_EQ(sent, 1) << "one heartbeat after a second";
  EXPECT_EQ(sender->skipped_for(SkipReason::Paced), 1u);
  // The 44 Unchanged skips plus the 1 Paced skip make 45, while the two encoded offers are not
  // counted as skipped.
  EXPECT_EQ(sender->skipped_for(SkipReason::Unchanged), 44u);
  EXPECT_EQ(sender->stats().frames_skipped, 45u);
}

TEST(VideoStream, FrameErrorsSayWhy) {
  auto sender = VideoStreamSender::create(320, 240, 30);
  ASSERT_TRUE(sender);
  // Tightly packed RGB at 320x240 is 230400 bytes, not the 307200 that RGBA needs, and the error
  // text names both counts.
  auto r = sender->offer_frame(std::vector<std::uint8_t>(320 * 240 * 3), at(0));
  ASSERT_TRUE(std::holds_alternative<FrameError>(r));
  EXPECT_EQ(std::get<FrameError>(r).text(),
            "the captured frame holds 230400 bytes instead of 307200 (320x240 RGBA)");

  // Noise does not compress: a tight limit is met by coarser keyframes, or refused with a text.
  std::mt19937 rng(3);
  // Random bytes in every channel, alpha included, give a picture that does not compress.
  std::vector<std::uint8_t> noise(640 * 480 * 4);
  for (auto& b : noise) b = static_cast<std::uint8_t>(rng());
  struct Case {
    std::size_t limit;
    bool fits;
  };
  for (const Case c : {Case{120'000, true}, Case{2'000, false}}) {
    SCOPED_TRACE(c.limit);
    // The Config form of create is the one that sets max_payload; fields not set keep their
    // defaults.
    VideoStreamSender::Config config;
    config.width = 640;
    config.height = 480;
    config.max_payload = c.limit;
    // Creating the sender with a tight limit succeeds in both cases; the limit only comes into
    // play when a frame is offered.
    auto tight = VideoStreamSender::create(config);
    ASSERT_TRUE(tight) << tight.error();
    auto out = tight->offer_frame(noise, at(0));
    if (c.fits) {
      auto* payload = std::get_if<EncodedPayload>(&out);
      ASSERT_TRUE(payload);
      EXPECT_LE(payload->bytes.size(), c.limit);
      VideoStreamReceiver receiver;
      EXPECT_EQ(receiver.push(payload->bytes).size(), 1u);
    } else {
      auto* error = std::get_if<FrameError>(&out);
      ASSERT_TRUE(error);
      // The refusal text names the limit from the config.
      EXPECT_NE(error->text().find("does not fit the 2000 byte payload limit"), std::string::npos)
          << error->text();
    }
  }
}

TEST(VideoStream, HostilePayloadsNeverBreakTheReceiver) {
  auto sender = VideoStreamSender::create(320, 240, 30);
  ASSERT_TRUE(sender);
  const auto key = offer(*sender, 320, 240, 0);
  // key and next both start with a stream header; key is a keyframe payload and next a predicted
  // one.
  const auto next = offer(*sender, 320, 240, 1);
  // A second stream to show that a receiver fed garbage still follows a good one.
  auto other = VideoStreamSender::create(320, 240, 30);
  ASSERT_TRUE(other);
  // The second stream's keyframe and follow-up are what every receiver must still accept after a
  // bad payload.
  const auto other_key = offer(*other, 320, 240, 0);
  const auto other_next = offer(*other, 320, 240, 1);
  // Builds a payload from a stream header followed by the given codec bytes, so a case can change
  // one without the other.
  auto with_header = [&](detail::StreamHeader h, std::span<const std::uint8_t> unit) {
    std::vector<std::uint8_t> out;
    detail::write_stream_header(h, out);
    out.insert(out.end(), unit.begin(), unit.end());
    return out;
  };
  // unit holds key's codec bytes with its stream header removed.
  const auto unit = std::span(key).subspan(detail::kStreamHeaderSize);
  const auto id = *detail::read_stream_header(key);

  struct Bad {
    std::string name;
    std::vector<std::uint8_t> bytes;
    DropReason reason;
  };
  std::vector<Bad> bad = {
      {"empty", {}, DropReason::Malformed},
      {"header only",
       {key.begin(), key.begin() + detail::kStreamHeaderSize},
       DropReason::Malformed},
      {"wrong magic", with_header(id, unit), DropReason::Malformed},
      {"unknown flag", with_header(id, unit), DropReason::Malformed},
      {"absurd size", with_header({true, 9, 0, 65535, 65535}, unit), DropReason::BadDimensions},
      {"size differs from the stream's", with_header({true, 9, 0, 640, 480}, unit),
       DropReason::BadDimensions},
      {"keyframe flag on a P unit",
       with_header({true, 9, 0, 320, 240}, std::span(next).subspan(detail::kStreamHeaderSize)),
       DropReason::DecodeError},
      {"truncated keyframe", {key.begin(), key.begin() + key.size() / 2}, DropReason::DecodeError},
      {"oversized", std::vector<std::uint8_t>(kMaxPayloadBytes + 1, 'Z'), DropReason::Oversized},
  };
  // Cases 2 and 3 begin as exact copies of key; these lines spoil its first byte and the top bit
  // of byte 3. They rely on the cases' positions in the list.
  bad[2].bytes[0] = 'X';
  bad[3].bytes[3] |= 0x80;
  for (Bad& b : bad) {
    SCOPED_TRACE(b.name);
    // A fresh receiver per case means exactly one drop, of the named reason, must be recorded.
    VideoStreamReceiver receiver;
    EXPECT_TRUE(receiver.push(b.bytes).empty());
    EXPECT_EQ(receiver.stats().dropped_for(b.reason), 1u);
    EXPECT_EQ(receiver.stats().dropped_total(), 1u);
    // The receiver must then follow the other stream from its keyframe.
    EXPECT_EQ(receiver.push(other_key).size(), 1u);
    EXPECT_EQ(receiver.push(other_next).size(), 1u);
  }

  std::mt19937 rng(11);
  VideoStreamReceiver receiver;
  for (int i = 0; i < 64; ++i) {
    // Odd i corrupts the keyframe and even i the predicted payload. Flips may land anywhere,
    // header included.
    auto corrupt = i % 2 ? key : next;
    const int flips = 1 + i % 5;
    for (int f = 0; f < flips; ++f) {
      corrupt[rng() % corrupt.size()] ^= static_cast<std::uint8_t>(1u << (rng() % 8));
    }
    // One receiver takes all 64 payloads, and any frame that still comes out must have a buffer
    // that matches its own width and height.
    for (const auto& frame : receiver.push(corrupt)) {
      EXPECT_EQ(frame.rgba.size(), static_cast<std::size_t>(frame.width) * frame.height * 4);
    }
  }
}

}  // namespace
}  // namespace zarn_callstream
