/*
 * Turns a row's subtitle choice into a plan and writes that plan into a task's records.
 * PlanSubtitles picks the container's subtitle holder from the forced format or the output's
 * extension, and the track from the probed facts (ReadSubtitleFacts). It then yields one of three
 * results: a kept or converted stream, a subtitle file opened as the second input, or lines drawn
 * into the pictures. The two ApplySubtitlePlan overloads then write the plan into the output
 * record and the subtitle file's input record. ChineseFontFamily and SubtitleFileBeside supply the
 * font and the default subtitle file.
 */
#include "app/core/subtitle_plan.h"

#include <QDir>
#include <QFileInfo>

#include <fontconfig/fontconfig.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "media/engine/option_records.h"

namespace {

// Matroska keeps these as they are; other text is written as ASS there.
bool MatroskaKeeps(const QString& ACodec) {
  // Codec names as avcodec_get_name gives them; the comparison is exact and case-sensitive.
  static const char* const kKept[] = {
      "subrip", "ass", "ssa", "webvtt", "dvd_subtitle", "dvb_subtitle", "hdmv_pgs_subtitle"};
  for (const char* kept : kKept)
    if (ACodec == QLatin1String(kept))
      return true;
  return false;
}

// A value inside a filter's options (key=value:...), then the whole option text inside a graph.
QString EscapeOptionValue(const QString& AValue) {
  // Backslash, quote and colon get a backslash, so a path such as C:\a survives as one option
  // value: C\:\\a.
  QString out;
  for (QChar c : AValue) {
    if (c == '\\' || c == '\'' || c == ':')
      out += '\\';
    out += c;
  }
  return out;
}

// A second level of escaping, for the graph parser, applied to the already escaped option text;
// brackets, comma and semicolon would otherwise end the filter or start a label.
QString EscapeGraphText(const QString& AText) {
  QString out;
  for (QChar c : AText) {
    if (c == '\\' || c == '\'' || c == '[' || c == ']' || c == ',' || c == ';')
      out += '\\';
    out += c;
  }
  return out;
}

// libass drawing the lines of AFile (AStream: its ASStream-th subtitle stream, -1 the file's
// only one) into the pictures. The pictures' times start at the trim's start (and at the
// input's first time for a track of the input itself): they are moved to the subtitles' times
// for the drawing and back.
QString BurnFilter(const QString& AFile, int AStream, const QString& ACharset, int64_t AShift,
                   const TRowEdits& AEdits, const QString& AFont) {
  QString style = "FontName=" + AFont;
  if (AEdits.SubtitleSize > 0)
    style += ",FontSize=" + QString::number(AEdits.SubtitleSize);
  QString options = "filename=" + EscapeOptionValue(AFile);
  if (AStream >= 0)
    options += ":stream_index=" + QString::number(AStream);
  if (!ACharset.isEmpty())
    options += ":charenc=" + EscapeOptionValue(ACharset);
  options += ":force_style=" + EscapeOptionValue(style);
  const QString subtitles = "subtitles=" + EscapeGraphText(options);
  // An unshifted track needs no time moves, so the filter stands alone.
  if (AShift == 0)
    return subtitles;
  // AShift is in microseconds: 90000000 becomes "90.000000", and PTS+90.000000/TB adds ninety
  // seconds in the stream's time base units.
  const QString seconds = QString::number(static_cast<double>(AShift) / 1e6, 'f', 6);
  return QString("setpts=round(PTS+%1/TB),%2,setpts=round(PTS-%1/TB)").arg(seconds, subtitles);
}

// The text codec a subtitle file is written as in Matroska.
QString MatroskaTextCodec(const QString& AFile) {
  return QFileInfo(AFile).suffix().compare("srt", Qt::CaseInsensitive) == 0 ? "srt" : "ass";
}

}  // namespace

TSubtitleHolder SubtitleHolderOf(const QString& AFormatName, const QString& AOutputFile) {
  // A forced format name wins over the extension, so movie.avi forced to "mp4" counts as MovText.
  const QString name =
      AFormatName.isEmpty() ? QFileInfo(AOutputFile).suffix().toLower() : AFormatName.toLower();
  for (const char* mov : {"mp4", "m4v", "mov", "3gp", "3g2", "ipod", "psp"})
    if (name == QLatin1String(mov))
      return TSubtitleHolder::MovText;
  if (name == "mkv" || name == "matroska")
    return TSubtitleHolder::Matroska;
  return TSubtitleHolder::None;
}

