/*
 * Wraps an OpenH264 encoder that turns I420 pictures into H.264 bytes, with settings taken from
 * EncoderParams. open creates the library encoder and initializes it. reopen tears down and
 * re-initializes the same encoder with a new minimum QP, and encode feeds one picture at a time.
 * initialized_ records whether Uninitialize is owed, and the destructor and reopen both consult
 * it.
 */
#include "platform/zarn_callstream/detail/openh264_encoder.h"

#include <wels/codec_api.h>

#include <cstring>
#include <string>

namespace zarn_callstream::detail {
namespace {

// Bits per pixel per second: enough for sharp text on a mostly still screen, a clear face on
// the camera; the ceiling lets a scene change through without a long blur.
constexpr double kCameraBitsPerPixel = 0.11;  // ~1 Mbit/s at 640x480x30
constexpr double kScreenBitsPerPixel = 0.07;  // ~2.6 Mbit/s at 1280x960x30

}  // namespace

zarn::Result<std::unique_ptr<Openh264Encoder>> Openh264Encoder::open(const EncoderParams& params) {
  std::unique_ptr<Openh264Encoder> enc(new Openh264Encoder(params));
  // Both a nonzero return and a null handle count as failure.
  if (WelsCreateSVCEncoder(&enc->encoder_) != 0 || enc->encoder_ == nullptr) {
    return zarn::make_error("cannot create an H.264 encoder");
  }
  // On failure the half-built encoder is destroyed. Its destructor calls Uninitialize only if
  // initialize had set initialized_.
  ZARN_TRY(enc->initialize());
  return enc;
}

Openh264Encoder::~Openh264Encoder() {
  if (encoder_ == nullptr) return;
  if (initialized_) encoder_->Uninitialize();
  WelsDestroySVCEncoder(encoder_);
}

zarn::Result<void> Openh264Encoder::reopen(int min_qp) {
  params_.min_qp = min_qp;
  // Cleared before re-initializing, so if initialize fails the destructor does not call
  // Uninitialize a second time.
  if (initialized_) encoder_->Uninitialize();
  initialized_ = false;
  return initialize();
}

zarn::Result<void> Openh264Encoder::initialize() {
  const bool screen = params_.tuning == Tuning::Screen;
  SEncParamExt p;
  // Zeroed first so that any field GetDefaultParams leaves untouched starts at 0.
  std::memset(&p, 0, sizeof p);
  encoder_->GetDefaultParams(&p);
  p.iUsageType = screen ? SCREEN_CONTENT_REAL_TIME : CAMERA_VIDEO_REAL_TIME;
  p.iPicWidth = params_.width;
  p.iPicHeight = params_.height;
  p.fMaxFrameRate = static_cast<float>(params_.fps);
  const double pixels_per_second = double(params_.width) * params_.height * params_.fps;
  // At 1920x1080x30 on a screen, 62,208,000 pixels/s x 0.07 gives 4,354,560 bits/s, and the
  // maximum below is twice that, 8,709,120.
  p.iTargetBitrate =
      static_cast<int>(pixels_per_second * (screen ? kScreenBitsPerPixel : kCameraBitsPerPixel));
  p.iMaxBitrate = p.iTargetBitrate * 2;
  p.iRCMode = RC_BITRATE_MODE;
  // A screen would rather drop a frame than smear text; a face would rather stay fluid.
  p.bEnableFrameSkip = screen;
  // A min_qp of zero or less picks the tuning's default floor of 16 or 12. reopen is the way to
  // change it.
  p.iMinQp = params_.min_qp > 0 ? params_.min_qp : (screen ? 16 : 12);
  p.iMaxQp = 51;
  p.iSpatialLayerNum = 1;
  p.iTemporalLayerNum = 1;
  p.uiIntraPeriod = 0;  // keyframes are scheduled by the caller
  p.iNumRefFrame = 1;
  p.iMultipleThreadIdc = 1;  // the caller decides which thread encodes
  p.iComplexityMode = LOW_COMPLEXITY;
  p.iEntropyCodingModeFlag = 0;
  p.bEnableDenoise = false;
  p.bEnableBackgroundDetection = !screen;
  p.bEnableAdaptiveQuant = !screen;
  p.bEnableSceneChangeDetect = true;
  p.bEnableLongTermReference = false;
  p.eSpsPpsIdStrategy = CONSTANT_ID;
  SSpatialLayerConfig& layer = p.sSpatialLayers[0];
  layer.iVideoWidth = params_.width;
  layer.iVideoHeight = params_.height;
  layer.fFrameRate = p.fMaxFrameRate;
  layer.iSpatialBitrate = p.iTargetBitrate;
  layer.iMaxSpatialBitrate = p.iMaxBitrate;
  layer.uiProfileIdc = PRO_BASELINE;
  layer.sSliceArgument.uiSliceMode = SM_SINGLE_SLICE;
  int log_level = WELS_LOG_QUIET;
  encoder_->SetOption(ENCODER_OPTION_TRACE_LEVEL, &log_level);
  const int rc = encoder_->InitializeExt(&p);
  if (rc != cmResultSuccess) {
    return zarn::make_error("H.264 encoder refused its settings (code " + std::to_string(rc) + ")");
  }
  // Set after InitializeExt, which is the call that configures the encoder.
  int format = videoFormatI420;
  encoder_->SetOption(ENCODER_OPTION_DATAFORMAT, &format);
  initialized_ = true;
  return zarn::ok();
}

zarn::Result<EncodedPicture> Openh264Encoder::encode(I420Picture& picture,
                                                     std::int64_t timestamp_ms,
                                                     bool force_keyframe) {
  // The encoder was initialized for params_' size, so a picture of another size is refused rather
  // than encoded.
  if (picture.width() != params_.width || picture.height() != params_.height) {
    return zarn::make_error("picture size differs from the encoder's");
  }
  // Requests an IDR for this call. Since uiIntraPeriod is 0, there is no periodic keyframe
  // schedule, and this flag is how callers ask for one.
  if (force_keyframe) encoder_->ForceIntraFrame(true);
  SSourcePicture src;
  std::memset(&src, 0, sizeof src);
  src.iColorFormat = videoFormatI420;
  src.iPicWidth = picture.width();
  src.iPicHeight = picture.height();
  src.iStride[0] = picture.y_stride();
  src.iStride[1] = src.iStride[2] = picture.uv_stride();
  src.pData[0] = picture.y();
  src.pData[1] = picture.u();
  src.pData[2] = picture.v();
  src.uiTimeStamp = timestamp_ms;
  SFrameBSInfo info;
  std::memset(&info, 0, sizeof info);
  const int rc = encoder_->EncodeFrame(&src, &info);
  if (rc != cmResultSuccess) {
    return zarn::make_error("H.264 encoder failed (code " + std::to_string(rc) + ")");
  }
  EncodedPicture out;
  // A skipped frame, which is possible on screens because frame skip is on, returns empty bytes
  // with keyframe false.
  if (info.eFrameType == videoFrameTypeSkip || info.eFrameType == videoFrameTypeInvalid) {
    return out;
  }
  out.keyframe = info.eFrameType == videoFrameTypeIDR;
  out.bytes.reserve(static_cast<std::size_t>(info.iFrameSizeInBytes));
  // Sums each layer's NAL lengths and copies that many bytes from pBsBuf in one run, which relies
  // on the layer's NAL units lying back to back in its buffer.
  for (int l = 0; l < info.iLayerNum; ++l) {
    const SLayerBSInfo& layer = info.sLayerInfo[l];
    std::size_t size = 0;
    for (int n = 0; n < layer.iNalCount; ++n)
      size += static_cast<std::size_t>(layer.pNalLengthInByte[n]);
    out.bytes.insert(out.bytes.end(), layer.pBsBuf, layer.pBsBuf + size);
  }
  return out;
}

}  // namespace zarn_callstream::detail
