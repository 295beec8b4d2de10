// Hardware encoders for the H.264 and H.265 streams of an output whose record prefers them:
// which one a task uses is decided when its run starts, trying VAAPI, then NVENC, then QSV,
// and the task falls back to the software encoder when none works on the machine.
#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>

extern "C" {
#include <libavutil/hwcontext.h>
}

enum THardwareKind { hkVAAPI, hkNVENC, hkQSV };

struct THardwareEncoder {
  THardwareKind Kind;
  const char* KindName;  // "VAAPI", "NVENC", "QSV"
  const char* Software;  // the software encoder it stands in for: "libx264", "libx265"
  const char* Name;      // the library's encoder: "h264_vaapi", ...
  AVHWDeviceType Device;
  // The encoder takes pictures in the device's memory: each picture is uploaded (VAAPI). The
  // others take pictures in system memory.
  bool UploadsPictures;
};

// Every hardware encoder, in the order of trial for each software encoder.
std::span<const THardwareEncoder> HardwareEncoders();

// Whether a hardware encoder works here. The default probe: the libraries have the encoder,
// its device opens, and the encoder opens on it for a small picture (the library's own
// messages of the trial are kept out of the log).
using THardwareProbe = std::function<bool(const THardwareEncoder& AEncoder)>;
bool ProbeHardwareEncoder(const THardwareEncoder& AEncoder);

// The probe the runs of every task use from now on; an empty one restores the default. For
// tests, which stand in for machines with each kind of device.
void SetHardwareProbe(THardwareProbe AProbe);
THardwareProbe CurrentHardwareProbe();

// The first hardware encoder for ASoftware (in the order VAAPI, NVENC, QSV) that AProbe finds
// working; nullptr when none does or ASoftware has none.
const THardwareEncoder* ChooseHardwareEncoder(std::string_view ASoftware,
                                              const THardwareProbe& AProbe);

// Whether ASoftware is an encoder that hardware encoders stand in for.
bool HasHardwareEncoders(std::string_view ASoftware);

struct AVCodec;
struct AVCodecContext;
struct AVDictionary;
struct AVFrame;

// Replaces the software encoder AEnc (codec ACodec, private options AOptions) by one of AEncoder
// on a device of its own (ADevice): what the stream is (size, rates, aspect, tag, header
// placement, rate control, colours) is kept, the software encoder's constant quality becomes the
// hardware one's. False, with nothing changed, when the device does not open.
bool SwitchToHardware(AVCodecContext*& AEnc, const AVCodec*& ACodec, AVDictionary*& AOptions,
                      AVBufferRef*& ADevice, const THardwareEncoder& AEncoder);
// Before the encoder opens: an encoder of device pictures gets its picture pool and the device's
// pixel format. Returns whether it did (throws when the pool cannot be made); after the opening
// KeepSystemFormat gives the context back the system-memory format the engine converts into.
bool AttachDeviceFrames(AVCodecContext* AEnc, const THardwareEncoder* AEncoder,
                        AVBufferRef* ADevice);
void KeepSystemFormat(AVCodecContext* AEnc);
// APicture in the device's memory, for an encoder with a picture pool. Throws on failure.
AVFrame* UploadPicture(AVCodecContext* AEnc, const AVFrame* APicture);
