/*
 * Wraps an OpenH264 decoder behind checks and a keyframe gate. decode screens the payload size and
 * the access unit's structure, holds back units until one carries an IDR and an SPS, creates the
 * codec on demand and converts a completed I420 picture to RGBA. Every failure goes through drop,
 * which counts the reason, destroys the codec and re-arms the gate, so the next usable unit builds
 * a fresh codec from a keyframe.
 */
#include "platform/zarn_callstream/h264_decoder.h"

#include <wels/codec_api.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/zarn_callstream/detail/annexb.h"
#include "platform/zarn_callstream/detail/yuv.h"

namespace zarn_callstream {

void H264Decoder::CodecRelease::operator()(ISVCDecoder* d) const {
  d->Uninitialize();
  WelsDestroyDecoder(d);
}

H264Decoder::H264Decoder() = default;
H264Decoder::~H264Decoder() = default;
H264Decoder::H264Decoder(H264Decoder&&) noexcept = default;
H264Decoder& H264Decoder::operator=(H264Decoder&&) noexcept = default;

// Destroying the codec rather than flushing it means ensure_codec builds a new one for the next
// unit that passes the keyframe gate.
void H264Decoder::reset() {
  codec_.reset();
  awaiting_keyframe_ = true;
}

zarn::Error H264Decoder::drop(DropReason reason, std::string why) {
  stats_.count_drop(reason);
  // A fresh codec at the next keyframe: no state from a bad stream survives into a good one.
  reset();
  return zarn::make_error(std::move(why));
}

zarn::Result<void> H264Decoder::ensure_codec() {
  if (codec_) return zarn::ok();
  ISVCDecoder* raw = nullptr;
  if (WelsCreateDecoder(&raw) != 0 || raw == nullptr) {
    return zarn::make_error("cannot create an H.264 decoder");
  }
  SDecodingParam p;
  // With zeroed parameters, every decoder setting is zero except the bitstream type set below.
  std::memset(&p, 0, sizeof p);
  p.sVideoProperty.eVideoBsType = VIDEO_BITSTREAM_AVC;
  if (raw->Initialize(&p) != cmResultSuccess) {
    // Initialize failed, so only the raw object is destroyed; codec_ stays empty and the next
    // decode tries to create it again.
    WelsDestroyDecoder(raw);
    return zarn::make_error("cannot initialise the H.264 decoder");
  }
  codec_.reset(raw);
  int log_level = WELS_LOG_QUIET;
  codec_->SetOption(DECODER_OPTION_TRACE_LEVEL, &log_level);
  // Concealment would paint guesses over lost areas; we would rather wait for a keyframe.
  int conceal = ERROR_CON_DISABLE;
  codec_->SetOption(DECODER_OPTION_ERROR_CON_IDC, &conceal);
  return zarn::ok();
}

zarn::Result<std::optional<DecodedFrame>> H264Decoder::decode(
    std::span<const std::uint8_t> payload) {
  if (payload.size() > kMaxPayloadBytes) {
    return drop(DropReason::Oversized,
                "H.264 payload of " + std::to_string(payload.size()) + " bytes exceeds the limit");
  }
  auto info = detail::inspect_access_unit(payload);
  if (!info) return drop(DropReason::Malformed, info.error());
  if (awaiting_keyframe_) {
    // Both an IDR slice and a sequence parameter set are needed to start. A unit without them is
    // counted, but it gives an empty result, not an error.
    if (!info->has_idr || !info->has_sps) {
      stats_.count_drop(DropReason::AwaitingKeyframe);
      return std::optional<DecodedFrame>{};
    }
  }
  ZARN_TRY(ensure_codec());
  unsigned char* planes[3] = {nullptr, nullptr, nullptr};
  SBufferInfo out;
  std::memset(&out, 0, sizeof out);
  const DECODING_STATE state =
      codec_->DecodeFrameNoDelay(payload.data(), static_cast<int>(payload.size()), planes, &out);
  if (state != dsErrorFree) {
    char code[16];
    std::snprintf(code, sizeof code, "0x%x", static_cast<unsigned>(state));
    return drop(DropReason::DecodeError, std::string("H.264 decoding failed (state ") + code + ")");
  }
  // This is cleared on any error-free unit, even one that completes no picture, so the units that
  // follow are decoded.
  awaiting_keyframe_ = false;
  if (out.iBufferStatus != 1 || planes[0] == nullptr) return std::optional<DecodedFrame>{};
  const SSysMEMBuffer& buf = out.UsrData.sSystemBuffer;
  // Each stride must be at least its row width so that the conversion reads every row inside its
  // plane. For a width of 641, the chroma stride must be at least 321.
  if (buf.iWidth <= 0 || buf.iHeight <= 0 || buf.iWidth > kMaxDimension ||
      buf.iHeight > kMaxDimension || buf.iStride[0] < buf.iWidth ||
      buf.iStride[1] < (buf.iWidth + 1) / 2) {
    return drop(DropReason::BadDimensions, "decoded picture size " + std::to_string(buf.iWidth) +
                                               "x" + std::to_string(buf.iHeight) +
                                               " is out of range");
  }
  DecodedFrame frame;
  frame.width = buf.iWidth;
  frame.height = buf.iHeight;
  detail::i420_to_rgba(planes[0], buf.iStride[0], planes[1], planes[2], buf.iStride[1], frame.width,
                       frame.height, frame.rgba);
  ++stats_.frames_decoded;
  return std::optional<DecodedFrame>{std::move(frame)};
}

}  // namespace zarn_callstream
