// The probe's information text: file lines, metadata blocks, programs and stream lines.
#include <cctype>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/mathematics.h>
#include <libavutil/rational.h>
}

#include "media/probe/media_probe.h"
#include "media/probe/text.h"

namespace probe_text {

// Measures the text with a first vsnprintf into no buffer, then formats into a string of exactly
// that length. The second call gets size + 1 because vsnprintf also writes a terminating zero,
// which lands in the string's own terminator slot. Each pass uses its own va_copy because a
// va_list is used up by one pass. A formatting error or an empty result (n <= 0) gives an empty
// string.
std::string FormatV(const char* AFormat, va_list AArgs) {
  va_list copy;
  va_copy(copy, AArgs);
  int n = std::vsnprintf(nullptr, 0, AFormat, copy);
  va_end(copy);
  if (n <= 0)
    return {};
  std::string out(static_cast<size_t>(n), '\0');
  va_copy(copy, AArgs);
  std::vsnprintf(out.data(), out.size() + 1, AFormat, copy);
  va_end(copy);
  return out;
}

// The variadic front end: the argument list is started and ended here, and FormatV copies it once
// for each of its two passes.
std::string Format(const char* AFormat, ...) {
  va_list args;
  va_start(args, AFormat);
  std::string out = FormatV(AFormat, args);
  va_end(args);
  return out;
}

// A missing key or an entry without a value both give an empty string, so callers cannot tell them
// apart.
std::string MetadataValue(const AVDictionary* AMetadata, const char* AKey) {
  const AVDictionaryEntry* e = av_dict_get(AMetadata, AKey, nullptr, 0);
  return e && e->value ? e->value : "";
}

namespace {
// A null pointer gives an empty string. Leading spaces are skipped, then trailing ones, so "  h264
// " becomes "h264". Characters go through unsigned char because isspace on a negative char value
// is undefined.
std::string Trim(const char* s) {
  if (!s)
    return {};
  const char* end = s + std::strlen(s);
  while (s < end && std::isspace(static_cast<unsigned char>(*s)))
    ++s;
  while (end > s && std::isspace(static_cast<unsigned char>(end[-1])))
    --end;
  return std::string(s, end);
}
}  // namespace

// Falls back step by step: the decoder's name with its trimmed long name as "name(long name)", or
// the bare name when the long name is blank; then the MPEG-2 transport stream special case; then
// the descriptor name; and last the codec tag.
std::string CodecName(const AVCodecParameters* APar) {
  if (const AVCodec* dec = avcodec_find_decoder(APar->codec_id)) {
    std::string long_name = Trim(dec->long_name);
    return long_name.empty() ? dec->name : Format("%s(%s)", dec->name, long_name.c_str());
  }
  if (APar->codec_id == AV_CODEC_ID_MPEG2TS)
    return "mpeg2ts";
  // The stream parameters keep no codec-name text of their own; the codec's registered name
  // stands in for it.
  if (APar->codec_id != AV_CODEC_ID_NONE)
    if (const AVCodecDescriptor* desc = avcodec_descriptor_get(APar->codec_id)) {
      std::string name = Trim(desc->name);
      if (!name.empty())
        return name;
    }
  // The tag's bytes are taken least significant first, so they come out in stored order. For
  // example, 0x31637661 gives 'a','v','c','1' and the text "avc1 / 0x31637661". A single byte
  // outside 32..126 makes the result hex only.
  uint32_t tag = APar->codec_tag;
  char c[4];
  bool printable = true;
  for (int i = 0; i < 4; ++i) {
    c[i] = static_cast<char>((tag >> (8 * i)) & 0xff);
    printable = printable && c[i] >= 32 && c[i] <= 126;
  }
  if (printable)
    return Format("%c%c%c%c / 0x%04X", c[0], c[1], c[2], c[3], tag);
  return Format("0x%04x", tag);
}

namespace {
// ID3v2 frame names and the common names shown for them.
struct TId3Name {
  const char* key;
  const char* shown;
};
// Both the four-letter and the three-letter frame names map to the same shown name, so either
// spelling in a file prints alike.
const TId3Name kId3Names[] = {
    {"TALB", "album"},      {"TAL", "album"},      {"TCOM", "composer"}, {"TCON", "genre"},
    {"TCO", "genre"},       {"TCOP", "copyright"}, {"TDRL", "date"},     {"TENC", "encoder"},
    {"TEN", "encoder"},     {"TIT2", "title"},     {"TT2", "title"},     {"TYER", "year"},
    {"TLAN", "language"},   {"TPE1", "artist"},    {"TP1", "artist"},    {"TPOS", "disc"},
    {"TPUB", "publisher"},  {"TRCK", "track"},     {"TRK", "track"},     {"TSOA", "albumsort"},
    {"TSOP", "authorsort"}, {"TSOT", "titlesort"},
};

// Uses an exact, case-sensitive linear search. Keys not in the table are shown unchanged.
const char* ShownKey(const char* key) {
  for (const auto& n : kId3Names)
    if (std::strcmp(n.key, key) == 0)
      return n.shown;
  return key;
}
}  // namespace

// Returns nothing for an empty dictionary, or for one whose only entry is "language", which
// StreamLine already prints in parentheses. Otherwise it writes a header and then one line per
// entry, two spaces deeper than AIndent, with the key padded to 16 columns. An empty key combined
// with AV_DICT_IGNORE_SUFFIX matches every entry, and passing the previous entry continues the
// walk.
std::string MetadataBlock(const AVDictionary* AMetadata, const std::string& AIndent) {
  int count = av_dict_count(AMetadata);
  if (count == 0)
    return {};
  if (count == 1 && av_dict_get(AMetadata, "language", nullptr, 0))
    return {};
  std::string out = AIndent + "Metadata:\n";
  const AVDictionaryEntry* e = nullptr;
  while ((e = av_dict_get(AMetadata, "", e, AV_DICT_IGNORE_SUFFIX))) {
    if (std::strcmp(e->key, "language") == 0)
      continue;
    out += Format("%s  %-16s: %s\n", AIndent.c_str(), ShownKey(e->key), e->value);
  }
  return out;
}

// Picks the format from the value in hundredths, and the text starts with ", " so it can be
// appended directly. For example, 29.97 gives 2997, which is not whole, so ", 29.97 fps". 25 gives
// ", 25 fps". 1500 gives ", 1500 tbn". 90000 gives 9000000, a multiple of 100000, so ", 90k tbn".
std::string RateText(double AValue, const char* AUnit) {
  long long hundredths = std::llround(AValue * 100);
  // A rate that rounds to 0.00 keeps its decimals rather than reading "0k".
  if (hundredths % 100 != 0 || hundredths == 0)
    return Format(", %3.2f %s", AValue, AUnit);
  if (hundredths % 100000 != 0)
    return Format(", %1.0f %s", AValue, AUnit);
  return Format(", %1.0fk %s", AValue / 1000, AUnit);
}

}  // namespace probe_text

