// A call of 2 or 4 members with camera on every member and one screen share, every member with
// its own QUIC transport on loopback, the real capture pipelines (the camera's automatic source
// falls back to a test pattern; the screen is a 1280x960 test source standing in for the
// desktop's PipeWire stream, granted at once) and a self-view player each. Measured: the
// UI-thread time of one member's call work per 60 Hz frame (the start of sync plus the media
// pump, self-view decoding included), for the member sharing and for one only watching, and
// glass to glass: from a picture leaving the capture's app sink to the decoded picture at
// another member. All members share this process and its two cores.
// ZARN_VIDEO_BENCH_SECONDS sets the call's length (default 10).
#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>
#include <tuple>
#include <vector>

#include "calls/harness/call_harness.h"
#include "calls/video_media.h"
#include "platform/zarn_ui/video_player.h"

namespace chat::calls::harness {
namespace {

using Clock = std::chrono::steady_clock;
using media::MediaKind;

double thread_cpu_us() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_nsec) / 1e3;
}

int call_seconds() {
  const char* s = std::getenv("ZARN_VIDEO_BENCH_SECONDS");
  const int n = s ? std::atoi(s) : 10;
  return n > 0 ? n : 10;
}

// Grants a node at once; the screen description ignores it.
class InstantPortal final : public ScreenPortal {
 public:
  bool request() override { return !std::exchange(asked_, true); }
  std::optional<ScreenPortalAnswer> poll() override {
    if (!asked_) return std::nullopt;
    asked_ = false;
    ScreenGrant grant;
    grant.node = 1;
    return grant;
  }

 private:
  bool asked_ = false;
};

// The UI loop's sleep: until the next 60 Hz frame, or earlier when video work is ready (the
// application's loop runs a frame as soon as it is woken).
class FrameClock {
 public:
  explicit FrameClock(bool wake_early) : wake_early_(wake_early) {}
  void ring() {
    if (!wake_early_) return;
    {
      std::lock_guard lock(mu_);
      rung_ = true;
    }
    cv_.notify_one();
  }
  void sleep_until(Clock::time_point at) {
    std::unique_lock lock(mu_);
    cv_.wait_until(lock, at, [&] { return rung_; });
    rung_ = false;
  }

 private:
  const bool wake_early_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool rung_ = false;
};

double percentile(std::vector<double> v, int p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() * static_cast<std::size_t>(p) / 100];
}

