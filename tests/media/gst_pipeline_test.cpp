/*
 * Tests the Pipeline wrapper against real GStreamer elements: parsing descriptions, looking up
 * named elements by type, pushing buffers through an appsrc to an appsink, reading bus errors and
 * end of stream through status(), and releasing the pipeline however it is dropped. Every pipeline
 * is parsed through the fixture's shared StateJobs, and FinalizeWatch checks that the underlying
 * GStreamer object is finalised once the wrapper is gone.
 */
#include "media/gst/pipeline.h"

#include <gtest/gtest.h>

#include <optional>
#include <thread>

#include "media/gst/buffer_counter.h"
#include "media/gst_support.h"

namespace chat::media::gst {
namespace {

using chat::media::testing::eventually;
using chat::media::testing::FinalizeWatch;
using chat::media::testing::settled;

// Each test gets a fresh StateJobs. TearDown waits on it until every pipeline's state changes and
// teardowns have finished, so none is still running when GStreamer is deinitialised after the last
// test.
class GstPipeline : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(initialize()) << "GStreamer must initialise here"; }
  void TearDown() override { EXPECT_TRUE(settled(jobs_)); }

  // Binds every parsed pipeline to this test's jobs_, so TearDown's wait covers it.
  zarn::Result<Pipeline> parse(const char* description) {
    return Pipeline::parse(description, jobs_);
  }

  std::shared_ptr<StateJobs> jobs_ = std::make_shared<StateJobs>();
};

TEST_F(GstPipeline, DescriptionsThatGiveNoPipelineAreErrors) {
  struct Case {
    const char* description;
    const char* why;
  };
  // Each case must fail to parse, even the last two, whose syntax is valid.
  for (const Case& c : {Case{"", "empty"}, Case{"fakesrc ! ! fakesink", "syntax"},
                        Case{"fakesrc ! no_such_element_here ! fakesink", "missing element"},
                        Case{"fakesink", "one element is not a pipeline"},
                        Case{"fakesrc no-such-property=1 ! fakesink", "unknown property"}}) {
    SCOPED_TRACE(c.why);
    auto p = parse(c.description);
    EXPECT_FALSE(p.has_value());
  }
}

TEST_F(GstPipeline, NamedElementsAreTyped) {
  auto p = parse("appsrc name=src ! queue name=q ! appsink name=sink");
  ASSERT_TRUE(p) << p.error();
  EXPECT_TRUE(p->app_src("src"));
  EXPECT_TRUE(p->app_sink("sink"));
  EXPECT_TRUE(p->element("q"));
  EXPECT_FALSE(p->element("nothing"));
  // Lookups check the element's type as well as its name, so the queue is not an appsink and the
  // appsink is not an appsrc.
  EXPECT_FALSE(p->app_sink("q"));
  EXPECT_FALSE(p->app_src("sink"));
  auto sink = p->sink();
  ASSERT_TRUE(sink);
  EXPECT_STREQ(GST_OBJECT_NAME(sink->get()), "sink");
  // Never played: nothing to pull, and the answer comes at once.
  EXPECT_FALSE(p->app_sink("sink")->try_pull());
}

// Buffers pushed at one end come out at the other, in order, and the pipeline is gone after
// the wrapper: every reference, including the ones lent out, was given back.
TEST_F(GstPipeline, PushedBuffersArePulledAndEverythingIsReleased) {
  std::optional<FinalizeWatch> watch;
  {
    // sync=false lets the appsink hand buffers over as soon as they arrive instead of waiting on
    // the clock.
    auto p = parse("appsrc name=src ! appsink name=sink sync=false");
    ASSERT_TRUE(p) << p.error();
    // The watch is set while the wrapper still holds the pipeline, and it outlives the inner
    // block.
    watch.emplace(p->get());
    auto src = p->app_src("src");
    auto sink = p->app_sink("sink");
    ASSERT_TRUE(src && sink);
    p->play();
    for (std::uint8_t i = 0; i < 5; ++i) {
      // Copies the one byte i into a new buffer. push() takes ownership, so b is moved.
      BufferPtr b(gst_buffer_new_memdup(&i, 1));
      ASSERT_EQ(src->push(std::move(b)), GST_FLOW_OK);
    }
    std::vector<std::uint8_t> got;
    ASSERT_TRUE(eventually([&] {
      // Pulls every sample available on each poll; try_pull gives nothing when none is waiting,
      // which ends the loop.
      while (SamplePtr s = sink->try_pull()) {
        GstMapInfo map;
        GstBuffer* b = gst_sample_get_buffer(s.get());
        if (gst_buffer_map(b, &map, GST_MAP_READ)) {
          got.insert(got.end(), map.data, map.data + map.size);
          gst_buffer_unmap(b, &map);
        }
      }
      return got.size() == 5;
    }));
    EXPECT_EQ(got, (std::vector<std::uint8_t>{0, 1, 2, 3, 4}));
    EXPECT_FALSE(p->status().error);
  }
  EXPECT_TRUE(watch->gone_eventually());
}

// Dropped right after asking to play, while the change may still be under way on GStreamer's
// task pool, and dropped without ever playing: either way the pipeline is torn down and freed.
TEST_F(GstPipeline, DroppingAtAnyMomentReleasesThePipeline) {
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    auto p = parse("audiotestsrc is-live=true ! audioconvert ! fakesink sync=true");
    ASSERT_TRUE(p) << p.error();
    FinalizeWatch watch(p->get());
    // Even rounds ask to play; of those, rounds 0, 4, 8 and so on wait 5 ms first. Rounds 2, 6 and
    // so on drop the pipeline right after play(), and odd rounds never play it.
    if (round % 2 == 0) p->play();
    if (round % 4 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    { auto gone = std::move(p).value(); }
    EXPECT_TRUE(watch.gone_eventually());
  }
}

TEST_F(GstPipeline, BusErrorsAndEndOfStreamAreSeenWithoutWaiting) {
  // The missing file makes the source post an error on the bus, which status() reports once it
  // arrives.
  auto failing = parse("filesrc location=/nonexistent/zarn-chat-test ! fakesink");
  ASSERT_TRUE(failing) << failing.error();
  failing->play();
  ASSERT_TRUE(eventually([&] { return failing->status().error.has_value(); }));
  EXPECT_FALSE(failing->status().error->empty());

  auto finite = parse("audiotestsrc num-buffers=3 ! fakesink name=out sync=false");
  ASSERT_TRUE(finite) << finite.error();
  auto out = finite->element("out");
  ASSERT_TRUE(out);
  PadPtr pad(gst_element_get_static_pad(out->get(), "sink"));
  // Counts the buffers reaching the fakesink's pad, so the test can check that num-buffers=3 gave
  // exactly 3 before end of stream.
  BufferCounter counter(pad.get());
  finite->play();
  ASSERT_TRUE(eventually([&] { return finite->status().ended; }));
  EXPECT_EQ(counter.count(), 3u);
  EXPECT_FALSE(finite->status().error);
}

}  // namespace
}  // namespace chat::media::gst
