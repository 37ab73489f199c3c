// Camera codec: round trips close to the input, keyframes on schedule and on request, recovery
// after a lost unit, and refusal of payloads that are not ours.
#include <gtest/gtest.h>

#include <random>

#include "platform/zarn_callstream/h264_decoder.h"
#include "platform/zarn_callstream/h264_encoder.h"
#include "platform/zarn_callstream/pictures.h"

namespace zarn_callstream {
namespace {

using testing::camera_picture;
using testing::psnr;

// Encodes camera pictures first .. first + count - 1.
std::vector<std::vector<std::uint8_t>> encode_run(H264Encoder& enc, int w, int h, int first,
                                                  int count) {
  // Each picture is made from its index t, so unit k of the returned vector encodes
  // camera_picture(w, h, first + k), and a later comparison can rebuild that exact input.
  std::vector<std::vector<std::uint8_t>> out;
  for (int t = first; t < first + count; ++t) {
    auto unit = enc.encode(camera_picture(w, h, t));
    EXPECT_TRUE(unit) << unit.error();
    out.push_back(std::move(unit.value()));
  }
  return out;
}

TEST(H264Codec, RoundTripStaysCloseToTheInput) {
  struct Case {
    int w, h;
  };
  // Two sizes go through the same fresh encoder and decoder pair, and SCOPED_TRACE tags any
  // failure with its size.
  for (const Case c : {Case{640, 480}, Case{1280, 960}}) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    auto enc = H264Encoder::create(c.w, c.h, 30);
    ASSERT_TRUE(enc) << enc.error();
    H264Decoder dec;
    // worst starts at 99, the value psnr gives for identical pictures, and falls to the lowest
    // PSNR seen over the 20 frames.
    double worst = 99;
    int shown = 0;
    for (int t = 0; t < 20; ++t) {
      const auto picture = camera_picture(c.w, c.h, t);
      auto unit = enc->encode(picture);
      ASSERT_TRUE(unit) << unit.error();
      // An empty unit would mean the encoder chose to skip the picture, so this requires all 20
      // pictures to produce bytes.
      ASSERT_FALSE(unit->empty()) << "the camera tuning never skips";
      auto frame = dec.decode(*unit);
      ASSERT_TRUE(frame) << frame.error();
      // A successful decode can still carry no picture, as while awaiting a keyframe, so the inner
      // value is checked separately.
      ASSERT_TRUE(frame.value()) << "every unit completes a picture, frame " << t;
      EXPECT_EQ(frame.value()->width, c.w);
      EXPECT_EQ(frame.value()->height, c.h);
      worst = std::min(worst, psnr(frame.value()->rgba, picture));
      ++shown;
    }
    EXPECT_GT(worst, 30.0);
    EXPECT_EQ(enc->stats().frames_encoded, 20u);
    // Twenty pictures stay below the next scheduled keyframe at picture 60, so only picture 0 is a
    // keyframe.
    EXPECT_EQ(enc->stats().keyframes_produced, 1u);
    EXPECT_EQ(dec.stats().frames_decoded, 20u);
    EXPECT_EQ(dec.stats().dropped_total(), 0u);
  }
}

TEST(H264Codec, KeyframesOnScheduleAndOnRequest) {
  auto enc = H264Encoder::create(320, 240, 30);
  ASSERT_TRUE(enc);
  // With a keyframe every 60 pictures, the 121 pictures 0..120 include three that are due, and
  // picture 121 is not.
  encode_run(*enc, 320, 240, 0, 121);  // frames 0, 60 and 120 are due
  EXPECT_EQ(enc->stats().keyframes_produced, 3u);
  // The request forces picture 121, which is not due, to be a keyframe; requests are counted apart
  // from keyframes produced.
  enc->request_keyframe();
  encode_run(*enc, 320, 240, 121, 1);
  EXPECT_EQ(enc->stats().keyframes_produced, 4u);
  EXPECT_EQ(enc->stats().keyframes_requested, 1u);

  // One hundred bytes cannot be a 320x240 RGBA picture, which needs 320 * 240 * 4 = 307200 bytes,
  // so encode reports an error.
  EXPECT_FALSE(enc->encode(std::vector<std::uint8_t>(100)));
  // Rejected settings are a zero width, an odd width of 321, zero fps and a very wide 8192x16
  // picture.
  for (auto [w, h, fps] : {std::tuple{0, 240, 30}, {321, 240, 30}, {320, 240, 0}, {8192, 16, 30}}) {
    EXPECT_FALSE(H264Encoder::create(w, h, fps)) << w << "x" << h << "@" << fps;
  }
}

TEST(H264Codec, LostUnitHidesPicturesUntilTheNextKeyframe) {
  auto enc = H264Encoder::create(320, 240, 30);
  ASSERT_TRUE(enc);
  // Unit 0 is the only keyframe here; units 1..9 each predict from the picture before.
  auto units = encode_run(*enc, 320, 240, 0, 10);
  enc->request_keyframe();
  // after[0] is the requested keyframe for picture 10 and after[1] a predicted unit built on it.
  auto after = encode_run(*enc, 320, 240, 10, 2);

  H264Decoder dec;
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(dec.decode(units[i]).value());
  // Unit 4 is lost: the following ones must not show a picture built on a missing reference.
  for (int i = 5; i < 10; ++i) {
    // Either outcome passes: an error, or success with no picture. Only a shown picture fails.
    auto r = dec.decode(units[i]);
    EXPECT_FALSE(r && r.value()) << "unit " << i << " shown without its reference";
  }
  EXPECT_TRUE(dec.awaiting_keyframe());
  auto key = dec.decode(after[0]);
  ASSERT_TRUE(key && key.value());
  // The keyframe restores picture 10 to the same quality bar as an unbroken stream.
  EXPECT_GT(psnr(key.value()->rgba, camera_picture(320, 240, 10)), 30.0);
  ASSERT_TRUE(dec.decode(after[1]).value());
  // Units 5..9 may be refused as decode errors or dropped while waiting, so the check is on the
  // sum of both reasons.
  EXPECT_GT(dec.stats().dropped_for(DropReason::AwaitingKeyframe) +
                dec.stats().dropped_for(DropReason::DecodeError),
            0u);
}

TEST(H264Codec, LateDecoderStartsAtAKeyframe) {
  auto enc = H264Encoder::create(320, 240, 30);
  ASSERT_TRUE(enc);
  auto units = encode_run(*enc, 320, 240, 0, 5);
  H264Decoder late;
  // The late decoder never sees unit 0, the keyframe, so each of units 1..4 is accepted without
  // error but yields no picture, giving 4 drops.
  for (int i = 1; i < 5; ++i) {
    auto r = late.decode(units[i]);
    ASSERT_TRUE(r) << r.error();
    EXPECT_FALSE(r.value());
  }
  EXPECT_EQ(late.stats().dropped_for(DropReason::AwaitingKeyframe), 4u);
  enc->request_keyframe();
  auto key = enc->encode(camera_picture(320, 240, 5));
  ASSERT_TRUE(key);
  EXPECT_TRUE(late.decode(*key).value());
}

// Hand-made units: an SPS announcing 16384x16 pixels, and NAL types this stream never uses.
std::vector<std::uint8_t> absurd_sps() {
  // profile 66, level 30, sps id 0, log2_max_frame_num-4 = 0, poc type 2, 1 ref, no gaps,
  // width in MBs - 1 = 1023, height - 1 = 0, frame_mbs_only: bits packed by hand.
  std::vector<std::uint8_t> bits;
  // Writes v as an unsigned Exp-Golomb code, MSB first: n zeros, where n is the bit length of v +
  // 1 minus one, then v + 1 in n + 1 bits. For example, v = 2 gives 0 1 1, and v = 1023 gives ten
  // zeros followed by 1024 in 11 bits.
  auto ue = [&](unsigned v) {
    unsigned x = v + 1;
    int n = 0;
    while ((x >> n) > 1) ++n;
    for (int i = 0; i < n; ++i) bits.push_back(0);
    for (int i = n; i >= 0; --i) bits.push_back((x >> i) & 1);
  };
  // The fields in order are sps id 0, log2_max_frame_num minus 4 = 0, poc type 2, 1 reference
  // frame and gaps flag 0.
  ue(0);
  ue(0);
  ue(2);
  ue(1);
  bits.push_back(0);
  // 1023 + 1 = 1024 macroblocks of 16 pixels gives the 16384 pixel width, and the following 0
  // gives 1 macroblock, or 16 pixels, of height.
  ue(1023);
  ue(0);
  bits.push_back(1);
  bits.push_back(1);  // stop bit
  while (bits.size() % 8) bits.push_back(0);
  // A four-byte start code, then the NAL header 0x67 (nal_ref_idc 3, type 7, an SPS), then
  // profile_idc 66, a zero constraint byte and level 30.
  std::vector<std::uint8_t> out = {0, 0, 0, 1, 0x67, 66, 0, 30};
  for (std::size_t i = 0; i < bits.size(); i += 8) {
    std::uint8_t b = 0;
    // Each group of eight bits is packed first bit highest.
    for (int j = 0; j < 8; ++j) b = static_cast<std::uint8_t>((b << 1) | bits[i + j]);
    out.push_back(b);
  }
  return out;
}

TEST(H264Codec, BadPayloadsGiveAnErrorOrNothingAndDecodingGoesOn) {
  auto enc = H264Encoder::create(320, 240, 30);
  ASSERT_TRUE(enc);
  auto units = encode_run(*enc, 320, 240, 0, 3);
  const auto& key = units[0];

  // "empty NAL" puts a second start code right after the first, and "forbidden bit" sets the top
  // bit of the NAL header byte.
  std::vector<std::pair<std::string, std::vector<std::uint8_t>>> bad = {
      {"empty", {}},
      {"no start code", {1, 2, 3, 4, 5}},
      {"start code only", {0, 0, 0, 1}},
      {"empty NAL", {0, 0, 1, 0, 0, 1, 0x65}},
      {"forbidden bit", {0, 0, 1, 0xe5, 1, 2}},
      {"unused NAL type", {0, 0, 1, 0x6e, 1, 2}},
      {"absurd SPS size", absurd_sps()},
      {"oversized", std::vector<std::uint8_t>(kMaxPayloadBytes + 1, 0)},
  };
  // Truncations run from a few bytes into the keyframe up to one byte short of its full length.
  for (std::size_t cut : {5ul, 12ul, 30ul, key.size() / 2, key.size() - 1}) {
    bad.push_back({"keyframe cut at " + std::to_string(cut), {key.begin(), key.begin() + cut}});
  }
  // A fixed seed gives the same 24 corruptions on every run.
  std::mt19937 rng(7);
  for (int i = 0; i < 24; ++i) {
    auto corrupt = key;
    for (int flips = 0; flips < 1 + i % 4; ++flips) {
      // Flip offsets start at 4, so the first four bytes stay intact, and 1u << (rng() % 8) picks
      // one bit of the chosen byte; i % 4 cycles the count from 1 to 4 flips.
      corrupt[4 + rng() % (corrupt.size() - 4)] ^= static_cast<std::uint8_t>(1u << (rng() % 8));
    }
    bad.push_back({"keyframe with flipped bits #" + std::to_string(i), corrupt});
  }
  for (const auto& [name, payload] : bad) {
    SCOPED_TRACE(name);
    // A fresh decoder per payload keeps each case independent of the ones before it.
    H264Decoder dec;
    auto r = dec.decode(payload);
    // Any of three results is allowed: a full-size 320x240 RGBA picture, no picture, or an error
    // whose text is not empty.
    if (r) {
      if (r.value()) {
        EXPECT_EQ(r.value()->rgba.size(), 320u * 240 * 4);
      }
    } else {
      EXPECT_FALSE(r.error().empty());
    }
    // The same decoder still takes a good stream afterwards.
    auto good = dec.decode(key);
    ASSERT_TRUE(good) << good.error();
    EXPECT_TRUE(good.value());
  }
  // A fresh decoder counts reasons: the absurd SPS counts as Malformed and the oversized payload
  // as Oversized, exactly once each.
  H264Decoder dec;
  EXPECT_FALSE(dec.decode(absurd_sps()));
  EXPECT_FALSE(dec.decode(std::vector<std::uint8_t>(kMaxPayloadBytes + 1, 0)));
  EXPECT_EQ(dec.stats().dropped_for(DropReason::Malformed), 1u);
  EXPECT_EQ(dec.stats().dropped_for(DropReason::Oversized), 1u);
}

}  // namespace
}  // namespace zarn_callstream
