// Target presets: the settings of VCD, SVCD, DVD, DV and DV50 output in each norm.
#include <cmath>

extern "C" {
#include <libavutil/opt.h>
#include <libavutil/parseutils.h>
}

#include "media/base/ffutils.h"
#include "media/engine/engine.h"
#include "media/engine/options_values.h"
#include "media/log/logger.h"

namespace {

// Indexes kNormRates and each preset's pix_fmts; FILM shares NTSC's frame size and its GOP length
// of 18.
enum TNorm { nmPAL, nmNTSC, nmFILM };

// Frame rate per norm.
constexpr const char* kNormRates[] = {"25", "30000/1001", "24000/1001"};

struct TLibraryOption {
  const char* name;
  const char* value;
};

struct TTargetPreset {
  const char* type;
  const char* video_codec;  // nullptr: unchanged
  const char* audio_codec;  // nullptr: unchanged
  const char* format;
  const char* sizes[2];       // PAL, NTSC (also FILM)
  const char* pix_fmts[3];    // by norm; nullptr: unchanged
  bool gop;                   // g 15 for PAL, 18 for NTSC and FILM
  TLibraryOption library[8];  // library options in order; ends at the first null name
  int sample_rate;
  bool mono_to_stereo;  // true: 1 channel becomes 2; false: 2 channels
  double mux_preload;   // seconds, 0 = unchanged
  const char* aspect;   // the aspect ratio when none is set; nullptr: none
  // The standard's pictures are shown at 4:3 or 16:9 only (MPEG-2 discs): another aspect ratio
  // becomes the nearer of the two.
  bool standard_aspects;
};

// "flags=+scan_offset" of SVCD is the MPEG-2 encoder's private switch scan_offset now.
constexpr TTargetPreset kTargets[] = {
    {"vcd",
     "mpeg1video",
     "mp2",
     "vcd",
     {"352x288", "352x240"},
     {},
     true,
     {{"b", "1150000"},
      {"maxrate", "1150000"},
      {"minrate", "1150000"},
      {"bufsize", "327680"},
      {"ab", "224000"},
      {"packetsize", "2324"},
      {"muxrate", "1411200"}},
     44100,
     false,
     0.44,
     "4:3",
     false},
    {"svcd",
     "mpeg2video",
     "mp2",
     "svcd",
     {"480x576", "480x480"},
     {},
     true,
     {{"b", "2040000"},
      {"maxrate", "2516000"},
      {"minrate", "0"},
      {"bufsize", "1835008"},
      {"scan_offset", "1"},
      {"ab", "224000"},
      {"packetsize", "2324"}},
     44100,
     true,
     0,
     "4:3",
     true},
    {"dvd",
     "mpeg2video",
     "ac3",
     "dvd",
     {"720x576", "720x480"},
     {},
     true,
     {{"b", "6000000"},
      {"maxrate", "9000000"},
      {"minrate", "0"},
      {"bufsize", "1835008"},
      {"ab", "448000"},
      {"packetsize", "2048"},
      {"muxrate", "10080000"}},
     48000,
     true,
     0,
     "16:9",
     true},
    {"dv",
     nullptr,
     nullptr,
     "dv",
     {"720x576", "720x480"},
     {"yuv420p", "yuv411p", "yuv411p"},
     false,
     {},
     48000,
     false,
     0,
     nullptr,
     false},
    {"dv50",
     nullptr,
     nullptr,
     "dv",
     {"720x576", "720x480"},
     {"yuv422p", "yuv422p", "yuv422p"},
     false,
     {},
     48000,
     false,
     0,
     nullptr,
     false},
};

// Frame rate × 1000, rounded: 25000 for PAL, 29970 or 23976 for NTSC.
int RateCode(AVRational ARate) {
  // For example, 30000/1001 gives 29970.03, which rounds to 29970, and 24000/1001 gives 23976, so
  // near rates compare as exact integers.
  return static_cast<int>(std::lround(ARate.num * 1000.0 / ARate.den));
}

// Leaves ANorm untouched when it returns false; 23976 maps to NTSC, not FILM, so a guessed norm is
// never FILM.
bool NormOfRate(AVRational ARate, TNorm& ANorm) {
  if (ARate.den == 0)
    return false;
  int code = RateCode(ARate);
  if (code == 25000) {
    ANorm = nmPAL;
    return true;
  }
  if (code == 29970 || code == 23976) {
    ANorm = nmNTSC;
    return true;
  }
  return false;
}

}  // namespace

