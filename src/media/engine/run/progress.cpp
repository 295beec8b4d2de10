/*
 * Turns a snapshot of the run into its report: MakeReport takes the frame count, fps, quantiser,
 * histogram and PSNR from the first video stream and the time reached from the picture and sound
 * streams. From these it derives the bitrate, the progress event and, on the last report, the
 * summary line. TVideoStats appends one line per video packet to its statistics file, which it
 * opens on first use under its mutex.
 */
#include "media/engine/run/progress.h"

#include <cmath>
#include <stdexcept>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "media/engine/options_values.h"

namespace {

// The decibels of an error already divided by its peak scale; for example 0.0001 gives 40 dB.
double Psnr(double ANormalisedError) { return -10.0 * std::log10(ANormalisedError); }

}  // namespace

TReport MakeReport(const TRunSnapshot& ASnapshot, bool AIsLastReport, bool AHandler, int AVerbose,
                   bool AShowDupOrDrop, bool AQpHist, std::array<int, 52>& AQpHistogram) {
  TReport report;
  std::string& line = report.line;
  // These -1 defaults reach the event unchanged when the output has no video stream; ti1 at 1e10
  // means no time found yet.
  int frame_number = -1;
  int fps = -1;
  float q = -1.0f;
  bool vid = false;
  double ti1 = 1e10;
  bool media = false;  // the output has pictures or sound
  for (const TStreamSnapshot& s : ASnapshot.streams)
    media = media || s.video || s.audio;
  for (const TStreamSnapshot& s : ASnapshot.streams) {
    if (s.video) {
      const float quality = s.quality;
      // Only the first video stream fills the frame, fps and PSNR fields; each later one adds just
      // its quantiser.
      if (vid) {
        line += FormatText("q=%2.1f ", quality);
      } else {
        if (s.frame_number == 0 && !AIsLastReport) {
          report.skip = true;  // nothing encoded yet
          return report;
        }
        q = quality;
        frame_number = s.frame_number;
        fps =
            ASnapshot.elapsed > 1.0 ? static_cast<int>(frame_number / ASnapshot.elapsed + 0.5) : 0;
        line += FormatText("frame=%5d fps=%3d q=%3.1f ", frame_number, fps, quality);
        if (AIsLastReport)
          line += "L";
        if (AQpHist && s.encoded) {
          // The quantiser is rounded to a bin, and a value outside 0..51 is not counted.
          const long qp = std::lrint(quality);
          if (qp >= 0 && qp < static_cast<long>(AQpHistogram.size()))
            ++AQpHistogram[qp];
          // Shows the first 32 bins, each as the hex digit of log2(count + 1); for example 15
          // pictures at a quantiser print "4".
          for (int j = 0; j < 32; ++j)
            line += FormatText("%X", static_cast<int>(std::lrint(std::log2(AQpHistogram[j] + 1))));
        }
        if (s.encoded && s.psnr) {
          double error_sum = 0, scale_sum = 0;
          static constexpr char kPlanes[] = {'Y', 'U', 'V'};
          line += "PSNR=";
          for (int j = 0; j < 3; ++j) {
            double error = AIsLastReport ? static_cast<double>(s.error[j])
                                         : static_cast<double>(s.frame_error[j]);
            // The peak error of a plane is pixels times 255². The final report uses summed errors,
            // so it scales by the packet count; the U and V planes get a quarter each.
            double scale = static_cast<double>(s.width) * s.height * 255.0 * 255.0;
            if (AIsLastReport)
              scale *= std::max(s.packets, 1);
            if (j)
              scale /= 4;
            error_sum += error;
            scale_sum += scale;
            line += FormatText("%c:%2.2f ", kPlanes[j], Psnr(error / scale));
          }
          line += FormatText("*:%2.2f ", Psnr(error_sum / scale_sum));
        }
        vid = true;
      }
    }
    // The time reached: the earliest of the picture and sound streams' (in join mode shared by
    // the segments). One that has written nothing yet holds it at the start: leaving it out
    // would report the time of the others (the sound, while the video encoder still looks
    // ahead) and fall back once it writes. Subtitles and data come as they come, and count only
    // in an output of nothing else.
    const double t = s.out_time;
    if (s.video || s.audio ? t < ti1 : !media && t > 0 && t < ti1)
      ti1 = t;
  }
  // The split sound's extra seconds are added only when some stream gave a time.
  if (ti1 < 1e10)
    ti1 += ASnapshot.extra_seconds;
  // Nothing written yet counts as the start, not as 1e10 seconds.
  if (ti1 >= 1e10 || ti1 < 0.01)
    ti1 = 0.01;

  const int64_t total_size = ASnapshot.total_size;
  // Kilobits per second over the time reached; for example 1,000,000 bytes at 8 s gives 1000
  // kbit/s.
  const double bitrate = static_cast<double>(total_size) * 8 / ti1 / 1000.0;
  // When quiet, without a handler, and before the end, the line keeps only its frame part.
  if (AHandler || AVerbose > 0 || AIsLastReport) {
    line += FormatText("size=%8.0fkB time=%0.2f bitrate=%6.1fkbits/s",
                       static_cast<double>(total_size) / 1024, ti1, bitrate);
    if (ASnapshot.frames_dup || ASnapshot.frames_drop)
      line += FormatText(" dup=%d drop=%d", ASnapshot.frames_dup, ASnapshot.frames_drop);
    report.dup_or_drop_line = AShowDupOrDrop && AVerbose >= 0 && AHandler;
  }
  report.event.frame_number = frame_number;
  report.event.fps = fps;
  report.event.quality = q;
  report.event.bit_rate = static_cast<float>(bitrate);
  report.event.size = total_size;
  // The event's time is in microseconds, from the floored time above.
  report.event.time = std::llround(ti1 * AV_TIME_BASE);

  if (AIsLastReport && AVerbose >= 0) {
    // The overhead is the container bytes beyond the encoded ones, as a percentage of the encoded
    // ones. It is 0 when nothing was encoded.
    const double raw =
        static_cast<double>(ASnapshot.video_size + ASnapshot.audio_size + ASnapshot.extra_size);
    report.summary =
        FormatText("video:%1.0fkB audio:%1.0fkB global headers:%1.0fkB muxing overhead %f%%\r\n",
                   static_cast<double>(ASnapshot.video_size) / 1024.0,
                   static_cast<double>(ASnapshot.audio_size) / 1024.0,
                   static_cast<double>(ASnapshot.extra_size) / 1024.0,
                   raw > 0 ? (static_cast<double>(total_size) - raw) * 100.0 / raw : 0.0);
  }
  return report;
}

