/*
 * Decides whether a picture stream can be cut by copying its inner groups of pictures and
 * re-encoding only the edges. SmartCutRefusal first checks that the stream is video. It then maps
 * the codec to one encoder name, checks that this build has that encoder and that it can write the
 * stream's pixel format, and refuses streams with no size or with interlaced pictures. Last, it
 * passes the codec-specific header checks to the H.264 and HEVC helpers or to an inline MPEG-4
 * branch. The first failing check returns its reason, and an empty string means every check
 * passed.
 */
#include "media/engine/smart_cut.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/pixdesc.h>
}

#include "media/engine/options_values.h"

namespace {

// The encoder that makes pictures of ACodec which the copied ones can follow, null for none.
const char* MatchingEncoderName(AVCodecID ACodec) {
  switch (ACodec) {
    case AV_CODEC_ID_H264: return "libx264";
    case AV_CODEC_ID_HEVC: return "libx265";
    case AV_CODEC_ID_MPEG4: return "mpeg4";
    default: return nullptr;
  }
}

// With no pix_fmts list the encoder declares no formats, so any format is accepted; otherwise the
// list is scanned up to its AV_PIX_FMT_NONE end.
bool EncoderWrites(const AVCodec* AEncoder, int AFormat) {
  if (!AEncoder->pix_fmts)
    return true;
  for (const AVPixelFormat* f = AEncoder->pix_fmts; *f != AV_PIX_FMT_NONE; ++f)
    if (*f == AFormat)
      return true;
  return false;
}

std::string H264Refusal(const AVCodecParameters* APar) {
  const int profile = APar->profile;
  // An unknown profile is excluded before the intra test, because the unknown value is negative
  // and its bits would test as carrying the intra flag.
  if (profile != FF_PROFILE_UNKNOWN && (profile & FF_PROFILE_H264_INTRA))
    return "its H.264 profile is an intra-only one";
  // The constrained flag is masked off so that a constrained variant matches the case of its base
  // profile.
  switch (profile & ~FF_PROFILE_H264_CONSTRAINED) {
    case FF_PROFILE_UNKNOWN:
    case FF_PROFILE_H264_BASELINE:
    case FF_PROFILE_H264_MAIN:
    case FF_PROFILE_H264_HIGH:
    case FF_PROFILE_H264_HIGH_10:
    case FF_PROFILE_H264_HIGH_422:
    case FF_PROFILE_H264_HIGH_444_PREDICTIVE: break;
    default: return FormatText("its H.264 profile (%d) has no encoder here", profile);
  }
  // The copied pictures keep the header's parameter sets; the re-encoded ones bring their own.
  if (APar->extradata_size < 7 || APar->extradata[0] != 1)
    return "its parameter sets are not in the stream's header (avcC)";
  return {};
}

// The header must be long enough and start with 1, as the record the refusal text names does, so
// that the copied pictures can share the parameter sets kept there.
std::string HevcRefusal(const AVCodecParameters* APar) {
  if (APar->extradata_size < 23 || APar->extradata[0] != 1)
    return "its parameter sets are not in the stream's header (hvcC)";
  return {};
}

}  // namespace

std::string SmartCutRefusal(const AVCodecParameters* APar) {
  if (!APar || APar->codec_type != AVMEDIA_TYPE_VIDEO)
    return "it is not a picture stream";
  const char* name = MatchingEncoderName(APar->codec_id);
  // The codec name is looked up before the null test so that the refusal can name the codec.
  const char* codec = avcodec_get_name(APar->codec_id);
  if (!name)
    return FormatText("no encoder here makes %s pictures that copied ones can follow", codec);
  const AVCodec* encoder = avcodec_find_encoder_by_name(name);
  if (!encoder)
    return FormatText("the %s encoder is missing", name);
  if (APar->width <= 0 || APar->height <= 0)
    return "its picture size is unknown";
  // An unknown format value has no name and is refused here, before the encoder's format list is
  // scanned.
  const char* format = av_get_pix_fmt_name(static_cast<AVPixelFormat>(APar->format));
  if (!format)
    return "its pixel format is unknown";
  if (!EncoderWrites(encoder, APar->format))
    return FormatText("the %s encoder cannot write %s pictures", name, format);
  // An unknown field order is let through; only a known order other than progressive refuses the
  // cut.
  if (APar->field_order != AV_FIELD_UNKNOWN && APar->field_order != AV_FIELD_PROGRESSIVE)
    return "its pictures are interlaced";
  switch (APar->codec_id) {
    case AV_CODEC_ID_H264: return H264Refusal(APar);
    case AV_CODEC_ID_HEVC: return HevcRefusal(APar);
    case AV_CODEC_ID_MPEG4:
      // MPEG-4 pictures, like those of the other two codecs, need their headers in the stream's
      // extradata.
      if (APar->extradata_size <= 0)
        return "its headers are not in the stream's header";
      // AVI keeps no presentation times: where reordered pictures show is not known.
      if (APar->video_delay > 0 && APar->codec_tag != 0 &&
          APar->codec_tag != MKTAG('m', 'p', '4', 'v'))
        return "its pictures are reordered and its container does not say when they show";
      return {};
    default: return {};
  }
}
