// A long MP3 output encoded in two halves at once. LAME runs on one thread, so an MP3 run keeps
// one core busy however many the task was given. With at least two, a helper thread reads,
// decodes and encodes the second half of the sound with a reader, decoder and encoder of its
// own while the run encodes the first; the halves are then joined at an MP3 frame boundary the
// way a continued run joins its kept pieces (mp3_splice.h).
//
// Positions are counted in the sound the run's encoder is fed ("content"), from its first
// sample. The helper starts at content sample S, on the encoder's frame grid and where the
// input's samples fall on whole output samples; its encoder warms up on the first frames, and
// the join comes at the latest frame boundary at most kSplitLeadSeconds after S that joins
// exactly. The worker stops reading once the run's encoder has been fed a little past that
// point; the run's stage holds its packets from frame S / frame size on until the join.
//
// The helper is a second chain of the run's stage objects: a demuxer of the input opened a second
// time, a decoder, an audio filter and an encoder like the run's, whose packets go to the split
// instead of a muxer. The split also stands before the run's stream in its encoder's way out,
// holding its packets from frame S / frame size on.
//
// The helper finds S by time stamps after a seek, the run by counting samples, so both check
// that they agree: the run's time stamps must run without a gap up to the cut, and the helper's
// first decoded samples from S on must equal the run's bit for bit (a seek that lands inexactly,
// or a decoder that does not decode the same after a seek, fails that). Otherwise, and when the
// helper fails before the cut, the split is dropped: the run reads on and encodes all of the
// sound itself, with the held packets written as they are.
//
// Threads: Plan, Take and Finish on the worker; Write (the run's packets) on the sound's stage;
// the helper on a thread of its own. HelperSeconds and HelperBytes are read by the progress
// report.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "media/engine/run/decoder.h"
#include "media/engine/run/encoder.h"
#include "media/engine/run/packet_sink.h"

struct AVCodecContext;
struct AVDictionary;
struct AVFrame;
struct AVPacket;
struct TRunGraph;
class TOutputStream;

// The shortest input whose sound is split.
constexpr double kSplitMinSeconds = 16.0;
// How far after the helper's start the join may come at the latest (the helper's encoder warms
// up before it).
constexpr double kSplitLeadSeconds = 0.6;

class TSoundSplit : public TSoundTap, public TSoundCut, public TPacketSink {
public:
  // The split of AGraph's run, started and put in place (before the stages start); null when
  // the run does not qualify: one input and one output whose only stream is MP3 sound from
  // LAME, at least kSplitMinSeconds long (what is left of it, for a run that continues an earlier
  // one's pieces) and seekable, at least two cores for the task, and none of the options that
  // make the sound depend on more than its samples (sync, volume, start, length and size limits,
  // time stamp scaling, native rate, formats with time stamp jumps). (Containers whose time
  // stamps are coarser than a sample, Matroska's milliseconds among them, fail the worker's gap
  // check at once: their sound is encoded in one piece.)
  static std::unique_ptr<TSoundSplit> Plan(TRunGraph& AGraph);
  ~TSoundSplit() override;  // stops the helper and waits for it
  TSoundSplit(const TSoundSplit&) = delete;
  TSoundSplit& operator=(const TSoundSplit&) = delete;

  // TSoundCut: the run has fed its encoder past the join and reads no further.
  bool Cut() const override { return state_ == ssCut; }
  // TSoundTap, worker: a decoded block of the sound that the run is about to send to its stage.
  // False when the block lies past the cut: it is not sent, and the stream is read no further.
  bool Take(TInputStream& AStream, const AVFrame* AFrame) override;
  // TPacketSink, stage: a packet of the run's encoder (time stamps in the stream's time base):
  // held for the join from the helper's first frame on, else passed on (a dropped split writes
  // its held packets first).
  void Write(int AStream, AVPacket* APacket) override;
  // Worker, once the stages ended: waits for the helper, joins the halves and writes the
  // second; after a stop, or when the split was dropped or the input ended before the cut,
  // writes the held packets as they are. Throws when the helper failed after the cut.
  void Finish();
  // What the helper has encoded past the join's latest point so far (progress).
  double HelperSeconds() const;
  int64_t HelperBytes() const;

private:
  struct TPacketFree {
    void operator()(AVPacket* APacket) const;
  };
  using TPacketPtr = std::unique_ptr<AVPacket, TPacketFree>;
  enum TState { ssPlanned, ssCut, ssDropped };
  // Frames one after another in blocks of 64 KiB, a frame never across two: nothing is copied
  // as they come, and at most one block is partly unused.
  class TFrameStore {
  public:
    void Add(const uint8_t* AData, int ASize);
    size_t Count() const { return frames_.size(); }
    const uint8_t* Data(size_t AIndex) const {
      return blocks_[frames_[AIndex].block].get() + frames_[AIndex].offset;
    }
    int Size(size_t AIndex) const { return frames_[AIndex].size; }

