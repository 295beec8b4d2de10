/*
 * Decides, for one conversion row, whether its video and its audio may be copied packet for packet
 * into the output instead of being encoded, and if not, why not. ReadCopyFacts reads the input
 * once: codecs, size, rates, rotation, interlacing and whether joined inputs match, plus bit
 * rates, measured from the packets when the header lacks them. CompleteCopyFacts narrows those
 * facts to the row's audio track and adds what the output container and the record's encoders
 * imply. PlanStreamCopy checks the row's request and the record against the facts, one decision
 * per stream kind, and ApplyCopyPlan turns a copy decision into "copy" codecs with the encoding
 * options cleared. PlanRowCopy and RowCopyText chain these steps for a row, and the two text
 * functions render a plan for the list and for the log.
 */
#include "app/core/stream_copy_plan.h"

#include "app/core/conversion_row.h"
#include "media/engine/smart_cut.h"
#include "presets/catalogue.h"
#include "presets/output_record.h"

#include <QCoreApplication>
#include <QStringList>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libavutil/pixdesc.h>
}

namespace {

// ---- what the row asks --------------------------------------------------------------------

// "320*240" or "320x240"; false for anything else.
bool ParseSize(const std::string& AText, int& AWidth, int& AHeight) {
  // The first '*' or 'x' splits the text; one at the start or at the end leaves a side empty, so
  // "x240" and "320x" are refused before any number is read.
  const size_t sep = AText.find_first_of("*x");
  if (sep == std::string::npos || sep == 0 || sep + 1 >= AText.size())
    return false;
  char* end = nullptr;
  AWidth = static_cast<int>(std::strtol(AText.c_str(), &end, 10));
  // strtol must stop exactly at the separator: in "32a0x240" it stops at 'a' and fails. For
  // "320x240" it gives 320, then the height must run to the end of the text.
  if (end != AText.c_str() + sep)
    return false;
  AHeight = static_cast<int>(std::strtol(AText.c_str() + sep + 1, &end, 10));
  return *end == '\0' && AWidth > 0 && AHeight > 0;
}

// "25", "29.97", "30000/1001"; 0 for anything else.
double ParseRate(const std::string& AText) {
  char* end = nullptr;
  const double value = std::strtod(AText.c_str(), &end);
  // A '/' after the first number makes a fraction: "30000/1001" gives 29.97. A zero or missing
  // denominator, or text after either number, gives 0. So does an empty text, which reads as 0.
  if (*end == '/') {
    const double den = std::strtod(end + 1, &end);
    return *end == '\0' && den > 0 ? value / den : 0;
  }
  return *end == '\0' && value > 0 ? value : 0;
}

// "16:9" and the like as a number; 0 for anything else.
double ParseAspect(const std::string& AText) {
  const size_t sep = AText.find(':');
  // Without a colon the text may still be a decimal or a fraction, such as "1.7778" or "16/9".
  if (sep == std::string::npos)
    return ParseRate(AText);
  const double num = std::atof(AText.substr(0, sep).c_str());
  const double den = std::atof(AText.substr(sep + 1).c_str());
  return num > 0 && den > 0 ? num / den : 0;
}

// The value of the last line "AName=..." of an option text, or empty.
std::string OptionValue(const std::string& AText, const char* AName) {
  std::string value;
  // Each matching line overwrites the value, so a later line wins over an earlier one.
  for (const TOptionLine& line : OptionTextLines(AText))
    if (line.first == AName)
      value = line.second;
  return value;
}

bool TouchesPicture(const TRowEdits& e, const TVideoCopyFact& AVideo) {
  // Any true term means the pictures change. Deinterlacing set to Auto counts only when the input
  // is interlaced, and auto-rotation only when the stored rotation is not a whole turn.
  return e.AutoCrop || e.HasCrop() || e.Rotate != 0 || e.FlipHorizontal || e.FlipVertical ||
         !e.WatermarkText.isEmpty() || !e.WatermarkImage.isEmpty() ||
         e.SubtitleMode == TSubtitleMode::Burn || e.Deinterlace == TDeinterlace::On ||
         (e.Deinterlace == TDeinterlace::Auto && AVideo.Interlaced) ||
         (e.AutoRotate && AVideo.Rotation % 360 != 0);
}

bool TouchesSound(const TRowEdits& e) {
  // A zero or non-finite volume or loudness target counts as no change to the sound.
  return (e.VolumeDb != 0.0 && std::isfinite(e.VolumeDb)) ||
         (e.LoudnessLufs != 0.0 && std::isfinite(e.LoudnessLufs));
}

// Why the row encodes every stream, or empty.
QString RowReason(const TCopyFacts& AFacts, const TCopyRequest& q) {
  // These reasons force both the video and the audio to be encoded. VideoReason and AudioReason
  // check them first, so they name the cause when several apply.
  if (q.Edits.Reencode)
    return "the row re-encodes";
  if (q.Edits.TargetSizeMb > 0)
    return "the row has a target size";
  if (q.Joined && !AFacts.InputsAlike)
    return "the joined files differ";
  return {};
}

// Why the video must be encoded, or empty when it may be copied.
QString VideoReason(const TCopyFacts& AFacts, const TOutputOptions& r, const TCopyRequest& q) {
  const TVideoCopyFact& v = AFacts.Video;
  if (QString why = RowReason(AFacts, q); !why.isEmpty())
    return why;
  if (TouchesPicture(q.Edits, v))
    return "an edit changes the picture";
  if (AFacts.PicturesWatched)
    return "the preview shows the pictures";
  if (!r.VideoFilters.empty())
    return "the format filters the picture";
  if (!v.Holdable)
    return "the container cannot hold the codec";
  if (q.Trimmed && !AFacts.SmartCutPossible)
    return "a trim is cut exactly only when encoded";
  // A remux row stops here. Once nothing edits, filters or trims the picture and the container
  // holds the codec, the video is copied whatever codec, size, rate or bit rate the format asks.
  if (q.Remux)
    return {};
  // 0 means no encoder was found for the format: none named, "copy", or an unknown name. It counts
  // as a mismatch, like a different codec.
  if (AFacts.VideoEncoderCodec == 0 || AFacts.VideoEncoderCodec != v.CodecId)
    return "the format encodes another codec";
  // A size that cannot be parsed counts as different, as does any difference on either side:
  // "1280x720" for a 1920x1080 input encodes.
  if (int w = 0, h = 0;
      !r.FrameSize.empty() && (!ParseSize(r.FrameSize, w, h) || w != v.Width || h != v.Height))
    return "another size";
  if (!r.FrameRate.empty()) {
    // Rates within 0.01 frames per second match. "30000/1001" asks 29.97003, so a 29.97 input is
    // copied, while "30" differs by 0.03 and encodes. An unknown input rate never matches.
    const double asked = ParseRate(r.FrameRate);
    if (asked <= 0 || v.FrameRate <= 0 || std::abs(asked - v.FrameRate) >= 0.01)
      return "another frame rate";
  }
  if (!r.FrameAspectRatio.empty()) {
    const double asked = ParseAspect(r.FrameAspectRatio);
    // The shown aspect is width times the sample aspect over height, with a square sample when it
    // is unknown. For 720x576 at 64:45 that is 1024/576 = 1.7778, which matches "16:9" within the
    // 1% allowed.
    const double sar = v.SarNum > 0 && v.SarDen > 0 ? double(v.SarNum) / v.SarDen : 1.0;
    const double shown = v.Height > 0 ? v.Width * sar / v.Height : 0;
    if (asked <= 0 || shown <= 0 || std::abs(asked / shown - 1.0) > 0.01)
      return "another aspect";
  }
  // A pix_fmt name the library does not know cannot equal the input's format, so it also forces
  // encoding.
  if (const std::string pix = OptionValue(r.ExtOptions, "pix_fmt");
      !pix.empty() && av_get_pix_fmt(pix.c_str()) != v.PixelFormat)
    return "another pixel format";
  // The input must be at or below the format's bit rate to be copied. With 2000000 asked, a
  // 1500000 input is copied, while a 2500000 input, or one of unknown rate, is encoded.
  if (r.VideoBitrate > 0 && (v.BitRate <= 0 || v.BitRate > r.VideoBitrate))
    return v.BitRate <= 0 ? "its bit rate is unknown" : "its bit rate is above the format's";
  // The iPods play H.264 Baseline only.
  if (r.VideoPreset.rfind("libx264-ipod", 0) == 0 && v.Profile != FF_PROFILE_H264_BASELINE &&
      v.Profile != FF_PROFILE_H264_CONSTRAINED_BASELINE)
    return "the device plays another profile";
  return {};
}

QString AudioReason(const TCopyFacts& AFacts, const TOutputOptions& r, const TCopyRequest& q) {
  if (QString why = RowReason(AFacts, q); !why.isEmpty())
    return why;
  // A negative AudioVolume, or exactly 256, leaves the sound as it is; any other value counts as a
  // change.
  if (TouchesSound(q.Edits) || (r.AudioVolume >= 0 && r.AudioVolume != 256))
    return "an edit changes the sound";
  // Copied packets are cut exactly, and in step with encoded pictures, only by a smart cut.
  if (q.Trimmed && !AFacts.SmartCutPossible)
    return "a trim is cut exactly only when encoded";
  // Each kept stream must pass every check. The first failure names the reason and makes all the
  // audio encoded, since the plan has one decision for all audio streams.
  for (const TAudioCopyFact& a : AFacts.Audio) {
    if (!a.Holdable)
      return "the container cannot hold the codec";
    // For a remux, only whether the container holds each codec is checked.
    if (q.Remux)
      continue;
    if (AFacts.AudioEncoderCodec == 0 || AFacts.AudioEncoderCodec != a.CodecId)
      return "the format encodes another codec";
    if (r.AudioChannels > 0 && r.AudioChannels != a.Channels)
      return "other channels";
    if (r.AudioSampleRate > 0 && r.AudioSampleRate != a.SampleRate)
      return "another sample rate";
    if (r.AudioBitrate > 0 && (a.BitRate <= 0 || a.BitRate > r.AudioBitrate))
      return a.BitRate <= 0 ? "its bit rate is unknown" : "its bit rate is above the format's";
  }
  return {};
}

// ---- the input's facts --------------------------------------------------------------------

int RotationOf(const AVStream* AStream) {
  // Without a display matrix the picture is taken as upright.
  const uint8_t* matrix = av_stream_get_side_data(AStream, AV_PKT_DATA_DISPLAYMATRIX, nullptr);
  if (!matrix)
    return 0;
  const double angle = av_display_rotation_get(reinterpret_cast<const int32_t*>(matrix));
  if (!std::isfinite(angle))
    return 0;
  // The library gives a counterclockwise angle in degrees, so its negation, rounded to whole
  // degrees, is the clockwise turn. A matrix reading 90 yields -90, and since % keeps the sign,
  // the result may be negative.
  return static_cast<int>(std::lround(-angle)) % 360;
}

// The containers that do not say which codecs they hold: what their players take.
bool HeldByDefault(const AVOutputFormat* AFormat, AVCodecID ACodec) {
  // Used only when the library cannot answer for a container. A container not in the table, or a
  // codec not in its list, counts as not held.
  static const std::map<std::string, std::vector<AVCodecID>> kHeld = {
      {"mpegts",
       {AV_CODEC_ID_H264, AV_CODEC_ID_HEVC, AV_CODEC_ID_MPEG1VIDEO, AV_CODEC_ID_MPEG2VIDEO,
        AV_CODEC_ID_MPEG4, AV_CODEC_ID_AAC, AV_CODEC_ID_MP3, AV_CODEC_ID_MP2, AV_CODEC_ID_AC3,
        AV_CODEC_ID_EAC3, AV_CODEC_ID_DTS, AV_CODEC_ID_OPUS, AV_CODEC_ID_DVB_SUBTITLE}},
  };
  auto it = kHeld.find(AFormat->name);
  return it != kHeld.end() &&
         std::find(it->second.begin(), it->second.end(), ACodec) != it->second.end();
}

bool Holds(const AVOutputFormat* AFormat, AVCodecID ACodec) {
  if (!AFormat || ACodec == AV_CODEC_ID_NONE)
    return false;
  // avformat_query_codec answers 1 for held, 0 for not held, and a negative value when the
  // container does not say; only the negative answer falls back to the table.
  const int answer = avformat_query_codec(AFormat, ACodec, FF_COMPLIANCE_NORMAL);
  return answer == 1 || (answer < 0 && HeldByDefault(AFormat, ACodec));
}

// The audio streams the output keeps, by their index in AInput.
std::vector<int> KeptAudio(const AVFormatContext* AInput, int AAudioTrack) {
  // Attached pictures such as cover art are left out, so track numbers count only real sound
  // streams, in file order.
  std::vector<int> all;
  for (unsigned i = 0; i < AInput->nb_streams; ++i)
    if (AInput->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO &&
        !(AInput->streams[i]->disposition & AV_DISPOSITION_ATTACHED_PIC))
      all.push_back(static_cast<int>(i));
  if (all.empty() || AAudioTrack == TRowEdits::kAllAudioTracks)
    return all;
  // Tracks are numbered from 1, and a number below 1 means the first. With audio at stream indexes
  // 1, 2 and 4: track 2 gives {2}, track 0 gives {1}, and track 5 gives none, so the output has no
  // audio.
  const int n = std::max(AAudioTrack, 1);
  return n <= static_cast<int>(all.size()) ? std::vector<int>{all[n - 1]} : std::vector<int>{};
}

int FirstVideo(const AVFormatContext* AInput) {
  // Skips attached pictures such as cover art; -1 when the file has no moving video.
  for (unsigned i = 0; i < AInput->nb_streams; ++i)
    if (AInput->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO &&
        !(AInput->streams[i]->disposition & AV_DISPOSITION_ATTACHED_PIC))
      return static_cast<int>(i);
  return -1;
}

// The average bit rates of the streams AIndexes of the file, from their packets over up to a
// minute (the whole file when it is shorter); 0 where it cannot be told. The file is opened
// again: the caller's context is not moved.
std::map<int, int64_t> MeasureBitRates(const AVFormatContext* AInput,
                                       const std::vector<int>& AIndexes) {
  std::map<int, int64_t> rates;
  // With nothing to measure, or no URL to open again, the map is empty and every stream keeps an
  // unknown rate.
  if (AIndexes.empty() || !AInput->url)
    return rates;
  AVFormatContext* ic = nullptr;
  if (avformat_open_input(&ic, AInput->url, AInput->iformat, nullptr) < 0)
    return rates;
  // The same streams in the same order, or nothing is measured.
  bool same = ic->nb_streams == AInput->nb_streams;
  // Streams are matched by id and codec at each index, because the asked indexes refer to the
  // caller's context. A mismatch leaves same false, which skips the reading and reports nothing.
  for (unsigned i = 0; same && i < ic->nb_streams; ++i)
    same = ic->streams[i]->id == AInput->streams[i]->id &&
           ic->streams[i]->codecpar->codec_id == AInput->streams[i]->codecpar->codec_id;
  struct TSpan {
    int64_t bytes = 0, first = AV_NOPTS_VALUE, last = AV_NOPTS_VALUE;
  };
  std::map<int, TSpan> spans;
  // Each asked stream gets an entry up front. A stream that never yields a packet therefore keeps
  // the early stop from firing, and is left out of the result.
  for (int i : AIndexes)
    spans[i];
  constexpr double kSeconds = 60;
  // Reading stops at whichever comes first: a minute of every asked stream, 512 MiB of packets
  // from all streams (asked or not), or the end of the file.
  constexpr int64_t kMaxBytes = 512LL << 20;
  int64_t read = 0;
  AVPacket* pkt = av_packet_alloc();
  while (same && pkt && read < kMaxBytes && av_read_frame(ic, pkt) >= 0) {
    read += pkt->size;
    auto it = spans.find(pkt->stream_index);
    if (it != spans.end()) {
      TSpan& s = it->second;
      // The span runs from the first timestamp to the end of the latest packet (its timestamp plus
      // its duration), in the stream's time base. The decode time is used, or the presentation
      // time when it is missing.
      const int64_t t = pkt->dts != AV_NOPTS_VALUE ? pkt->dts : pkt->pts;
      s.bytes += pkt->size;
      if (t != AV_NOPTS_VALUE) {
        if (s.first == AV_NOPTS_VALUE)
          s.first = t;
        s.last = std::max(s.last == AV_NOPTS_VALUE ? t : s.last,
                          t + std::max<int64_t>(pkt->duration, 0));
      }
    }
    av_packet_unref(pkt);
    bool done = true;
    for (const auto& [index, s] : spans)
      done = done && s.first != AV_NOPTS_VALUE &&
             (s.last - s.first) * av_q2d(ic->streams[index]->time_base) >= kSeconds;
    if (done)
      break;
  }
  av_packet_free(&pkt);
  for (const auto& [index, s] : spans) {
    const double seconds =
        s.first == AV_NOPTS_VALUE ? 0 : (s.last - s.first) * av_q2d(ic->streams[index]->time_base);
    // Spans of half a second or less give no rate. Example: 7500000 bytes over 60 seconds gives
    // 7500000 * 8 / 60 = 1000000 bits per second.
    if (same && seconds > 0.5)
      rates[index] = static_cast<int64_t>(std::llround(s.bytes * 8 / seconds));
  }
  avformat_close_input(&ic);
  return rates;
}

bool SameParameters(const AVCodecParameters* a, const AVCodecParameters* b) {
  // Joined inputs match only when every field that shapes the stream matches, down to the codec's
  // extra data bytes. Two streams with no extra data match on the fields alone.
  if (a->codec_type != b->codec_type || a->codec_id != b->codec_id || a->profile != b->profile ||
      a->format != b->format || a->width != b->width || a->height != b->height ||
      a->sample_rate != b->sample_rate || a->ch_layout.nb_channels != b->ch_layout.nb_channels ||
      av_cmp_q(a->sample_aspect_ratio, b->sample_aspect_ratio) != 0 ||
      a->extradata_size != b->extradata_size)
    return false;
  return a->extradata_size == 0 || std::memcmp(a->extradata, b->extradata, a->extradata_size) == 0;
}

AVRational RateOf(const AVStream* st) {
  // The average frame rate when it is a valid fraction, otherwise the stream's base rate.
  return st->avg_frame_rate.num > 0 && st->avg_frame_rate.den > 0 ? st->avg_frame_rate
                                                                  : st->r_frame_rate;
}

// The first video and the kept audio of AOther are those of AFirst.
bool Alike(const AVFormatContext* AFirst, const AVFormatContext* AOther, int AAudioTrack) {
  // Video on only one side is a difference; when both lack video, only the audio is compared.
  const int v1 = FirstVideo(AFirst), v2 = FirstVideo(AOther);
  if ((v1 < 0) != (v2 < 0))
    return false;
  if (v1 >= 0 && (!SameParameters(AFirst->streams[v1]->codecpar, AOther->streams[v2]->codecpar) ||
                  av_cmp_q(RateOf(AFirst->streams[v1]), RateOf(AOther->streams[v2])) != 0))
    return false;
  // Kept audio streams are paired in file order, so the same codecs in a different order do not
  // match.
  const std::vector<int> a1 = KeptAudio(AFirst, AAudioTrack), a2 = KeptAudio(AOther, AAudioTrack);
  if (a1.size() != a2.size())
    return false;
  for (size_t i = 0; i < a1.size(); ++i)
    if (!SameParameters(AFirst->streams[a1[i]]->codecpar, AOther->streams[a2[i]]->codecpar))
      return false;
  return true;
}

}  // namespace

