#include "app/core/input_tracks.h"

#include "media/probe/media_probe.h"

namespace {

QString Q(const std::string& AText) { return QString::fromStdString(AText); }

bool BitmapSubtitleCodec(const QString& ACodec) {
  for (const char* name :
       {"dvd_subtitle", "dvdsub", "hdmv_pgs_subtitle", "pgssub", "dvb_subtitle", "dvbsub", "xsub"})
    if (ACodec.compare(QLatin1String(name), Qt::CaseInsensitive) == 0)
      return true;
  return false;
}

}  // namespace

TInputTracks ReadInputTracks(const QString& AInput) {
  TInputTracks tracks;
  TMediaProbe probe;
  try {
    if (!probe.LoadFile(AInput.toStdString(), ""))
      return tracks;
  } catch (const std::exception&) {
    return tracks;  // the media libraries are not loaded
  }
  tracks.Read = true;
  tracks.Facts = InputFactsOf(&probe);
  for (int i = 0; i < probe.StreamCount(); ++i) {
    TAudioStreamInfo audio;
    TSubtitleStreamInfo subtitle;
    if (probe.GetAudioStreamInfo(i, audio)) {
      TInputTrack t;
      t.Number = static_cast<int>(tracks.Audio.size()) + 1;
      t.Language = Q(audio.Language);
      t.Title = Q(audio.Title);
      t.Codec = Q(audio.CodecName);
      t.Channels = audio.Channels;
      tracks.Audio << t;
    } else if (probe.GetSubtitleStreamInfo(i, subtitle)) {
      TInputTrack t;
      t.Number = static_cast<int>(tracks.Subtitles.size()) + 1;
      t.Language = Q(subtitle.Language);
      t.Title = Q(subtitle.Title);
      t.Codec = Q(subtitle.CodecName);
      t.Bitmap = BitmapSubtitleCodec(t.Codec);
      tracks.Subtitles << t;
    }
  }
  probe.CloseFile();
  return tracks;
}
