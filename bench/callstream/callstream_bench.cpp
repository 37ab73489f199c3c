// Per-frame cost of the video-stream library on realistic pictures (bars: camera 640x480
// encode < 4 ms, decode < 2 ms; screen 1280x960 encode < 12 ms, receive < 4 ms). Time is CPU
// time of the calling thread: the codec runs single-threaded on it. Pictures are made before
// timing; each benchmark cycles through a few seconds of them, keyframes included.
#include <benchmark/benchmark.h>

#include "platform/zarn_callstream/h264_decoder.h"
#include "platform/zarn_callstream/h264_encoder.h"
#include "platform/zarn_callstream/video_stream_receiver.h"
#include "platform/zarn_callstream/video_stream_sender.h"
#include "tests/platform/zarn_callstream/pictures.h"

namespace zarn_callstream {
namespace {

using testing::Rgba;

constexpr int kCameraFrames = 90;   // 3 s: keyframes at 0 and 2 s
constexpr int kScreenFrames = 100;  // a little over 3 s: keyframes at 0 and 3 s

// Built once, on first use, in a function-local static, so making the pictures stays outside every
// timed loop; picture t is frame t of the camera scene.
const std::vector<Rgba>& camera_pictures() {
  static const auto pictures = [] {
    std::vector<Rgba> v;
    for (int t = 0; t < kCameraFrames; ++t) v.push_back(testing::camera_picture(640, 480, t));
    return v;
  }();
  return pictures;
}

const std::vector<Rgba>& screen_pictures() {
  static const auto pictures = [] {
    std::vector<Rgba> v;
    for (int t = 0; t < kScreenFrames; ++t) v.push_back(testing::screen_picture(1280, 960, t));
    return v;
  }();
  return pictures;
}

// Timestamp of frame n: one hour past the clock's epoch plus 33334 µs per frame, so frame 30 falls
// 1,000,020 µs after that hour, a spacing just over 1/30 s to match the 30 fps sender.
VideoStreamSender::Clock::time_point at(std::int64_t frame) {
  return VideoStreamSender::Clock::time_point{} + std::chrono::hours(1) +
         std::chrono::microseconds(33334) * frame;
}

void BM_CameraEncode640x480(benchmark::State& state) {
  const auto& pictures = camera_pictures();
  auto enc = H264Encoder::create(640, 480, 30);
  std::size_t i = 0;
  for (auto _ : state) {
    // The index wraps modulo the picture count, so iteration 90 encodes picture 0 again and the
    // encoder sees the same keyframe cadence on each pass.
    auto unit = enc->encode(pictures[i++ % pictures.size()]);
    benchmark::DoNotOptimize(unit);
  }
  state.counters["keyframes"] = static_cast<double>(enc->stats().keyframes_produced);
  // Average encoded size over every frame the encoder produced, keyframes included.
  state.counters["bytes/frame"] =
      static_cast<double>(enc->stats().bytes_produced) / enc->stats().frames_encoded;
}
BENCHMARK(BM_CameraEncode640x480)->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);

void BM_CameraDecode640x480(benchmark::State& state) {
  auto enc = H264Encoder::create(640, 480, 30);
  std::vector<std::vector<std::uint8_t>> units;
  // All units are encoded before timing, so the loop measures decoding alone; value() takes each
  // encode as successful.
  for (const auto& p : camera_pictures()) units.push_back(enc->encode(p).value());
  H264Decoder dec;
  std::size_t i = 0;
  for (auto _ : state) {
    if (i % units.size() == 0) dec.reset();  // the recording starts over at its keyframe
    auto frame = dec.decode(units[i++ % units.size()]);
    // A unit that fails or yields no picture marks the run as errored, but the loop keeps going.
    if (!frame || !frame.value()) state.SkipWithError("a unit did not decode");
  }
}
BENCHMARK(BM_CameraDecode640x480)->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);

void BM_ScreenEncode1280x960(benchmark::State& state) {
  const auto& pictures = screen_pictures();
  auto sender = VideoStreamSender::create(1280, 960, 30);
  std::int64_t t = 0;
  for (auto _ : state) {
    // Passing each frame's own timestamp lets the sender pace itself, which is why sent and
    // skipped are reported separately.
    auto out = sender->offer_frame(pictures[t % pictures.size()], at(t));
    ++t;
    benchmark::DoNotOptimize(out);
  }
  state.counters["sent"] = static_cast<double>(sender->stats().frames_encoded);
  state.counters["skipped"] = static_cast<double>(sender->stats().frames_skipped);
  state.counters["keyframes"] = static_cast<double>(sender->stats().keyframes_produced);
}
BENCHMARK(BM_ScreenEncode1280x960)->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);

void BM_ScreenReceive1280x960(benchmark::State& state) {
  auto sender = VideoStreamSender::create(1280, 960, 30);
  std::vector<std::vector<std::uint8_t>> payloads;
  const auto& pictures = screen_pictures();
  for (int t = 0; t < kScreenFrames; ++t) {
    auto out = sender->offer_frame(pictures[t], at(t));
    // Only offers that came back as an EncodedPayload are kept, so there can be fewer payloads
    // than pictures when the sender skips frames.
    if (auto* p = std::get_if<EncodedPayload>(&out)) payloads.push_back(std::move(p->bytes));
  }
  auto receiver = std::make_unique<VideoStreamReceiver>();
  std::size_t i = 0;
  for (auto _ : state) {
    // A fresh receiver at each wrap, so it starts again from the first payload just as the decoder
    // above restarts from its first unit.
    if (i % payloads.size() == 0) receiver = std::make_unique<VideoStreamReceiver>();
    auto frames = receiver->push(payloads[i++ % payloads.size()]);
    // Each payload must yield exactly one frame; any other count marks the run as errored.
    if (frames.size() != 1) state.SkipWithError("a payload did not decode");
  }
}
BENCHMARK(BM_ScreenReceive1280x960)->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace zarn_callstream
