#include "media/gst/opus_sizes.h"

#include <dlfcn.h>

#include <array>
#include <atomic>

// libopus's multistream encoder and decoder work out the size of their per-stream coders on
// every packet, and each of those calls asks the CPU for its features. A virtual machine traps
// that instruction at several microseconds a time, which made it a fifth of a call's CPU on one.
// The sizes depend on the channel count alone, so the executable defines the two functions
// itself (libopus reaches them through the dynamic linker, which looks in the executable first)
// and remembers what libopus's own answered. Where libopus binds its calls internally, these
// are simply never called from it and nothing changes.
namespace {

using SizeFn = int (*)(int);

SizeFn libopus_own(const char* name) {
  // A handle to libopus itself: looking a name up through it finds libopus's definition, not
  // the one below. A process that reaches these functions has libopus loaded already. The
  // handle stays open: the library must not go while its function may be called.
  void* lib = dlopen("libopus.so.0", RTLD_LAZY | RTLD_LOCAL | RTLD_NOLOAD);
  if (!lib) lib = dlopen("libopus.so.0", RTLD_LAZY | RTLD_LOCAL);
  return lib ? reinterpret_cast<SizeFn>(dlsym(lib, name)) : nullptr;
}

struct Remembered {
  const char* name;
  std::atomic<SizeFn> own{nullptr};
  // Opus coders have one or two channels; 0 means "not asked yet" (libopus answers 0 only for
  // channel counts it refuses, which are not kept).
  std::array<std::atomic<int>, 3> sizes{};

  int operator()(int channels) {
    const bool kept = channels == 1 || channels == 2;
    if (kept) {
      const int known = sizes[channels].load(std::memory_order_relaxed);
      if (known > 0) return known;
    }
    SizeFn fn = own.load(std::memory_order_acquire);
    if (!fn) {
      fn = libopus_own(name);
      if (!fn) return 0;  // no libopus: no coder can be made either
      own.store(fn, std::memory_order_release);
    }
    const int size = fn(channels);
    if (kept && size > 0) sizes[channels].store(size, std::memory_order_relaxed);
    return size;
  }
};

Remembered decoder_sizes{"opus_decoder_get_size"};
Remembered encoder_sizes{"opus_encoder_get_size"};

}  // namespace

extern "C" {

int opus_decoder_get_size(int channels) {
  return decoder_sizes(channels);
}

int opus_encoder_get_size(int channels) {
  return encoder_sizes(channels);
}

}  // extern "C"

namespace chat::media::gst {

bool opus_sizes_remembered() {
  // Referenced from initialize(), so every program that uses GStreamer links this file in.
  return dlsym(RTLD_DEFAULT, "opus_decoder_get_size") ==
         reinterpret_cast<void*>(&opus_decoder_get_size);
}

}  // namespace chat::media::gst
