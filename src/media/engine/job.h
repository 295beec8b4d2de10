// What a task converts: its opened inputs and the outputs with the streams the option language
// described, as OpenInput and OpenOutput made them. A run builds its graph from the job and the
// run settings (run/run_graph.h); the job itself is never changed by a run but for the streams'
// encoder contexts, which the run's encoders take, and the output containers they write.
//
// Threads: filled on the caller's thread while the task is filled; read by the run on the worker
// (the start of the worker orders the two); cleaned up after the run on the worker.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <sys/types.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
}

#include "media/engine/engine.h"

// Media type names of the mapping report and the messages.
const char* MediaTypeName(AVMediaType AType);

// The decoder or encoder called AName, checked as every codec name is: unknown ("Unknown %s
// '%s'"), of another media type ("Invalid %s type '%s'") or experimental while AOptions does
// not allow experimental codecs. Throws std::runtime_error with the message.
const AVCodec* FindCodecByName(const std::string& AName, AVMediaType AType, bool AEncoder,
                               const AVCodecContext* AOptions);

// One opened input.
struct TJobInput {
  ~TJobInput() { avformat_close_input(&ctx); }
  AVFormatContext* ctx = nullptr;
  std::string name;
  int64_t ts_offset = 0;  // microseconds added to every time stamp of this input
  std::array<double, MaxStreams> ts_scale{};        // per stream, 0 = none
  std::array<const AVCodec*, MaxStreams> codecs{};  // forced decoder per stream, or none
  bool sought = false;                              // sought to a start time when it was opened
  bool has_id = false;  // dev / ino name the file (not for devices and protocols)
  dev_t dev = 0;
  ino_t ino = 0;
};

// A stream of an output container with everything its creation decided.
struct TOutputStreamDesc {
  ~TOutputStreamDesc();
  AVStream* st = nullptr;
  AVMediaType type = AVMEDIA_TYPE_UNKNOWN;
  bool stream_copy = false;
  const AVCodec* encoder = nullptr;  // null for stream copy
  AVCodecContext* enc = nullptr;     // configured; a run's encoder takes it
  AVDictionary* enc_opts = nullptr;  // the encoder's private options, for its opening
  std::vector<TBitstreamFilterSpec> bitstream_filters;
  std::string vfilters;
  std::string vfin;      // video: filters before the output's size
  std::string afilters;  // audio
  // The source among the input's streams of the kind, counted from 0 ("atrack"); -1: the
  // engine's choice.
  int source_ordinal = -1;
  AVRational frame_rate{0, 0};  // video
  // subtitles: the input stream it is made from, whatever the maps say (-1: none named)
  int source_file = -1;
  int source_stream = -1;
  bool prefer_hardware = false;  // a hardware encoder is tried when the run starts
};

// One output container.
struct TJobOutput {
  ~TJobOutput();
  AVFormatContext* ctx = nullptr;
  std::string name;
  std::vector<std::unique_ptr<TOutputStreamDesc>> streams;
  AVDictionary* mux_opts = nullptr;  // the muxer's private options for its header
  // Asked to be written in pieces (its file is not opened when the output is created); the run
  // writes it in pieces or opens it and writes it directly.
  bool resumable = false;
  // Appears whole or not at all (run/output_check.h): read back before it takes its name.
  bool whole = false;
  // Written directly under this hidden name beside it (whole), renamed to name when complete;
  // empty while it is not (or is written under its own name).
  std::string hidden;
};

class TJob {
public:
  explicit TJob(int AMaxFiles) : max_files_(AMaxFiles) {}
  ~TJob();
  TJob(const TJob&) = delete;
  TJob& operator=(const TJob&) = delete;

  std::vector<std::unique_ptr<TJobInput>> inputs;
  std::vector<std::unique_ptr<TJobOutput>> outputs;  // distinct containers
  std::vector<TJobOutput*> output_files;             // the output table (join mode: once an input)
  bool join = false;                                 // every input joined into the one output
  int64_t total_duration = -1;                       // microseconds, -1 while unknown

  // Opens the next input with the input settings of ATask's option state (which are reset
  // whatever happens). False with AError; throws for the option errors of its format.
  bool OpenInput(TCustomFFmpeg& ATask, const std::string& AFileName, std::string& AError);
  // Creates the next output, joining all inputs into it with AJoin. Returns the number of
  // outputs, or -1 with AError; throws for the failures of its streams.
  int OpenOutput(TCustomFFmpeg& ATask, const std::string& AFileName, bool AJoin,
                 std::string& AError);
  // A stream of AKind on the last output, with ASettings and the rest of the option state now
  // in force. A failure throws "new_video_stream fail: <why>" (new_audio_stream,
  // new_subtitle_stream), and no stream is added then.
  void NewStream(TCustomFFmpeg& ATask, TMediaKind AKind, const TStreamSettings& ASettings);

  // Frees the encoder contexts a run did not take (under the codec lock when there are any).
  void CloseEncoders();
  // Closes every output (deleting those that received nothing, and the hidden file of one that
  // was not completed), then ABeforeInputs, then the inputs; the job is empty afterwards.
  void Close(const std::function<void()>& ABeforeInputs);

private:
  // What the option state learns of each stream of AInput (sizes, rates, formats), the decoders
  // AForced names for its kinds, and which streams are not to be read.
  void LearnStreams(TCustomFFmpeg& ATask, TJobInput& AInput,
                    const std::array<const AVCodec*, AVMEDIA_TYPE_NB>& AForced);
  // AFile's file opened for writing (under its hidden name when AFile is whole), or (with
  // AResumable, for a format that writes one file) checked to be writable beside its work
  // folder; never one of the inputs. False with AError.
  bool OpenFile(TJobOutput& AFile, bool AResumable, std::string& AError);
  // The streams of the new output AFile of AFormat: the media it carries of what the inputs
  // have (in join mode the first), less those the options disable; the audio tracks asked for.
  void AddStreams(TCustomFFmpeg& ATask, TJobOutput& AFile, const AVOutputFormat* AFormat,
                  bool AJoin);
  void NewStream(TCustomFFmpeg& ATask, TJobOutput& AFile, TMediaKind AKind,
                 const TStreamSettings& ASettings);
  void NewVideoStream(TCustomFFmpeg& ATask, TJobOutput& AFile, const TStreamSettings& ASettings);
  void NewAudioStream(TCustomFFmpeg& ATask, TJobOutput& AFile, const TStreamSettings& ASettings);
  void NewSubtitleStream(TCustomFFmpeg& ATask, TJobOutput& AFile, const TStreamSettings& ASettings);

  const int max_files_;
  AVChannelLayout input_layout_{};  // channel layout of the last input's audio
};