int EncoderCodecId(const std::string& AEncoder) {
  // 0 stands for no encoder: an empty name, "copy", or a name the library has no encoder for.
  if (AEncoder.empty() || AEncoder == "copy")
    return 0;
  if (AEncoder == "libfaac")  // the libraries' own AAC encoder takes its place
    return AV_CODEC_ID_AAC;
  const AVCodec* codec = avcodec_find_encoder_by_name(AEncoder.c_str());
  return codec ? codec->id : 0;
}

TCopyPlan PlanStreamCopy(const TCopyFacts& AFacts, const TOutputOptions& ARecord,
                         const TCopyRequest& ARequest) {
  TCopyPlan plan;
  // A stream appears in the plan only when the input has it and the record does not drop it. A
  // reason is sought only for such streams, and an empty reason means copy.
  plan.Video.Present = AFacts.Video.Present && !ARecord.DisableVideo;
  if (plan.Video.Present) {
    plan.Video.Reason = VideoReason(AFacts, ARecord, ARequest);
    plan.Video.Copy = plan.Video.Reason.isEmpty();
  }
  plan.Audio.Present = !AFacts.Audio.isEmpty() && !ARecord.DisableAudio;
  if (plan.Audio.Present) {
    plan.Audio.Reason = AudioReason(AFacts, ARecord, ARequest);
    plan.Audio.Copy = plan.Audio.Reason.isEmpty();
  }
  return plan;
}

