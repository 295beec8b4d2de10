// Media files for the window tests, made with the ffmpeg tool at test time.
#pragma once

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QString>
#include <QStringList>

// Runs ffmpeg with ARGS (quiet, overwriting); true when it succeeded.
inline bool RunFfmpeg(const QStringList& args) {
  QProcess p;
  p.start("ffmpeg", QStringList{"-hide_banner", "-loglevel", "error", "-y"} + args);
  return p.waitForFinished(120000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// A clip of ASeconds with a test picture (ASize, 25 fps) and a mono 44100 Hz tone.
inline bool MakeClip(const QString& path, double seconds = 1.0, const QString& size = "64x48") {
  const QString d = QString::number(seconds);
  return RunFfmpeg({"-f", "lavfi", "-i", "testsrc=size=" + size + ":rate=25:duration=" + d, "-f",
                    "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=" + d, "-c:v",
                    "mpeg4", "-c:a", "mp2", "-shortest", path});
}

// A tone of ASeconds, audio only.
inline bool MakeTone(const QString& path, double seconds = 1.0) {
  return RunFfmpeg({"-f", "lavfi", "-i",
                    "sine=frequency=440:sample_rate=44100:duration=" + QString::number(seconds),
                    path});
}

inline bool WriteText(const QString& path, const QByteArray& text = "not media\n") {
  QFile f(path);
  return f.open(QIODevice::WriteOnly) && f.write(text) == text.size();
}

// The codecs of a media file's streams as ffprobe names them, e.g. "mpeg4,mp3"; empty when
// ffprobe cannot read it.
inline QString ProbeCodecs(const QString& path) {
  QProcess p;
  p.start("ffprobe", {"-v", "error", "-show_entries", "stream=codec_name", "-of", "csv=p=0", path});
  p.waitForFinished(30000);
  return QString::fromUtf8(p.readAllStandardOutput()).trimmed().replace('\n', ',');
}

// What a full decode by the ffmpeg tool (`ffmpeg -v error -i FILE -f null -`) complains about;
// empty when the file decodes cleanly.
inline QString DecodeErrors(const QString& AFile) {
  QProcess p;
  p.start("ffmpeg", {"-v", "error", "-i", AFile, "-f", "null", "-"});
  p.waitForFinished(120000);
  return QString::fromUtf8(p.readAllStandardError()) +
         (p.exitCode() != 0 ? QString("exit %1").arg(p.exitCode()) : QString());
}

// An MKV whose header declares 12 s of pictures and sound of which only its first 60 KB are
// there (about a second and a half): a download cut short.
inline bool MakeCutShortMkv(const QString& path) {
  const QString whole = path + ".whole.mkv";
  if (!RunFfmpeg({"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=12", "-f", "lavfi",
                  "-i", "sine=frequency=440:sample_rate=44100:duration=12", "-c:v", "libx264",
                  "-b:v", "300k", "-pix_fmt", "yuv420p", "-c:a", "aac", whole}))
    return false;
  QFile in(whole), out(path);
  const bool made = in.open(QIODevice::ReadOnly) && out.open(QIODevice::WriteOnly) &&
                    out.write(in.read(60000)) == 60000;
  in.close();
  QFile::remove(whole);
  return made;
}

// The MD5 of the packets of AFile's stream ASpec ("v:0", "a:1"), as the ffmpeg tool's streamhash
// muxer gives it; empty when it has no such stream.
inline QString PacketHash(const QString& AFile, const QString& ASpec) {
  QProcess p;
  p.start("ffmpeg", {"-v", "error", "-i", AFile, "-map", "0:" + ASpec, "-c", "copy", "-f",
                     "streamhash", "-hash", "md5", "-"});
  p.waitForFinished(120000);
  const QString out = QString::fromUtf8(p.readAllStandardOutput());
  const qsizetype at = out.indexOf("MD5=");
  return at < 0 ? QString() : out.mid(at + 4).trimmed();
}

// A clip of ASeconds at 320x240, 25 fps, whose only key frame is its first picture: a picture
// found by seeking must be decoded up from there.
inline bool MakeLongGopClip(const QString& path, double seconds) {
  return RunFfmpeg({"-f", "lavfi", "-i",
                    "testsrc2=size=320x240:rate=25:duration=" + QString::number(seconds), "-c:v",
                    "mpeg4", "-q:v", "3", "-g", "1000", path});
}

// The ffmpeg tool's picture at ASeconds of AClip (the first one at or after it) as a PNG file.
inline bool FfmpegPictureAt(const QString& clip, double seconds, const QString& png) {
  return RunFfmpeg({"-ss", QString::number(seconds, 'f', 6), "-i", clip, "-frames:v", "1", png});
}

// The PSNR of two pictures in dB as the ffmpeg tool measures it (average over the planes);
// -1 when it cannot compare them.
inline double PicturePsnrDb(const QString& a, const QString& b) {
  QProcess p;
  p.start("ffmpeg", {"-hide_banner", "-i", a, "-i", b, "-lavfi", "psnr", "-f", "null", "-"});
  if (!p.waitForFinished(60000))
    return -1;
  const QString log = QString::fromUtf8(p.readAllStandardError());
  const qsizetype at = log.indexOf("average:");
  if (at < 0)
    return -1;
  const QString value = log.mid(at + 8).section(' ', 0, 0).trimmed();
  if (value == "inf")
    return 1000;
  bool ok = false;
  const double db = value.toDouble(&ok);
  return ok ? db : -1;
}

// The first video and the first audio stream ffprobe finds in a file, as its JSON objects
// (empty objects when there is none).
struct TProbedStreams {
  QJsonObject video, audio;
};

inline TProbedStreams ProbeStreams(const QString& path) {
  QProcess p;
  p.start("ffprobe", {"-v", "error", "-show_streams", "-of", "json", path});
  p.waitForFinished(30000);
  TProbedStreams out;
  const QJsonArray streams =
      QJsonDocument::fromJson(p.readAllStandardOutput()).object().value("streams").toArray();
  for (const QJsonValue& s : streams) {
    const QJsonObject o = s.toObject();
    if (o.value("codec_type") == "video" && out.video.isEmpty())
      out.video = o;
    if (o.value("codec_type") == "audio" && out.audio.isEmpty())
      out.audio = o;
  }
  return out;
}
