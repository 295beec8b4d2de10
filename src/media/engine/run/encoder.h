// The encoder of one encoded output stream during a run (in join mode the segments' routes
// share it): the hardware choice, opening, the video sync rules (drop or duplicate to the
// stream's frame rate), the sound frame-size queue, encoding, the packets' statistics, the post
// hooks and handing the packets on; subtitles too.
//
// Threads: set up and opened on the worker; an audio or video encoder then runs on its stage
// (its filters hand it their frames there), a subtitle encoder on the worker.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/audio_fifo.h>
}

#include "media/engine/hw_encoder.h"
#include "media/engine/run/run_control.h"

class TLivePreview;
class TOutputStream;
class TVideoStats;
struct TOutputStreamDesc;
struct TRunCounters;

// What the worker knew about a frame's source when it handed the frame on: the stage decides
// drops, duplicates, padding and cuts from these, as the loop would have at that moment.
struct TFrameTimes {
  int64_t pts = 0;        // the frame's time: audio the stream's, video the picture's (us)
  int64_t sync_pts = 0;   // the time of the output stream's sync stream then (us)
  bool is_start = false;  // audio: no block of the stream had been handled before
  int quality = 0;        // video: the decoded picture's quality
};

// Asks for key frames: the writer of pieces cuts at them.
class TKeyFrameSchedule {
public:
  virtual ~TKeyFrameSchedule() = default;
  // The picture AFrame (counted in the encoder's time base) of output stream AStream is to be a
  // key frame.
  virtual bool KeyFrameDue(int AStream, int64_t AFrame) const = 0;
};

// Whether the encoder's sound was cut short (the split of a long sound: its first half must not
// be drained past the join).
class TSoundCut {
public:
  virtual ~TSoundCut() = default;
  virtual bool Cut() const = 0;
};

class TEncoder {
public:
  // The encoder of AStream: AEnc (configured, not open; the encoder owns it from now on) of
  // ACodec with the private options AOptions.
  TEncoder(TOutputStream& AStream, AVCodecContext* AEnc, const AVCodec* ACodec,
           const AVDictionary* AOptions, const TRunSettings& ASettings, TRunControl& AControl,
           TRunCounters& ACounters);
  ~TEncoder();  // closes the codec (under the codec lock)
  TEncoder(const TEncoder&) = delete;
  TEncoder& operator=(const TEncoder&) = delete;

  AVCodecContext* Context() const { return enc_; }
  const AVCodec* Codec() const { return codec_; }
  const AVDictionary* Options() const { return enc_opts_; }
  AVDictionary** MutableOptions() { return &enc_opts_; }
  AVMediaType Type() const;
  TOutputStream& Stream() const { return stream_; }
  bool Opened() const { return opened_; }

  // -- set-up (worker)
  // A video stream whose record prefers a hardware encoder takes the first one AProbe finds
  // working whose device opens, else keeps its software encoder; one information line either
  // way.
  void ChooseHardware(const THardwareProbe& AProbe);
  // Audio: the frame-size queue, in the encoder's sample format and channels.
  void MakeSoundQueue();
  // The two-pass log of the stream at position AIndex of the run's table.
  void OpenTwoPassLog(size_t AIndex);
  // Opens the encoder with AThreads threads. AHeader is the subtitle header of the stream's
  // source, for a text subtitle encoder. Returns the error text ("Encoder (codec id %d) not
  // found ...", "Error while opening encoder ..."); empty on success.
  std::string Open(int AThreads, const uint8_t* AHeader, int AHeaderSize);
  // The encoder's packets go to ASink's Cut (null: none), AKeyFrames decides key frames (null:
  // the encoder's own), APreview shows the encoded pictures (null: none), AStats records them.
  void SetSoundCut(const TSoundCut* ACut) { cut_ = ACut; }
  void SetKeyFrames(const TKeyFrameSchedule* AKeyFrames) { key_frames_ = AKeyFrames; }
  void SetPreview(TLivePreview* APreview) { preview_ = APreview; }
  void SetVideoStats(TVideoStats* AStats) { vstats_ = AStats; }

  // -- video (stage)
  // APicture (in the encoder's size and format) at APictureTime microseconds, through the sync
  // rules: dropped, encoded once, or more than once. With ASyncToOther the time that decides is
  // the sync stream's (ATimes.sync_pts).
  void EncodePicture(AVFrame* APicture, int64_t APictureTime, const TFrameTimes& ATimes,
                     bool ASyncToOther);

  // -- sound (stage)
  // Samples waiting in the frame-size queue.
  int Queued() const;
  // ACount samples (planes AData, in the encoder's format) join the queue; whole frames are
  // encoded.
  void EncodeSamples(uint8_t* const* AData, int ACount);

  // -- subtitles (worker)
  void EncodeSubtitle(AVSubtitle* ASub, int64_t APts);

  // Stage (subtitles: worker): what the queue still holds goes out as a last frame, then what
  // the encoder holds. Once only.
  void Drain();

private:
  // Sends AFrame (null: drain) to the encoder and hands on every packet it gives. APicture is
  // the picture for the post hooks (video), or null.
  void EncodeAndWrite(AVFrame* AFrame, AVFrame* APicture);
  void ReadQualityStats(const AVPacket* APacket);

  TOutputStream& stream_;
  TOutputStreamDesc& desc_;
  const TRunSettings& settings_;
  TRunControl& control_;
  TRunCounters& counters_;
  const AVCodec* codec_ = nullptr;
  AVCodecContext* enc_ = nullptr;
  AVDictionary* enc_opts_ = nullptr;  // private options, for the opening
  bool opened_ = false;
  bool drained_ = false;
  bool gap_reported_ = false;  // a gap too long to fill has been reported
  const THardwareEncoder* hardware_ = nullptr;
  AVBufferRef* hw_device_ = nullptr;
  AVAudioFifo* fifo_ = nullptr;      // audio samples waiting for a whole encoder frame
  FILE* logfile_ = nullptr;          // two-pass log
  const char* lastStats_ = nullptr;  // the statistics the last packet left (already written)
  const TSoundCut* cut_ = nullptr;
  const TKeyFrameSchedule* key_frames_ = nullptr;
  TLivePreview* preview_ = nullptr;
  TVideoStats* vstats_ = nullptr;
  AVPacket* packet_ = nullptr;
  AVFrame* audio_frame_ = nullptr;
  std::vector<uint8_t> subtitle_buf_;
};

// The samples of the last frame AEnc gets when ALeft are left: ALeft where it takes a short
// frame, else a whole frame (padded with silence).
int LastSoundFrameSamples(const AVCodecContext* AEnc, int ALeft);
// AFrame (unreferenced first) as a buffer of ASamples samples in AEnc's format, rate and
// channels; false when out of memory.
bool NewSoundFrame(AVFrame* AFrame, const AVCodecContext* AEnc, int ASamples);