void ApplyCopyPlan(const TCopyPlan& APlan, TOutputOptions& r) {
  // A copied stream must not carry options only an encoder honours. So the preset, size, rate,
  // aspect, filters and bit rate are cleared, and -1 marks values as unset.
  if (APlan.Video.Present && APlan.Video.Copy) {
    r.VideoCodec = "copy";
    r.VideoPreset.clear();
    r.FrameSize.clear();
    r.FrameRate.clear();
    r.FrameAspectRatio.clear();
    r.VideoFilters.clear();
    r.VideoBitrate = -1;
    r.PreferHardwareEncoder = false;
  }
  if (APlan.Audio.Present && APlan.Audio.Copy) {
    r.AudioCodec = "copy";
    r.AudioPreset.clear();
    r.AudioChannels = -1;
    r.AudioSampleRate = -1;
    r.AudioBitrate = -1;
  }
}

QString CopyPlanText(const TCopyPlan& APlan) {
  // Renders as "复制：视频、音频" when both are copied, lists only the copied kinds, and is empty when
  // nothing is copied.
  QStringList copied;
  if (APlan.Video.Present && APlan.Video.Copy)
    copied << QCoreApplication::translate("TForm1", "视频");
  if (APlan.Audio.Present && APlan.Audio.Copy)
    copied << QCoreApplication::translate("TForm1", "音频");
  if (copied.isEmpty())
    return {};
  return QCoreApplication::translate("TForm1", "复制：%1")
      .arg(copied.join(QCoreApplication::translate("TForm1", "、")));
}