using probe_text::Format;

// Builds the stream's one-line summary: the index, the hex id when the input format asks for ids,
// the language, the reduced time base, and the codec text. The codec text comes from
// avcodec_string on a temporary context and stays empty if that context cannot be made or filled.
// Then come the aspect ratios, the rates, the start and the duration, followed by the stream's
// metadata block.
std::string TCustomMediaProbe::StreamLine(int AIndex) {
  AVStream* st = file_handle_->streams[AIndex];
  const AVCodecParameters* par = st->codecpar;
  std::string s = Format("Stream #%d", AIndex);
  if (file_handle_->iformat && (file_handle_->iformat->flags & AVFMT_SHOW_IDS))
    s += Format("[0x%x]", st->id);
  if (const AVDictionaryEntry* lang = av_dict_get(st->metadata, "language", nullptr, 0))
    s += Format("(%s)", lang->value);
  // The time base is reduced by its gcd, so 2/50 prints as 1/25. A gcd of 0, when both parts are
  // zero, becomes 1 to avoid dividing by zero.
  int g = static_cast<int>(av_gcd(st->time_base.num, st->time_base.den));
  if (g == 0)
    g = 1;
  s += Format(", %d/%d", st->time_base.num / g, st->time_base.den / g);

  char codec_text[256] = "";
  if (AVCodecContext* avctx = avcodec_alloc_context3(nullptr)) {
    if (avcodec_parameters_to_context(avctx, par) >= 0)
      avcodec_string(codec_text, sizeof codec_text, avctx, 0);
    avcodec_free_context(&avctx);
  }
  s += ": ";
  s += codec_text;

  // PAR and DAR are added only when the stream's ratio differs from the codec parameters' ratio.
  // DAR is width·num : height·den reduced. For example, 1440x1080 at 4:3 gives 5760:3240, which
  // reduces to 16:9.
  const AVRational sar = st->sample_aspect_ratio;
  if (sar.num && av_cmp_q(sar, par->sample_aspect_ratio) != 0) {
    int dar_num = 0, dar_den = 0;
    av_reduce(&dar_num, &dar_den, static_cast<int64_t>(par->width) * sar.num,
              static_cast<int64_t>(par->height) * sar.den, 1024 * 1024);
    s = Format("%s, PAR %d:%d DAR %d:%d", s.c_str(), sar.num, sar.den, dar_num, dar_den);
  }
  if (par->codec_type == AVMEDIA_TYPE_VIDEO) {
    // The codec time base ("tbc") is no longer part of a stream's parameters, so that number
    // is not shown.
    if (st->avg_frame_rate.num && st->avg_frame_rate.den)
      s += probe_text::RateText(av_q2d(st->avg_frame_rate), "fps");
    if (st->r_frame_rate.num && st->r_frame_rate.den)
      s += probe_text::RateText(av_q2d(st->r_frame_rate), "tbr");
    // tbn is the reciprocal of the time base, so 1/90000 prints ", 90k tbn".
    if (st->time_base.num && st->time_base.den)
      s += probe_text::RateText(1 / av_q2d(st->time_base), "tbn");
  }
  // Start time and duration are converted to microseconds (AV_TIME_BASE) before they are
  // formatted.
  if (st->start_time != AV_NOPTS_VALUE)
    s += ", StartTime: " + SecondsText(av_rescale_q(st->start_time, st->time_base, AV_TIME_BASE_Q));
  if (st->duration != AV_NOPTS_VALUE)
    s += ", Duration: " + DurationText(av_rescale_q(st->duration, st->time_base, AV_TIME_BASE_Q));
  else
    s += ", Duration: N/A";
  return s + "\n" + probe_text::MetadataBlock(st->metadata, "  ");
}