TVideoStats::~TVideoStats() {
  if (file_)
    std::fclose(file_);
}

void TVideoStats::Line(int APackets, double AQuality, bool APsnr, uint64_t AFrameError, int AWidth,
                       int AHeight, int AFrameSize, double ATime, double AFrameSeconds,
                       int64_t AVideoSize, char APictType) {
  std::lock_guard lock(mutex_);
  // Opened on the first packet, so a run without video packets makes no file; the mutex keeps the
  // stages' lines whole.
  if (!file_) {
    file_ = std::fopen(name_.c_str(), "w");
    if (!file_)
      throw std::runtime_error("fopen fail: " + name_);
  }
  std::fprintf(file_, "frame= %5d q= %2.1f ", APackets, AQuality);
  if (APsnr)
    std::fprintf(file_, "PSNR= %6.2f ",
                 Psnr(static_cast<double>(AFrameError) /
                      (static_cast<double>(AWidth) * AHeight * 255.0 * 255.0)));
  std::fprintf(file_, "f_size= %6d ", AFrameSize);
  double ti1 = ATime;
  if (ti1 < 0.01)
    ti1 = 0.01;
  // The packet's rate uses its own frame length, while the average divides the stream's bytes by
  // the time floored at 0.01 s.
  const double bitrate = AFrameSize * 8 / AFrameSeconds / 1000.0;
  const double avg_bitrate = static_cast<double>(AVideoSize) * 8 / ti1 / 1000.0;
  std::fprintf(file_, "s_size= %8.0fkB time= %0.3f br= %7.1fkbits/s avg_br= %7.1fkbits/s ",
               static_cast<double>(AVideoSize) / 1024, ti1, bitrate, avg_bitrate);
  std::fprintf(file_, "type= %c\n", APictType);
}