  private:
    static constexpr size_t kBlock = 65536;
    struct TRef {
      uint32_t block, offset;
      int size;
    };
    std::vector<std::unique_ptr<uint8_t[]>> blocks_;
    size_t capacity_ = 0;  // of the last block
    size_t room_ = 0;      // bytes left in it
    std::vector<TRef> frames_;
  };
  class THelper;

  explicit TSoundSplit(TRunGraph& AGraph) : graph_(AGraph) {}
  // The worker drops the split (before the cut): the helper stops.
  void Drop(const std::string& AWhy);
  void StopHelper();
  void WriteHeld();
  void Join();
  bool Stopped() const;

  // The helper thread.
  void RunHelper();
  void HelperFailed(const std::string& AWhy);
  // The helper's frames, as its encoder gives them.
  void AddHelperFrame(AVPacket* APacket);

  TRunGraph& graph_;
  TOutputStream* stream_ = nullptr;
  TPacketSink* downstream_ = nullptr;  // where the run's packets went before the split
  int stream_index_ = -1;              // the sound's stream in the input
  int in_rate_ = 0;                    // input sample rate
  int out_rate_ = 0;                   // encoder sample rate
  int frame_ = 0;                      // encoder frame size
  int64_t first_ = 0;                  // the helper's first frame (content frames)
  int64_t latest_ = 0;                 // the join's latest frame
  int64_t start_in_ = 0;               // the helper's first input sample, from the run's first
  int64_t cut_in_ = 0;     // input samples from the run's first after which the run stops
  int64_t frame_dur_ = 0;  // a frame in the stream's time base
  std::atomic<int> state_{ssPlanned};

  // Worker.
  int64_t origin_ = 0;  // the run's first input sample, from the time line's origin
  int64_t count_ = 0;   // input samples the run has sent
  int block_format_ = -1;
  int block_channels_ = 0;
  std::vector<uint8_t> run_window_;  // the run's samples from start_in_ on
  int run_window_filled_ = 0;

  // Stage.
  int64_t packets_ = 0;           // packets of the run's encoder so far
  std::vector<TPacketPtr> held_;  // from frame first_ on

  // The helper's configuration, made on the worker by Plan.
  std::string url_;
  const void* iformat_ = nullptr;  // the run's demuxer
  int64_t ts_offset_ = 0;          // added to the input's time stamps (microseconds)
  const AVCodec* decoder_ = nullptr;
  const AVCodec* encoder_ = nullptr;
  AVCodecContext* enc_ = nullptr;  // until the helper's encoder takes it
  AVDictionary* enc_opts_ = nullptr;

  // Shared with the helper.
  std::thread helper_;
  std::atomic<bool> abort_{false};
  mutable std::mutex mutex_;  // protects everything below
  std::condition_variable cond_;
  bool origin_known_ = false;
  bool window_ready_ = false;  // helper_window_ holds its samples
  std::vector<uint8_t> helper_window_;
  bool helper_done_ = false;  // the helper left (helper_failure_ says whether it failed)
  std::string helper_failure_;
  // The helper's frames; the few packets that carry side data (the last frame's padding) are
  // kept whole by their index. (A packet of its own for every frame would take three times the
  // memory, and one growing buffer twice.)
  TFrameStore helper_frames_store_;
  std::map<size_t, TPacketPtr> helper_extras_;
  std::atomic<int64_t> helper_frames_{0};
  std::atomic<int64_t> helper_bytes_{0};
};
