// Hardware encoders: the choice at the start of a run, the stream's switch from its software
// encoder, the device frame pool and the upload of each picture.
#include "media/engine/hw_encoder.h"

#include <cstdlib>
#include <mutex>
#include <stdexcept>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/dict.h>
}

#include "media/base/ffutils.h"
#include "media/engine/options_values.h"
#include "media/loader/ffmpeg_loader.h"
#include "media/log/logger.h"

namespace {

constexpr THardwareEncoder kHardwareEncoders[] = {
    {hkVAAPI, "VAAPI", "libx264", "h264_vaapi", AV_HWDEVICE_TYPE_VAAPI, true},
    {hkNVENC, "NVENC", "libx264", "h264_nvenc", AV_HWDEVICE_TYPE_CUDA, false},
    {hkQSV, "QSV", "libx264", "h264_qsv", AV_HWDEVICE_TYPE_QSV, false},
    {hkVAAPI, "VAAPI", "libx265", "hevc_vaapi", AV_HWDEVICE_TYPE_VAAPI, true},
    {hkNVENC, "NVENC", "libx265", "hevc_nvenc", AV_HWDEVICE_TYPE_CUDA, false},
    {hkQSV, "QSV", "libx265", "hevc_qsv", AV_HWDEVICE_TYPE_QSV, false},
};

std::mutex g_probe_mutex;  // protects g_probe
THardwareProbe g_probe;

// A pool of device pictures of AFormat (system-memory layout) and size for AEncoder; nullptr
// when the device refuses it.
AVBufferRef* DeviceFrames(AVBufferRef* ADevice, AVPixelFormat AFormat, int AWidth, int AHeight) {
  AVBufferRef* frames = av_hwframe_ctx_alloc(ADevice);
  if (!frames)
    return nullptr;
  auto* fc = reinterpret_cast<AVHWFramesContext*>(frames->data);
  fc->format = AV_PIX_FMT_VAAPI;
  fc->sw_format = AFormat;
  fc->width = AWidth;
  fc->height = AHeight;
  fc->initial_pool_size = 20;
  if (av_hwframe_ctx_init(frames) < 0)
    av_buffer_unref(&frames);
  return frames;
}

// The system-memory pixel format the engine hands a hardware encoder: NV12 for device
// pictures, else ASoftware when the encoder takes it, else NV12.
AVPixelFormat PictureFormat(const THardwareEncoder& AEncoder, const AVCodec* ACodec,
                            AVPixelFormat ASoftware) {
  if (!AEncoder.UploadsPictures && ACodec->pix_fmts)
    for (const AVPixelFormat* p = ACodec->pix_fmts; *p != AV_PIX_FMT_NONE; ++p)
      if (*p == ASoftware)
        return ASoftware;
  return AV_PIX_FMT_NV12;
}

}  // namespace

std::span<const THardwareEncoder> HardwareEncoders() { return kHardwareEncoders; }

bool ProbeHardwareEncoder(const THardwareEncoder& AEncoder) {
  const AVCodec* codec = avcodec_find_encoder_by_name(AEncoder.Name);
  if (!codec)
    return false;
  // Most machines lack most devices: the library's complaints about that are not the user's.
  TQuietLibraryLog quiet;
  AVBufferRef* device = nullptr;
  if (av_hwdevice_ctx_create(&device, AEncoder.Device, nullptr, nullptr, 0) < 0)
    return false;
  AVCodecContext* enc = avcodec_alloc_context3(codec);
  bool works = false;
  if (enc) {
    enc->width = 320;
    enc->height = 240;
    enc->time_base = AVRational{1, 25};
    enc->framerate = AVRational{25, 1};
    enc->pix_fmt = AV_PIX_FMT_NV12;
    bool ready = true;
    if (AEncoder.UploadsPictures) {
      enc->hw_frames_ctx = DeviceFrames(device, AV_PIX_FMT_NV12, enc->width, enc->height);
      enc->pix_fmt = AV_PIX_FMT_VAAPI;
      ready = enc->hw_frames_ctx != nullptr;
    } else {
      enc->hw_device_ctx = av_buffer_ref(device);
    }
    std::lock_guard lock(CodecLock());
    works = ready && avcodec_open2(enc, codec, nullptr) >= 0;
    avcodec_free_context(&enc);
  }
  av_buffer_unref(&device);
  return works;
}

void SetHardwareProbe(THardwareProbe AProbe) {
  std::lock_guard lock(g_probe_mutex);
  g_probe = std::move(AProbe);
}

THardwareProbe CurrentHardwareProbe() {
  std::lock_guard lock(g_probe_mutex);
  return g_probe ? g_probe : THardwareProbe(ProbeHardwareEncoder);
}

const THardwareEncoder* ChooseHardwareEncoder(std::string_view ASoftware,
                                              const THardwareProbe& AProbe) {
  for (const THardwareEncoder& e : kHardwareEncoders)
    if (ASoftware == e.Software && AProbe(e))
      return &e;
  return nullptr;
}