void BM_VideoCall(benchmark::State& state) {
  const int kMembers = static_cast<int>(state.range(0));
  FrameClock clock(state.range(1) != 0);
  const auto frame_period = std::chrono::microseconds(16'667);
  for (auto _ : state) {
    std::vector<std::unique_ptr<zarn_ui::VideoPlayer>> self_views;  // outlive the members
    CallHarness h;
    // (source, kind, timestamp ms) -> when it left the capture's sink.
    std::map<std::tuple<std::string, MediaKind, std::uint64_t>, Clock::time_point> sent_at;
    std::vector<double> glass_camera_ms;
    std::vector<double> glass_screen_ms;
    for (int i = 0; i < kMembers; ++i) {
      const std::string user = "u_member_" + std::to_string(i);
      auto m = h.add_video_member(user, [&](media::MediaTransport& t) {
        CallVideo::Options options;
        options.wake = std::make_shared<media::Waker>();
        options.wake->set([&clock] { clock.ring(); });
        self_views.push_back(std::make_unique<zarn_ui::VideoPlayer>());
        options.self_view = [player = self_views.back().get()](std::span<const std::uint8_t> b) {
          (void)player->feed_frame(b);
        };
        options.screen_description = [](std::uint32_t, int) {
          return "videotestsrc is-live=true pattern=ball ! "
                 "video/x-raw,width=1280,height=960,framerate=30/1 ! videoconvert ! videoscale ! "
                 "video/x-raw,format=RGBA,width=1280,height=960 ! "
                 "appsink name=sink sync=false max-buffers=2 drop=true";
        };
        auto video = std::make_unique<CallVideo>(t, std::make_unique<InstantPortal>(), options);
        video->set_trace(
            [&, user](const CallVideo::SentTrace& s) {
              sent_at[{user, s.kind, *media::timestamp_millis(s.timestamp)}] = s.captured_at;
            },
            [&](const CallVideo::PictureTrace& p) {
              auto it = sent_at.find({p.source, p.kind, *media::timestamp_millis(p.timestamp)});
              if (it == sent_at.end()) return;
              const double ms =
                  std::chrono::duration<double, std::milli>(p.decoded_at - it->second).count();
              (p.kind == MediaKind::Camera ? glass_camera_ms : glass_screen_ms).push_back(ms);
            });
        return video;
      });
      if (!m) {
        state.SkipWithError(m.error().c_str());
        return;
      }
      (*m)->session().join_call(std::string(kVoiceChannel));
      h.sync_documents();
    }
    h.member(0).session().share_screen();
    // Let every connection, pipeline and decoder come up before measuring, and time how long
    // after the last member joined every member holds every other's camera picture.
    const auto joined = Clock::now();
    double join_to_pictures_ms = -1;
    for (int i = 0; i < 120 || join_to_pictures_ms < 0; ++i) {
      h.frame();
      if (join_to_pictures_ms < 0) {
        bool all = true;
        for (auto& viewer : h.members()) {
          for (auto& of : h.members()) {
            if (viewer != of && !viewer->video().picture(of->user(), MediaKind::Camera))
              all = false;
          }
        }
        if (all) {
          join_to_pictures_ms =
              std::chrono::duration<double, std::milli>(Clock::now() - joined).count();
        }
      }
      if (Clock::now() - joined > std::chrono::seconds(20)) break;
      std::this_thread::sleep_for(frame_period);
    }
    state.counters["join_to_pictures_ms"] = join_to_pictures_ms;
    glass_camera_ms.clear();
    glass_screen_ms.clear();

    std::vector<double> sharer_us, sharer_cpu_us, viewer_us, viewer_cpu_us;
    auto next = Clock::now();
    const auto end = next + std::chrono::seconds(call_seconds());
    while (Clock::now() < end) {
      for (int i = 0; i < kMembers; ++i) {
        CallMember& m = h.member(static_cast<std::size_t>(i));
        const double c0 = thread_cpu_us();
        const auto t0 = Clock::now();
        m.session().begin_frame();
        const auto t1 = Clock::now();
        const double c1 = thread_cpu_us();
        m.host().refresh();  // the application's read model, not the call's work
        const double c2 = thread_cpu_us();
        const auto t2 = Clock::now();
        m.session().pump();
        const auto t3 = Clock::now();
        const double c3 = thread_cpu_us();
        const double wall =
            std::chrono::duration<double, std::micro>((t1 - t0) + (t3 - t2)).count();
        const double cpu = (c1 - c0) + (c3 - c2);
        if (i == 0) {
          sharer_us.push_back(wall);
          sharer_cpu_us.push_back(cpu);
        } else if (i == 1) {
          viewer_us.push_back(wall);
          viewer_cpu_us.push_back(cpu);
        }
      }
      h.sync_documents();
      const auto now = Clock::now();
      while (next <= now) next += frame_period;
      clock.sleep_until(next);
    }
    auto mean = [](const std::vector<double>& v) {
      double sum = 0;
      for (double x : v) sum += x;
      return v.empty() ? 0 : sum / static_cast<double>(v.size());
    };
    state.counters["sharer_ui_mean_us"] = mean(sharer_us);
    state.counters["sharer_ui_p50_us"] = percentile(sharer_us, 50);
    state.counters["sharer_ui_p99_us"] = percentile(sharer_us, 99);
    state.counters["sharer_ui_cpu_mean_us"] = mean(sharer_cpu_us);
    state.counters["sharer_ui_cpu_p99_us"] = percentile(sharer_cpu_us, 99);
    state.counters["viewer_ui_mean_us"] = mean(viewer_us);
    state.counters["viewer_ui_p99_us"] = percentile(viewer_us, 99);
    state.counters["viewer_ui_cpu_mean_us"] = mean(viewer_cpu_us);
    state.counters["viewer_ui_cpu_p99_us"] = percentile(viewer_cpu_us, 99);
    state.counters["glass_camera_p50_ms"] = percentile(glass_camera_ms, 50);
    state.counters["glass_camera_p90_ms"] = percentile(glass_camera_ms, 90);
    state.counters["glass_screen_p50_ms"] = percentile(glass_screen_ms, 50);
    state.counters["glass_screen_p90_ms"] = percentile(glass_screen_ms, 90);
    state.counters["camera_pictures"] = static_cast<double>(glass_camera_ms.size());
    state.counters["screen_pictures"] = static_cast<double>(glass_screen_ms.size());
    const auto s = h.member(0).session().stats();
    state.counters["sharer_camera_sent"] = static_cast<double>(s.video.camera_sent);
    state.counters["sharer_screen_sent"] = static_cast<double>(s.video.screen_sent);
    state.counters["sharer_sharing"] = s.sharing ? 1 : 0;
    state.counters["frames_per_s"] = static_cast<double>(sharer_us.size()) / call_seconds();
    state.counters["self_view_pictures"] = static_cast<double>(self_views[0]->frames_shown());
  }
}
// Arguments: members; whether a frame runs as soon as video work is ready (as in the
// application) or only on the 60 Hz tick.
BENCHMARK(BM_VideoCall)
    ->ArgsProduct({{2, 4}, {0, 1}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace chat::calls::harness