// First come the file lines and the container metadata, then each program with its streams, then
// every stream that no program listed. A stream that belongs to several programs is printed under
// each of them. Program entries pointing past the stream count are skipped.
std::string TCustomMediaProbe::FileInfoText() {
  if (!RequireFile())
    return {};
  const AVFormatContext* ctx = file_handle_;
  TFileStreamInfo info = FileStreamInfo();
  std::string out;
  out += "File Name: " + FileName() + "\n";
  out += "Format Name: " + FormatName() + "\n";
  out += "Format Long Name: " + FormatLongName() + "\n";
  out += "File Size: " + FileSizeText(file_size_) + "\n";
  out += info.Duration < 0 ? "Duration: N/A\n" : "Duration: " + DurationText(info.Duration) + "\n";
  if (info.StartTime >= 0)
    out += "StartTime: " + SecondsText(info.StartTime) + "\n";
  // Any bit rate below 1 counts as unknown. Otherwise it is shown in whole kb/s, truncated by
  // integer division.
  out += info.BitRate < 1 ? std::string("Bit Rate: N/A\n")
                          : Format("Bit Rate: %" PRId64 " kb/s\n", info.BitRate / 1000);
  if (info.TimeStamp > 0)
    out += "Time Stamp: " + TimeStampText(info.TimeStamp) + "\n";
  out += probe_text::MetadataBlock(ctx->metadata, "");

  // Current libraries name the program entries "service_provider" and "service_name".
  auto program_entry = [](const AVDictionary* m, const char* key, const char* current_key) {
    // The older key is tried first, then the current one. "N/A" is returned when both are empty.
    std::string v = probe_text::MetadataValue(m, key);
    if (v.empty())
      v = probe_text::MetadataValue(m, current_key);
    return v.empty() ? std::string("N/A") : v;
  };
  // Marks the streams already printed under a program, so the last loop prints each remaining
  // stream exactly once.
  std::vector<bool> listed(ctx->nb_streams, false);
  for (unsigned p = 0; p < ctx->nb_programs; ++p) {
    const AVProgram* program = ctx->programs[p];
    out += Format("Program %d %s@%s\n", program->id,
                  program_entry(program->metadata, "provider_name", "service_provider").c_str(),
                  program_entry(program->metadata, "name", "service_name").c_str());
    out += probe_text::MetadataBlock(program->metadata, "  ");
    for (unsigned k = 0; k < program->nb_stream_indexes; ++k) {
      unsigned i = program->stream_index[k];
      if (i >= ctx->nb_streams)
        continue;
      out += StreamLine(static_cast<int>(i));
      listed[i] = true;
    }
  }
  for (unsigned i = 0; i < ctx->nb_streams; ++i)
    if (!listed[i])
      out += StreamLine(static_cast<int>(i));
  return out;
}