// An explicit "pal", "ntsc" or "film" decides the norm; otherwise it is guessed from the output
// frame rate, then the input video rates, then AFallback, before the chosen preset's options are
// applied.
void TCustomFFmpeg::ApplyTarget(const std::string& AType, const std::string& ANorm,
                                const std::string& AFallback) {
  TEngineOptions& o = Options();
  TNorm norm = nmPAL;
  if (ANorm == "pal") {
    norm = nmPAL;
  } else if (ANorm == "ntsc") {
    norm = nmNTSC;
  } else if (ANorm == "film") {
    norm = nmFILM;
  } else {
    // Only reached when the norm has to be guessed; a zero denominator would make every rate
    // lookup meaningless.
    if (o.frame_rate.den == 0)
      throw std::runtime_error("frame_rate is invalid.");
    bool found = NormOfRate(o.frame_rate, norm);
    // The first input rate that names a norm wins; later inputs are not looked at.
    for (size_t i = 0; !found && i < o.input_video_rates.size(); ++i)
      found = NormOfRate(o.input_video_rates[i], norm);
    if (!found)
      norm = AFallback == "film" ? nmFILM : AFallback == "ntsc" ? nmNTSC : nmPAL;
    if (Verbose() > 0)
      LoggerInstance().LogFmt(this, llVerbose, "Assuming %s for target.",
                              norm == nmPAL ? "PAL" : "NTSC");
  }

  const TTargetPreset* target = nullptr;
  // The loop has no break, but the type names in kTargets are distinct, so at most one entry
  // matches.
  for (const TTargetPreset& t : kTargets)
    if (AType == t.type)
      target = &t;
  if (!target)
    throw std::runtime_error("Unknown target type");

  if (target->video_codec)
    ParseOption("vcodec", target->video_codec);
  if (target->audio_codec)
    ParseOption("acodec", target->audio_codec);
  ParseOption("f", target->format);
  // FILM uses the NTSC size, for example 720x480 for "dvd".
  ParseOption("s", target->sizes[norm == nmPAL ? 0 : 1]);
  if (target->pix_fmts[norm])
    ParseOption("pix_fmt", target->pix_fmts[norm]);
  // The rate is forced to the norm's own: an input at 24000/1001 is guessed as NTSC and so gets
  // r=30000/1001.
  ParseOption("r", kNormRates[norm]);
  if (target->gop)
    SetDefaultOption("g", norm == nmPAL ? "15" : "18");
  // Entries after the listed ones are zero-filled, so the loop stops there; DV and DV50 have an
  // empty list and set no library options.
  for (const TLibraryOption& option : target->library) {
    if (!option.name)
      break;
    SetDefaultOption(option.name, option.value);
  }
  // For example, VCD always gets 2 channels, while DVD turns mono into stereo and keeps 6 channels
  // as 6.
  o.audio_sample_rate = target->sample_rate;
  if (!target->mono_to_stereo)
    o.audio_channels = 2;
  else if (o.audio_channels == 1)
    o.audio_channels = 2;
  // Only VCD has a positive preload (0.44 s); the others leave the current value alone.
  if (target->mux_preload > 0)
    o.mux_preload = target->mux_preload;
  o.standard_aspects = target->standard_aspects;
  // A target aspect applies only when no aspect ratio was set (0.0); DV and DV50 have none.
  if (target->aspect && o.frame_aspect_ratio == 0.0) {
    ParseOption("aspect", target->aspect);
    LoggerInstance().Log(this, llInfo,
                         std::string("Assuming ") + target->aspect + " for aspect ratio");
  }
}

// Compares each value asked for this output against what the target left in the options, logs an
// info line for each difference, then clears every asked value, an empty string or -1, whether it
// matched or not.
void TFFmpeg::KeepTargetValues(const std::string& AType, TOutputOptions& ARecord) {
  const TEngineOptions& o = Options();
  auto note = [&](const char* AWhat, const std::string& AKept, const std::string& AAsked) {
    LoggerInstance().LogFmt(this, llInfo, "The %s target keeps its %s %s; %s is not used",
                            AType.c_str(), AWhat, AKept.c_str(), AAsked.c_str());
  };
  if (!ARecord.FrameSize.empty()) {
    int width = 0, height = 0;
    // A size that cannot be parsed is reported as a mismatch too.
    if (av_parse_video_size(&width, &height, ARecord.FrameSize.c_str()) < 0 ||
        width != o.frame_width || height != o.frame_height)
      note("frame size", FormatText("%dx%d", o.frame_width, o.frame_height), ARecord.FrameSize);
    ARecord.FrameSize.clear();
  }
  if (!ARecord.FrameRate.empty()) {
    // Rates within 0.01 frames per second count as equal: 24 against 24000/1001 differs by 0.024,
    // so it is reported.
    AVRational rate{0, 1};
    // "29.97" names the NTSC rate 30000/1001.
    if (av_parse_video_rate(&rate, ARecord.FrameRate.c_str()) < 0 || o.frame_rate.den == 0 ||
        std::fabs(av_q2d(rate) - av_q2d(o.frame_rate)) >= 0.01)
      note("frame rate", FormatText("%d/%d", o.frame_rate.num, o.frame_rate.den),
           ARecord.FrameRate);
    ARecord.FrameRate.clear();
  }
  if (ARecord.AudioSampleRate > 0) {
    if (ARecord.AudioSampleRate != o.audio_sample_rate)
      note("sample rate", FormatText("%d Hz", o.audio_sample_rate),
           FormatText("%d Hz", ARecord.AudioSampleRate));
    ARecord.AudioSampleRate = -1;
  }
  const std::pair<TMediaKind, int*> bitrates[] = {{mkVideo, &ARecord.VideoBitrate},
                                                  {mkAudio, &ARecord.AudioBitrate}};
  // The kept value is the "b" option of that kind's codec options; if it cannot be read, kept
  // stays 0 and any positive asked rate is reported.
  for (auto [kind, asked] : bitrates) {
    if (*asked <= 0)
      continue;
    int64_t kept = 0;
    av_opt_get_int(FFOptions().avcodec_opts(kind), "b", 0, &kept);
    if (kept != *asked)
      note(kind == mkVideo ? "video bit rate" : "audio bit rate",
           FormatText("%lld bit/s", static_cast<long long>(kept)), FormatText("%d bit/s", *asked));
    *asked = -1;
  }
}