TSubtitlePlan PlanSubtitles(const TRowEdits& AEdits, const TSubtitleFacts& AFacts) {
  TSubtitlePlan plan;
  const TSubtitleHolder holder = SubtitleHolderOf(AFacts.OutputFormat, AFacts.OutputFile);
  const TSubtitleMode mode = AEdits.SubtitleMode;
  const bool fromFile = !AEdits.SubtitleFile.isEmpty();

  // The input's track chosen; by default the first (in MP4 the first text track).
  int number = mode == TSubtitleMode::None || AEdits.SubtitleTrack <= 0 ? 1 : AEdits.SubtitleTrack;
  // Only for the default choice in MP4: tracks that are pictures or cannot be decoded are skipped.
  // With tracks [dvd_subtitle, subrip], number ends at 2. An explicit choice keeps its number even
  // when the track cannot be kept.
  if (mode == TSubtitleMode::None && holder == TSubtitleHolder::MovText)
    while (number <= AFacts.Tracks.size() &&
           (AFacts.Tracks[number - 1].Bitmap || !AFacts.Tracks[number - 1].Decodable))
      ++number;
  const TSubtitleTrackFact* track =
      number <= AFacts.Tracks.size() ? &AFacts.Tracks[number - 1] : nullptr;
  // A choice without a file needs an input track. This early return is what guarantees track is
  // non-null in the Burn branch below.
  if (mode != TSubtitleMode::None && !fromFile && !track) {
    plan.Note = QString("***Subtitles: the input has no subtitle track %1").arg(number);
    return plan;
  }

  // The input's track kept: MKV as it is (what Matroska cannot hold, as ASS text), MP4 the text
  // as mov_text. Pictures in MP4 and everything in other formats: the output's own default.
  auto keepTrack = [&](bool AExplicit) {
    if (!track)
      return;
    // An unreadable track is only kept where Matroska copies its packets unchanged; anything else
    // would need decoding.
    if (!track->Decodable &&
        !(holder == TSubtitleHolder::Matroska && MatroskaKeeps(track->Codec))) {
      // Only an explicit choice disables subtitles and notes it; the default choice leaves the
      // output's own default untouched.
      if (AExplicit) {
        plan.DisableSubtitles = true;
        plan.Note = "***Subtitles not kept: the track's codec cannot be read: " + track->Codec;
      }
      return;
    }
    if (holder == TSubtitleHolder::Matroska && (MatroskaKeeps(track->Codec) || !track->Bitmap)) {
      // A codec that Matroska does not keep, but which is text, is decoded and written as ASS.
      plan.Codec = MatroskaKeeps(track->Codec) ? "copy" : "ass";
    } else if (holder == TSubtitleHolder::MovText && !track->Bitmap) {
      plan.Codec = "mov_text";
    } else {
      // Pictures in MP4, and anything in a container that holds no subtitles, end here.
      if (AExplicit) {
        plan.DisableSubtitles = true;
        plan.Note = holder == TSubtitleHolder::None
                        ? "***Subtitles not kept: the output format holds no subtitles"
                        : "***Subtitles not kept: the output format holds no picture subtitles";
      }
      return;
    }
    // Input 0 is the row's own input; StreamIndex counts all of its streams.
    plan.SourceFile = 0;
    plan.SourceStream = track->StreamIndex;
  };

  switch (mode) {
    case TSubtitleMode::None: keepTrack(false); break;
    case TSubtitleMode::Soft:
      if (!fromFile) {
        keepTrack(true);
        break;
      }
      if (holder == TSubtitleHolder::None) {
        plan.DisableSubtitles = true;
        plan.Note = "***Subtitles not kept: the output format holds no subtitles";
        break;
      }
      plan.InputFile = AEdits.SubtitleFile;
      plan.InputStart = AFacts.TrimStart;
      plan.InputCharset = AFacts.FileCharset;
      plan.Codec =
          holder == TSubtitleHolder::MovText ? "mov_text" : MatroskaTextCodec(AEdits.SubtitleFile);
      // The subtitle file is the task's second input, and its first stream is the one kept.
      plan.SourceFile = 1;
      plan.SourceStream = 0;
      break;
    case TSubtitleMode::Burn:
      // Burning never leaves a subtitle stream in the output, even when the note below explains
      // that nothing is drawn.
      plan.DisableSubtitles = true;
      if (!AFacts.HasPictures) {
        plan.Note = "***Subtitles not drawn: the output has no pictures";
        break;
      }
      if (fromFile) {
        plan.VideoFilter = BurnFilter(AEdits.SubtitleFile, -1, AFacts.FileCharset, AFacts.TrimStart,
                                      AEdits, AFacts.FontFamily);
      } else if (!track->Decodable) {
        plan.Note = "***Subtitles not drawn: the track's codec cannot be read: " + track->Codec;
      } else if (track->Bitmap) {
        plan.BurnStream = track->StreamIndex;
      } else {
        // The subtitles filter's stream_index counts subtitle streams only, hence number - 1. The
        // shift adds the input's own first time, because drawn times follow the container's clock.
        plan.VideoFilter =
            BurnFilter(AFacts.InputFile, number - 1, {}, AFacts.TrimStart + AFacts.InputStartTime,
                       AEdits, AFacts.FontFamily);
      }
      break;
  }
  return plan;
}

