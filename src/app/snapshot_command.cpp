#include "app/snapshot_command.h"

#include <QFileInfo>

#include <cstdio>

#include "app/snapshot.h"
#include "media/base/ffutils.h"
#include "media/probe/media_probe.h"

extern "C" {
#include <libavformat/avformat.h>
}

namespace {

int Fail(const QString& message, int code = 1) {
  std::fprintf(stderr, "varnosk: %s\n", message.toLocal8Bit().constData());
  return code;
}

// Decodes from the key frame at or before AWanted (microseconds from the start) up to the
// picture at it: the first whose time stamp is not before the position at the stream's
// resolution, as the ffmpeg tool's seek counts it. Where the file holds no later picture, its
// last one. False without any picture.
bool DecodePictureAt(TMediaProbe& AProbe, int64_t AWanted) {
  if (!AProbe.Seek(AWanted, sfBackward) && !AProbe.Seek(0, sfBackward))
    return false;
  AVFormatContext* ic = AProbe.FileHandle();
  const int64_t start = ic->start_time != AV_NOPTS_VALUE ? ic->start_time : 0;
  bool decoded = false;
  while (AProbe.Decode()) {
    decoded = true;
    const TFrameInfo& info = AProbe.FrameInfo();
    const int64_t ts = info.OriginalPTS != AV_NOPTS_VALUE ? info.OriginalPTS : info.OriginalDTS;
    if (ts == AV_NOPTS_VALUE || ts >= av_rescale_q(AWanted + start, AV_TIME_BASE_Q,
                                                   ic->streams[info.StreamIndex]->time_base))
      return true;
  }
  return decoded && AProbe.FrameInfo().Ready;
}

}  // namespace

int RunSnapshotAtCommand(const QStringList& AArguments) {
  const char* usage = "usage: varnosk --snapshot-at SECONDS FILE OUT.(bmp|jpg|gif|png)";
  if (AArguments.size() != 3)
    return Fail(usage, 2);
  bool ok = false;
  const double seconds = AArguments[0].toDouble(&ok);
  if (!ok || seconds < 0)
    return Fail(usage, 2);
  const QString file = AArguments[1], out = AArguments[2];
  const QString suffix = QFileInfo(out).suffix().toLower();
  TSnapshotType type;
  if (suffix == "bmp")
    type = TSnapshotType::stBMP;
  else if (suffix == "jpg" || suffix == "jpeg")
    type = TSnapshotType::stJPG;
  else if (suffix == "gif")
    type = TSnapshotType::stGIF;
  else if (suffix == "png")
    type = TSnapshotType::stPNG;
  else
    return Fail(usage, 2);

  TMediaProbe probe;
  if (!probe.AVLibLoaded() && !probe.LoadAVLib(ExeFolder() + "LibAV"))
    return Fail(QString::fromStdString(probe.LastErrMsg()));
  if (!probe.LoadFile(file.toStdString()))
    return Fail(QString::fromStdString(probe.LastErrMsg()));
  const int64_t wanted = static_cast<int64_t>(seconds * 1000000.0 + 0.5);
  const int64_t duration = probe.FileStreamInfo().Duration;
  TBitmap24 bitmap;
  if (probe.VideoStreamCount() <= 0 || (duration >= 0 && wanted > duration) ||
      !DecodePictureAt(probe, wanted) || !probe.CopyToBitmap(bitmap))
    return Fail(QString("%1: no picture at %2 s").arg(file).arg(seconds));
  QString error;
  if (!WriteSnapshotFile(ToImage(bitmap), out, type, &error))
    return Fail(error);
  return 0;
}
