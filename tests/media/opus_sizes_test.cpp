/*
 * Checks that opus_decoder_get_size and opus_encoder_get_size, as the executable resolves them,
 * answer as libopus itself does, both on the first call and on a repeated one.
 */
#include "media/gst/opus_sizes.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

extern "C" int opus_decoder_get_size(int channels);
extern "C" int opus_encoder_get_size(int channels);

namespace chat::media::gst {
namespace {

// libopus's own answers, for comparison with the remembered ones.
int libopus_answer(const char* name, int channels) {
  // Opens libopus directly and uses RTLD_LOCAL, so the lookup reaches the library's own function.
  // Missing library or symbol gives -1.
  void* lib = dlopen("libopus.so.0", RTLD_LAZY | RTLD_LOCAL);
  if (!lib) return -1;
  auto fn = reinterpret_cast<int (*)(int)>(dlsym(lib, name));
  const int size = fn ? fn(channels) : -1;
  dlclose(lib);
  return size;
}

TEST(OpusSizes, LibopusReachesTheRememberingCopyWhichAnswersAsLibopusDoes) {
  EXPECT_TRUE(opus_sizes_remembered()) << "the executable does not export the sizes";
  for (int round = 0; round < 2; ++round) {  // the first asks libopus, the second remembers
    // The channel counts 0, 3 and -1 check that invalid values also match libopus; 3 is expected
    // to give 0.
    for (int channels : {1, 2, 0, 3, -1}) {
      SCOPED_TRACE(channels);
      EXPECT_EQ(opus_decoder_get_size(channels),
                libopus_answer("opus_decoder_get_size", channels));
      EXPECT_EQ(opus_encoder_get_size(channels),
                libopus_answer("opus_encoder_get_size", channels));
    }
  }
  EXPECT_GT(opus_decoder_get_size(2), opus_decoder_get_size(1));
  EXPECT_EQ(opus_decoder_get_size(3), 0);
}

}  // namespace
}  // namespace chat::media::gst