void ReadSubtitleFacts(const AVFormatContext* AInput, TSubtitleFacts& AFacts) {
  AFacts.Tracks.clear();
  AFacts.InputStartTime = 0;
  if (!AInput)
    return;
  // An input without a start time keeps 0, so no shift is added for it.
  if (AInput->start_time != AV_NOPTS_VALUE)
    AFacts.InputStartTime = AInput->start_time;
  for (unsigned i = 0; i < AInput->nb_streams; ++i) {
    const AVCodecParameters* par = AInput->streams[i]->codecpar;
    if (par->codec_type != AVMEDIA_TYPE_SUBTITLE)
      continue;
    const AVCodecDescriptor* d = avcodec_descriptor_get(par->codec_id);
    AFacts.Tracks.push_back({static_cast<int>(i),
                             QString::fromLatin1(avcodec_get_name(par->codec_id)),
                             d && (d->props & AV_CODEC_PROP_BITMAP_SUB),
                             avcodec_find_decoder(par->codec_id) != nullptr});
  }
}

void ApplySubtitlePlan(const TSubtitlePlan& APlan, TOutputOptions& AOutput) {
  if (APlan.DisableSubtitles)
    AOutput.DisableSubtitle = true;
  if (!APlan.Codec.isEmpty())
    AOutput.SubtitleCodec = APlan.Codec.toStdString();
  if (APlan.SourceFile >= 0) {
    // ExtOptions holds one key=value per line; an unterminated last line is closed first so the
    // new key starts its own line.
    if (!AOutput.ExtOptions.empty() && AOutput.ExtOptions.back() != '\n')
      AOutput.ExtOptions += '\n';
    AOutput.ExtOptions += "ssource=" + std::to_string(APlan.SourceFile) + "." +
                          std::to_string(APlan.SourceStream) + "\n";
  }
  if (APlan.BurnStream >= 0) {
    if (!AOutput.ExtOptions.empty() && AOutput.ExtOptions.back() != '\n')
      AOutput.ExtOptions += '\n';
    AOutput.ExtOptions += "sburn=0." + std::to_string(APlan.BurnStream) + "\n";
  }
  // Appended to the record's existing video filters with a comma, so the drawing runs after them
  // in the same chain.
  if (!APlan.VideoFilter.isEmpty())
    AOutput.VideoFilters = AOutput.VideoFilters.empty()
                               ? APlan.VideoFilter.toStdString()
                               : AOutput.VideoFilters + "," + APlan.VideoFilter.toStdString();
}

void ApplySubtitlePlan(const TSubtitlePlan& APlan, TInputOptions& ASubtitleInput) {
  ASubtitleInput.FileName = APlan.InputFile.toStdString();
  // A zero trim start leaves the input's TimeStart as it was.
  if (APlan.InputStart > 0)
    ASubtitleInput.TimeStart = APlan.InputStart;
  if (!APlan.InputCharset.isEmpty())
    ASubtitleInput.ExtOptions += "sub_charenc=" + APlan.InputCharset.toStdString() + "\n";
}

QString ChineseFontFamily() {
  QString family = "WenQuanYi Micro Hei";
  FcPattern* pattern = FcPatternCreate();
  if (!pattern)
    return family;
  FcPatternAddString(pattern, FC_LANG, reinterpret_cast<const FcChar8*>("zh-cn"));
  FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>("WenQuanYi Micro Hei"));
  // Fontconfig's configured and default substitutions must run on the pattern before FcFontMatch.
  FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result = FcResultNoMatch;
  if (FcPattern* match = FcFontMatch(nullptr, pattern, &result)) {
    FcChar8* name = nullptr;
    FcLangSet* langs = nullptr;
    // Only a font that has the glyphs: fontconfig's best match may be any font at all.
    if (FcPatternGetLangSet(match, FC_LANG, 0, &langs) == FcResultMatch &&
        FcLangSetHasLang(langs, reinterpret_cast<const FcChar8*>("zh-cn")) != FcLangDifferentLang &&
        FcPatternGetString(match, FC_FAMILY, 0, &name) == FcResultMatch && name)
      family = QString::fromUtf8(reinterpret_cast<const char*>(name));
    // The match and the pattern are both owned here and destroyed on every path after they were
    // made.
    FcPatternDestroy(match);
  }
  FcPatternDestroy(pattern);
  return family;
}

QString SubtitleFileBeside(const QString& AInput) {
  const QFileInfo input(AInput);
  const QDir folder = input.dir();
  const QString base = input.completeBaseName();
  const QStringList names = folder.entryList(QDir::Files | QDir::Hidden);
  // The extension loop is outside the name loop, so an .srt wins over an .ass whatever the
  // directory order. Hidden files are included.
  for (const char* ext : {"srt", "ass", "ssa"})
    for (const QString& name : names) {
      const QFileInfo candidate(folder.filePath(name));
      // completeBaseName keeps all but the last suffix, so movie.en.srt does not match movie.mkv.
      if (candidate.completeBaseName() == base &&
          candidate.suffix().compare(QLatin1String(ext), Qt::CaseInsensitive) == 0)
        return candidate.filePath();
    }
  return {};
}
