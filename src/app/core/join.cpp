#include "app/core/join.h"

#include "media/probe/media_probe.h"

QString JoinCaption(const QStringList& AInputs) { return AInputs.join(" + "); }

void KeepFirstInputFormat(TMediaProbe& AFirst, TOutputOptions& AOO) {
  if (AFirst.VideoStreamCount() > 0) {
    const TVideoStreamInfo video = AFirst.FirstVideoStreamInfo();
    if (AOO.FrameSize.empty() && video.Width > 0 && video.Height > 0)
      AOO.FrameSize = std::to_string(video.Width) + "x" + std::to_string(video.Height);
    if (AOO.FrameRate.empty() && video.FrameRate.num > 0 && video.FrameRate.den > 0)
      AOO.FrameRate =
          std::to_string(video.FrameRate.num) + "/" + std::to_string(video.FrameRate.den);
  }
  if (AFirst.AudioStreamCount() > 0) {
    const TAudioStreamInfo audio = AFirst.FirstAudioStreamInfo();
    if (AOO.AudioSampleRate <= 0 && audio.SampleRate > 0)
      AOO.AudioSampleRate = audio.SampleRate;
    if (AOO.AudioChannels <= 0 && audio.Channels > 0)
      AOO.AudioChannels = audio.Channels;
  }
}