QString CopyPlanLogText(const TCopyPlan& APlan) {
  QStringList parts;
  // For the log, e.g. "video copied, audio encoded (an edit changes the sound)". Absent streams
  // are left out, so a plan with neither stream gives an empty text.
  const std::pair<const char*, const TStreamCopyDecision*> streams[] = {{"video", &APlan.Video},
                                                                        {"audio", &APlan.Audio}};
  for (auto [name, d] : streams)
    if (d->Present)
      parts << QString("%1 %2").arg(name, d->Copy ? "copied" : "encoded (" + d->Reason + ")");
  return parts.join(", ");
}

TCopyFacts ReadCopyFacts(AVFormatContext* AInput, const QList<AVFormatContext*>& AOthers) {
  TCopyFacts facts;
  // Read is set only past this check; without it, PlanRowCopy returns a default plan and
  // RowCopyText an empty text.
  if (!AInput)
    return facts;
  facts.Read = true;
  const int video = FirstVideo(AInput);
  // Every audio stream is read, not just the row's track. CompleteCopyFacts narrows the list
  // later, so these facts hold for any track chosen afterwards.
  const std::vector<int> audio = KeptAudio(AInput, TRowEdits::kAllAudioTracks);
  // Only streams whose header gives no bit rate are measured, all in one extra pass over the file.
  std::vector<int> unknown;
  if (video >= 0 && AInput->streams[video]->codecpar->bit_rate <= 0)
    unknown.push_back(video);
  for (int a : audio)
    if (AInput->streams[a]->codecpar->bit_rate <= 0)
      unknown.push_back(a);
  const std::map<int, int64_t> measured = MeasureBitRates(AInput, unknown);
  auto bitRate = [&](int AIndex) -> int64_t {
    const int64_t known = AInput->streams[AIndex]->codecpar->bit_rate;
    if (known > 0)
      return known;
    auto it = measured.find(AIndex);
    return it != measured.end() ? it->second : 0;
  };

  if (video >= 0) {
    const AVStream* st = AInput->streams[video];
    const AVCodecParameters* par = st->codecpar;
    TVideoCopyFact& v = facts.Video;
    v.Present = true;
    v.CodecId = par->codec_id;
    v.Profile = par->profile;
    v.Width = par->width;
    v.Height = par->height;
    v.PixelFormat = par->format;
    const AVRational rate = RateOf(st);
    v.FrameRate = rate.num > 0 && rate.den > 0 ? av_q2d(rate) : 0;
    v.BitRate = bitRate(video);
    // The stream's sample aspect wins over the codec's when it is set, and a denominator of 0
    // becomes 1 so the fraction can be divided.
    const AVRational sar =
        st->sample_aspect_ratio.num > 0 ? st->sample_aspect_ratio : par->sample_aspect_ratio;
    v.SarNum = sar.num;
    v.SarDen = sar.den > 0 ? sar.den : 1;
    // Any known field order other than progressive counts as interlaced; an unknown order counts
    // as progressive.
    v.Interlaced = par->field_order != AV_FIELD_UNKNOWN && par->field_order != AV_FIELD_PROGRESSIVE;
    v.Rotation = RotationOf(st);
    // SmartCutPossible is set only here, inside the video branch: it depends on the video codec's
    // parameters alone.
    facts.SmartCutPossible = SmartCutRefusal(par).empty();
  }
  for (int a : audio) {
    const AVCodecParameters* par = AInput->streams[a]->codecpar;
    TAudioCopyFact f;
    f.CodecId = par->codec_id;
    f.SampleRate = par->sample_rate;
    f.Channels = par->ch_layout.nb_channels;
    f.BitRate = bitRate(a);
    facts.Audio << f;
  }
  // Each other input must be non-null and alike the first; one failure keeps InputsAlike false for
  // the rest of the loop. All audio streams are compared, whichever track the row keeps.
  for (const AVFormatContext* other : AOthers)
    facts.InputsAlike =
        facts.InputsAlike && other && Alike(AInput, other, TRowEdits::kAllAudioTracks);
  return facts;
}

