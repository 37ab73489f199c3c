// A thin owner of one OpenH264 encoder session working on I420 pictures, shared by the camera
// encoder and the screen sender. Knows the two tunings (camera, screen) and can be reopened with
// a higher quantiser floor when a picture comes out too large. One thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/base/result.h"
#include "platform/zarn_callstream/detail/yuv.h"

class ISVCEncoder;

namespace zarn_callstream::detail {

enum class Tuning { Camera, Screen };

struct EncoderParams {
  int width = 0;
  int height = 0;
  int fps = 30;
  Tuning tuning = Tuning::Camera;
  int min_qp = 0;  // 0: the tuning's own floor
};

struct EncodedPicture {
  std::vector<std::uint8_t> bytes;  // Annex B access unit; empty when rate control skipped it
  bool keyframe = false;
};

class Openh264Encoder {
 public:
  static zarn::Result<std::unique_ptr<Openh264Encoder>> open(const EncoderParams& params);
  ~Openh264Encoder();
  Openh264Encoder(const Openh264Encoder&) = delete;
  Openh264Encoder& operator=(const Openh264Encoder&) = delete;

  // Reinitialises with a new quantiser floor; the next picture is an IDR.
  zarn::Result<void> reopen(int min_qp);
  zarn::Result<EncodedPicture> encode(I420Picture& picture, std::int64_t timestamp_ms,
                                      bool force_keyframe);
  const EncoderParams& params() const { return params_; }

 private:
  explicit Openh264Encoder(const EncoderParams& params) : params_(params) {}
  zarn::Result<void> initialize();

  EncoderParams params_;
  ISVCEncoder* encoder_ = nullptr;
  bool initialized_ = false;
};

}  // namespace zarn_callstream::detail
