#include "app/snapshot_command.h"

#include <QFileInfo>

#include <cstdio>

#include "app/snapshot.h"
#include "media/base/ffutils.h"
#include "media/probe/media_probe.h"

namespace {

int Fail(const QString& message, int code = 1) {
  std::fprintf(stderr, "varnosk: %s\n", message.toLocal8Bit().constData());
  return code;
}

// Pictures this close before the position count as at it (time stamps are whole microseconds).
constexpr int64_t kSameTime = 500;

// Decodes from the key frame at or before AWanted (microseconds) up to the first picture at or
// after it; where the file holds no later picture, its last one. False without any picture.
bool DecodePictureAt(TMediaProbe& AProbe, int64_t AWanted) {
  if (!AProbe.Seek(AWanted, sfBackward) && !AProbe.Seek(0, sfBackward))
    return false;
  bool decoded = false;
  while (AProbe.Decode()) {
    decoded = true;
    const int64_t pts = AProbe.FrameInfo().PTS;
    if (pts == NoTimeStamp || pts + kSameTime >= AWanted)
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