TCopyFacts CompleteCopyFacts(const TCopyFacts& AFacts, const TOutputOptions& ARecord,
                             const std::string& AOutputFile, int AAudioTrack) {
  TCopyFacts facts = AFacts;
  // Narrowed as in KeptAudio: tracks count from 1, below 1 means the first, and a track past the
  // last leaves no audio, which PlanStreamCopy then marks absent.
  if (AAudioTrack != TRowEdits::kAllAudioTracks) {
    const int n = std::max(AAudioTrack, 1);
    facts.Audio = n <= facts.Audio.size() ? QList<TAudioCopyFact>{facts.Audio[n - 1]}
                                          : QList<TAudioCopyFact>{};
  }
  // The record's format name picks the container when it has one; otherwise the output file's name
  // does.
  const AVOutputFormat* format =
      av_guess_format(ARecord.FileFormat.empty() ? nullptr : ARecord.FileFormat.c_str(),
                      AOutputFile.c_str(), nullptr);
  facts.VideoEncoderCodec = EncoderCodecId(ARecord.VideoCodec);
  // Only a record that names no codec takes the container's default for this file name; a named
  // but unknown encoder stays 0. The audio below follows the same rule.
  if (!facts.VideoEncoderCodec && format && ARecord.VideoCodec.empty())
    facts.VideoEncoderCodec =
        av_guess_codec(format, nullptr, AOutputFile.c_str(), nullptr, AVMEDIA_TYPE_VIDEO);
  facts.AudioEncoderCodec = EncoderCodecId(ARecord.AudioCodec);
  if (!facts.AudioEncoderCodec && format && ARecord.AudioCodec.empty())
    facts.AudioEncoderCodec =
        av_guess_codec(format, nullptr, AOutputFile.c_str(), nullptr, AVMEDIA_TYPE_AUDIO);
  facts.Video.Holdable = Holds(format, static_cast<AVCodecID>(facts.Video.CodecId));
  for (TAudioCopyFact& a : facts.Audio)
    a.Holdable = Holds(format, static_cast<AVCodecID>(a.CodecId));
  return facts;
}

