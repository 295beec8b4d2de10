#include "app/core/join.h"

#include <cmath>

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
    // Its display aspect too: every input opened tells the engine its own, and the last one's
    // would stretch the first part's pictures (a 16:9 part after a 4:3 one came out 4:3).
    if (AOO.FrameAspectRatio.empty() && video.Width > 0 && video.Height > 0)
      AOO.FrameAspectRatio = std::isfinite(video.AspectRatio) && video.AspectRatio > 0
                                 ? QString::number(video.AspectRatio, 'f', 6).toStdString()
                                 : std::to_string(video.Width) + ":" + std::to_string(video.Height);
  }
  if (AFirst.AudioStreamCount() > 0) {
    const TAudioStreamInfo audio = AFirst.FirstAudioStreamInfo();
    if (AOO.AudioSampleRate <= 0 && audio.SampleRate > 0)
      AOO.AudioSampleRate = audio.SampleRate;
    if (AOO.AudioChannels <= 0 && audio.Channels > 0)
      AOO.AudioChannels = audio.Channels;
  }
}