bool HasHardwareEncoders(std::string_view ASoftware) {
  for (const THardwareEncoder& e : kHardwareEncoders)
    if (ASoftware == e.Software)
      return true;
  return false;
}

// ---- a stream's switch ------------------------------------------------------------------------

bool SwitchToHardware(AVCodecContext*& AEnc, const AVCodec*& ACodec, AVDictionary*& AOptions,
                      AVBufferRef*& ADevice, const THardwareEncoder& AEncoder) {
  const AVCodec* codec = avcodec_find_encoder_by_name(AEncoder.Name);
  if (!codec)
    return false;
  AVBufferRef* device = nullptr;
  {
    TQuietLibraryLog quiet;
    if (av_hwdevice_ctx_create(&device, AEncoder.Device, nullptr, nullptr, 0) < 0)
      return false;
  }
  const AVCodecContext* soft = AEnc;
  AVCodecContext* enc = avcodec_alloc_context3(codec);
  if (!enc) {
    av_buffer_unref(&device);
    throw std::runtime_error("Out of memory");
  }
  // What the stream is: size, rates, aspect, tag, header placement and rate control.
  enc->codec_type = AVMEDIA_TYPE_VIDEO;
  enc->codec_id = codec->id;
  enc->width = soft->width;
  enc->height = soft->height;
  enc->time_base = soft->time_base;
  enc->framerate = soft->framerate;
  enc->sample_aspect_ratio = soft->sample_aspect_ratio;
  enc->codec_tag = soft->codec_tag;
  enc->flags |= soft->flags & AV_CODEC_FLAG_GLOBAL_HEADER;
  enc->thread_count = soft->thread_count;
  enc->bit_rate = soft->bit_rate;
  enc->rc_max_rate = soft->rc_max_rate;
  enc->rc_buffer_size = soft->rc_buffer_size;
  if (soft->gop_size > 0)
    enc->gop_size = soft->gop_size;
  enc->color_range = soft->color_range;
  enc->colorspace = soft->colorspace;
  enc->color_primaries = soft->color_primaries;
  enc->color_trc = soft->color_trc;
  enc->pix_fmt = PictureFormat(AEncoder, codec, soft->pix_fmt);
  // The software encoder's own options mean nothing to the hardware one; its constant quality
  // becomes the hardware encoder's.
  AVDictionary* opts = nullptr;
  const AVDictionaryEntry* crf = av_dict_get(AOptions, "crf", nullptr, 0);
  if (crf && enc->bit_rate <= 0) {
    const int quality = std::atoi(crf->value);
    if (AEncoder.Kind == hkNVENC) {
      av_dict_set(&opts, "rc", "vbr", 0);
      av_dict_set(&opts, "cq", crf->value, 0);
    } else {
      enc->global_quality = quality;
    }
  }
  if (!AEncoder.UploadsPictures)
    enc->hw_device_ctx = av_buffer_ref(device);

  avcodec_free_context(&AEnc);
  av_dict_free(&AOptions);
  av_buffer_unref(&ADevice);
  AEnc = enc;
  ACodec = codec;
  AOptions = opts;
  ADevice = device;
  return true;
}

bool AttachDeviceFrames(AVCodecContext* AEnc, const THardwareEncoder* AEncoder,
                        AVBufferRef* ADevice) {
  if (!AEncoder || !AEncoder->UploadsPictures || !ADevice)
    return false;
  av_buffer_unref(&AEnc->hw_frames_ctx);
  AEnc->hw_frames_ctx = DeviceFrames(ADevice, AEnc->pix_fmt, AEnc->width, AEnc->height);
  if (!AEnc->hw_frames_ctx)
    throw std::runtime_error(
        FormatText("Cannot set up the %s pictures for %s", AEncoder->KindName, AEncoder->Name));
  AEnc->pix_fmt = AV_PIX_FMT_VAAPI;
  return true;
}

void KeepSystemFormat(AVCodecContext* AEnc) {
  // The engine scales and converts into, and hooks read, the pictures' system-memory format;
  // the upload before each send turns them into device pictures.
  if (AEnc->hw_frames_ctx)
    AEnc->pix_fmt = reinterpret_cast<AVHWFramesContext*>(AEnc->hw_frames_ctx->data)->sw_format;
}

AVFrame* UploadPicture(AVCodecContext* AEnc, const AVFrame* APicture) {
  AVFrame* device = av_frame_alloc();
  if (!device)
    throw std::runtime_error("Out of memory");
  if (av_hwframe_get_buffer(AEnc->hw_frames_ctx, device, 0) < 0 ||
      av_hwframe_transfer_data(device, APicture, 0) < 0 ||
      av_frame_copy_props(device, APicture) < 0) {
    av_frame_free(&device);
    throw std::runtime_error("Cannot upload a picture to the encoder's device");
  }
  return device;
}