TRowEdits RunEditsOf(const TConversionRow& ARow) {
  TRowEdits edits = ARow.Edits;
  // A remux row asking for track 1 keeps every audio track instead, so its output holds all the
  // input's sound streams; any other track number is kept as asked.
  if (edits.AudioTrack == 1 && RemuxFormat(DecodeFormatCode(ARow.FormatCode.toStdString())))
    edits.AudioTrack = TRowEdits::kAllAudioTracks;
  return edits;
}

TCopyRequest CopyRequestOf(const TConversionRow& ARow) {
  TCopyRequest request;
  // The same remux test as in RunEditsOf, so Remux and the widened track agree.
  request.Remux = RemuxFormat(DecodeFormatCode(ARow.FormatCode.toStdString()));
  request.Edits = RunEditsOf(ARow);
  request.Trimmed = ARow.Source.Trimmed();
  request.Joined = ARow.Source.Joined();
  return request;
}

TCopyPlan PlanRowCopy(const TConversionRow& ARow, const TOutputOptions& ARecord,
                      const std::string& AOutputFile, bool APicturesWatched) {
  // Facts never read give a default plan rather than a guess about the input.
  if (!ARow.CopyFacts.Read)
    return {};
  const TCopyRequest request = CopyRequestOf(ARow);
  TCopyFacts facts =
      CompleteCopyFacts(ARow.CopyFacts, ARecord, AOutputFile, request.Edits.AudioTrack);
  // A preview of the pictures forces the video to be encoded. It is set after CompleteCopyFacts
  // because only the caller knows it.
  facts.PicturesWatched = APicturesWatched;
  return PlanStreamCopy(facts, ARecord, request);
}

QString RowCopyText(const TConversionRow& ARow) {
  // A joined row's inputs are compared when a run builds its task.
  if (!ARow.CopyFacts.Read || ARow.Source.Joined())
    return {};
  TRowTexts columns;
  // The record is rebuilt from the row's column texts, so the list shows the plan for the settings
  // as edited. Only columns present on both sides are copied.
  const QStringList texts = RowTexts(ARow);
  for (int c = 0; c < fcColumnCount && c < texts.size(); ++c)
    columns[c] = texts[c].toStdString();
  TOutputOptions record = ARow.OO;
  UpdateOutputRecordFromColumns(columns, record);
  return CopyPlanText(PlanRowCopy(ARow, record, ARow.OutputName.toStdString()));
}
