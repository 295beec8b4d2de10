// Subtitled media for the subtitle tests, made at test time: clips with a text or a picture
// subtitle track, subtitle files, and what the ffmpeg tool reads back of the outputs.
#pragma once

#include <QProcess>
#include <QRegularExpression>
#include <QString>

#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "app/media_fixtures.h"

// Two lines: "你好，世界" from 0.5 s to 2.5 s, "第二行" from 3.0 s to 3.5 s.
inline const char* kTwoLinesSrt =
    "1\n00:00:00,500 --> 00:00:02,500\n你好，世界\n\n2\n00:00:03,000 --> 00:00:03,500\n第二行\n";

// A clip of 4 s at 320x240 (a still grey picture, so only the subtitles tell two outputs
// apart) with a tone and ASubtitles (an .srt or .ass file, or an MKV with a subtitle track)
// as its subtitle track in the container of APath.
inline bool MakeSubtitledClip(const QString& APath, const QString& ASubtitles,
                              const QString& ACodec = "copy") {
  return RunFfmpeg({"-f",   "lavfi",    "-i",   "color=c=gray:size=320x240:rate=25:duration=4",
                    "-f",   "lavfi",    "-i",   "sine=duration=4",
                    "-i",   ASubtitles, "-map", "0",
                    "-map", "1",        "-map", "2",
                    "-c:v", "mpeg4",    "-q:v", "2",
                    "-c:a", "mp2",      "-c:s", ACodec,
                    APath});
}

inline bool MakeStillClip(const QString& APath) {
  return RunFfmpeg({"-f", "lavfi", "-i", "color=c=gray:size=320x240:rate=25:duration=4", "-f",
                    "lavfi", "-i", "sine=duration=4", "-c:v", "mpeg4", "-q:v", "2", "-c:a", "mp2",
                    APath});
}

// An MKV holding a DVD subtitle track of a 320x240 canvas: a white bar 160x24 at (80, 200)
// from 0.5 s to 2.5 s.
inline bool MakeDvdSubtitles(const QString& APath) {
  const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_DVD_SUBTITLE);
  AVCodecContext* enc = codec ? avcodec_alloc_context3(codec) : nullptr;
  AVFormatContext* oc = nullptr;
  bool ok = false;
  const QByteArray path = APath.toUtf8();
  if (enc) {
    enc->width = 320;
    enc->height = 240;
    enc->time_base = {1, 1000};
  }
  if (enc && avcodec_open2(enc, codec, nullptr) >= 0 &&
      avformat_alloc_output_context2(&oc, nullptr, "matroska", path.constData()) >= 0) {
    AVStream* st = avformat_new_stream(oc, nullptr);
    if (st && avcodec_parameters_from_context(st->codecpar, enc) >= 0 &&
        avio_open(&oc->pb, path.constData(), AVIO_FLAG_WRITE) >= 0) {
      st->time_base = {1, 1000};
      if (avformat_write_header(oc, nullptr) >= 0) {
        std::vector<uint8_t> indexes(160 * 24, 1);
        uint32_t palette[4] = {0x00000000, 0xFFFFFFFF, 0xFF000000, 0xFF808080};
        AVSubtitleRect rect{};
        rect.type = SUBTITLE_BITMAP;
        rect.x = 80;
        rect.y = 200;
        rect.w = 160;
        rect.h = 24;
        rect.nb_colors = 4;
        rect.data[0] = indexes.data();
        rect.linesize[0] = 160;
        rect.data[1] = reinterpret_cast<uint8_t*>(palette);
        AVSubtitleRect* rects[] = {&rect};
        AVSubtitle sub{};
        sub.end_display_time = 2000;
        sub.num_rects = 1;
        sub.rects = rects;
        std::vector<uint8_t> buffer(1 << 16);
        const int size =
            avcodec_encode_subtitle(enc, buffer.data(), static_cast<int>(buffer.size()), &sub);
        AVPacket* pkt = av_packet_alloc();
        if (size > 0 && pkt && av_new_packet(pkt, size) >= 0) {
          std::memcpy(pkt->data, buffer.data(), static_cast<size_t>(size));
          pkt->pts = pkt->dts = 500;
          pkt->duration = 2000;
          pkt->stream_index = 0;
          ok = av_interleaved_write_frame(oc, pkt) >= 0 && av_write_trailer(oc) >= 0;
        }
        av_packet_free(&pkt);
      }
      avio_closep(&oc->pb);
    }
  }
  avformat_free_context(oc);
  avcodec_free_context(&enc);
  return ok;
}

// One subtitle line of a file as the ffmpeg tool reads it back.
struct TReadLine {
  double start = 0, end = 0;  // seconds
  QString text;
};

// The lines of AFile's first subtitle stream (`ffmpeg -i FILE -map 0:s:0 -f srt -`).
inline QList<TReadLine> ReadSubtitleLines(const QString& AFile) {
  QProcess p;
  p.start("ffmpeg", {"-v", "error", "-i", AFile, "-map", "0:s:0", "-f", "srt", "-"});
  p.waitForFinished(60000);
  QList<TReadLine> lines;
  static const QRegularExpression time(
      R"((\d+):(\d\d):(\d\d),(\d\d\d) --> (\d+):(\d\d):(\d\d),(\d\d\d))");
  const QStringList blocks =
      QString::fromUtf8(p.readAllStandardOutput()).split(QRegularExpression("\r?\n\r?\n"));
  for (const QString& block : blocks) {
    const QRegularExpressionMatch m = time.match(block);
    if (!m.hasMatch())
      continue;
    auto seconds = [&](int AFirst) {
      return m.captured(AFirst).toInt() * 3600.0 + m.captured(AFirst + 1).toInt() * 60.0 +
             m.captured(AFirst + 2).toInt() + m.captured(AFirst + 3).toInt() / 1000.0;
    };
    TReadLine line;
    line.start = seconds(1);
    line.end = seconds(5);
    line.text = block.section('\n', 2).trimmed();
    lines << line;
  }
  return lines;
}

// The PSNR in dB of the same region of two pictures (1000: the same).
inline double RegionPsnrDb(const QString& a, const QString& b, int x, int y, int w, int h) {
  const QString crop = QString("crop=%1:%2:%3:%4").arg(w).arg(h).arg(x).arg(y);
  QProcess p;
  p.start("ffmpeg", {"-hide_banner", "-i", a, "-i", b, "-lavfi",
                     "[0]" + crop + "[a];[1]" + crop + "[b];[a][b]psnr", "-f", "null", "-"});
  if (!p.waitForFinished(60000))
    return -1;
  const QString log = QString::fromUtf8(p.readAllStandardError());
  const qsizetype at = log.indexOf("average:");
  if (at < 0)
    return -1;
  const QString value = log.mid(at + 8).section(' ', 0, 0).trimmed();
  return value == "inf" ? 1000 : value.toDouble();
}
