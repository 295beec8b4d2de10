// The media work of one per-task engine: the opened inputs and outputs, the tables of a run and
// the steps that fill and use them. Internal to the engine; its parts live in input.cpp
// (opening inputs), output.cpp (outputs and their streams), setup.cpp (the run
// set-up and its undoing), filters.cpp (filter graphs), transcode.cpp (the loop,
// input packets, packet writing), audio.cpp, video.cpp (frame output),
// hooks.cpp (picture pre-processing and post hooks), progress.cpp (reports) and
// cleanup.cpp.
//
// Threads: OpenInput / OpenOutput run on the caller's thread while the task is filled; the run
// (set-up, loop, undo, clean-up) on the worker, which reads, decodes and runs the hooks, and
// hands the frames of every encoded audio or video stream to that stream's stage thread
// (pipeline.h), which filters, synchronises, encodes and writes them. The start of the worker
// orders the filling and the run. During a run, a run table field belongs to the one thread
// that writes it (the worker for input streams and stream copy, the stage for an encoded
// stream); what another thread reads is atomic or under the lock its comment names.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <sys/types.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavcodec/bsf.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
}

#include "media/engine/engine.h"
#include "media/engine/hw_encoder.h"
#include "media/engine/pieces.h"
#include "media/engine/preview.h"
#include "media/engine/sound_split.h"
#include "media/picture/rgb_convert.h"

struct AVFilterGraph;
struct AVFilterContext;
struct SwrContext;
struct SwsContext;
class TPipeline;

// Media type names of the mapping report and the messages.
const char* MediaTypeName(AVMediaType AType);

// The decoder or encoder called AName, checked as every codec name is: unknown ("Unknown %s
// '%s'"), of another media type ("Invalid %s type '%s'") or experimental while AOptions does
// not allow experimental codecs. Throws std::runtime_error with the message.
const AVCodec* FindCodecByName(const std::string& AName, AVMediaType AType, bool AEncoder,
                               const AVCodecContext* AOptions);

// A filter graph from a "buffer" source to a "buffersink" sink.
struct TFilterGraph {
  AVFilterGraph* graph = nullptr;
  AVFilterContext* src = nullptr;
  AVFilterContext* sink = nullptr;
  void Free();
  bool Active() const { return graph != nullptr; }
};

// One opened input; it lives from OpenInput to the clean-up. The run fields belong to the run
// (TAVInputFile of the run tables).
struct TInputFile {
  ~TInputFile() { avformat_close_input(&ctx); }
  AVFormatContext* ctx = nullptr;
  std::string name;
  int64_t ts_offset = 0;  // microseconds added to every time stamp of this input
  std::array<double, MaxStreams> ts_scale{};        // per stream, 0 = none
  std::array<const AVCodec*, MaxStreams> codecs{};  // forced decoder per stream, or none
  bool has_id = false;  // dev / ino name the file (not for devices and protocols)
  dev_t dev = 0;
  ino_t ino = 0;
  // -- run
  bool eof_reached = false;
  bool no_packet = false;  // the last read asked to try again
  int ist_index = 0;       // its first stream in the input stream table
  int nb_streams = 0;
};

// A stream of an output container with everything its creation decided. Owned by its output
// file; the run's output streams point at it (in join mode several at the same one).
struct TOutputStreamDesc {
  ~TOutputStreamDesc();
  AVStream* st = nullptr;
  AVMediaType type = AVMEDIA_TYPE_UNKNOWN;
  bool stream_copy = false;
  const AVCodec* encoder = nullptr;  // null for stream copy
  AVCodecContext* enc = nullptr;     // configured at creation, opened by the run set-up
  AVDictionary* enc_opts = nullptr;  // the encoder's private options, for its opening
  bool opened = false;               // enc is open
  bool drained = false;              // the encoder has been told the stream ended
  std::vector<TBitstreamFilterSpec> bitstream_filters;
  std::string vfilters;
  AVRational frame_rate{0, 0};  // video
  AVAudioFifo* fifo = nullptr;  // audio samples waiting for a whole encoder frame
  FILE* logfile = nullptr;      // two-pass log
  std::string logfile_name;
  std::atomic<double> out_time{0.0};  // seconds the container has reached in this stream
  // Hardware encoding (hw_encoder.cpp): asked for by the record; once chosen for a run, the
  // encoder and its device.
  bool prefer_hardware = false;
  const THardwareEncoder* hardware = nullptr;
  AVBufferRef* hw_device = nullptr;
};

// One output container, once in the output table (join mode: once per input).
struct TOutputFile {
  ~TOutputFile();
  AVFormatContext* ctx = nullptr;
  std::string name;
  std::vector<std::unique_ptr<TOutputStreamDesc>> streams;
  AVDictionary* mux_opts = nullptr;  // the muxer's private options for its header
  // Asked to be written in pieces (its file is not opened when the output is created); at the
  // run's start it is either in pieces (in_pieces) or opened and written directly.
  bool resumable = false;
  bool in_pieces = false;
  // During a run: protects writing packets into ctx and reading its size and position (the
  // stages of its streams and the worker write at the same time).
  std::mutex mux_mutex;
  bool header_written = false;
  bool trailer_written = false;
};

// An input stream during a run.
struct TAVInputStream {
  ~TAVInputStream();
  int file_index = 0;
  int index = 0;
  AVStream* st = nullptr;
  bool discard = true;  // not yet used by any output
  bool decoding_needed = false;
  AVCodecContext* dec = nullptr;
  const AVCodec* decoder = nullptr;
  int64_t start = 0;                  // wall-clock start for native-rate reading, microseconds
  int64_t next_pts = AV_NOPTS_VALUE;  // microseconds
  int64_t pts = 0;                    // microseconds, of the last decoded frame
  int64_t dts = AV_NOPTS_VALUE;       // microseconds, of the last packet read
  bool is_start = true;
  bool showed_multi_packet_warning = false;
  bool is_past_recording_time = false;
  bool decoder_flushed = false;
  int quality = 0;  // of the last decoded picture
  TFilterGraph deinterlace;
};

// An output stream during a run.
struct TAVOutputStream {
  ~TAVOutputStream();
  int file_index = 0;    // index in the output table
  int index = 0;         // stream index in its container
  int source_index = 0;  // input stream table index
  AVStream* st = nullptr;
  TOutputStreamDesc* desc = nullptr;
  AVCodecContext* enc = nullptr;  // desc->enc
  bool encoding_needed = false;
  std::atomic<int> frame_number{0};
  int sync_ist = 0;                   // input stream used for synchronisation
  std::atomic<int64_t> sync_opts{0};  // frames or samples emitted, encoder time base
  // video without filters
  bool video_resample = false;
  AVFrame* pict_tmp = nullptr;
  SwsContext* img_resample_ctx = nullptr;
  int resample_width = 0, resample_height = 0;
  AVPixelFormat resample_pix_fmt = AV_PIX_FMT_NONE;
  int original_width = 0, original_height = 0;
  bool video_crop = false;
  int topBand = 0, bottomBand = 0, leftBand = 0, rightBand = 0;
  int original_topBand = 0, original_bottomBand = 0, original_leftBand = 0, original_rightBand = 0;
  TFilterGraph filter;  // video with filters
  AVRational filter_time_base{1, AV_TIME_BASE};
  // audio
  SwrContext* resample = nullptr;
  AVSampleFormat resample_in_fmt = AV_SAMPLE_FMT_NONE;
  int resample_in_rate = 0;
  AVChannelLayout resample_in_layout{};
  AVCodecID codec_id = AV_CODEC_ID_NONE;  // kept for join mode
  bool show_fps = true;
  std::vector<AVBSFContext*> bsfs;
  // encoded streams: the stage's own buffers
  AVPacket* enc_packet = nullptr;  // from the encoder
  AVFrame* filtered = nullptr;     // from the filter graph
  AVFrame* audio_frame = nullptr;  // to the audio encoder
  // report (the worker reads them while the stage writes)
  std::atomic<int> quality{0};  // encoder quality of the last packet (lambda units)
  std::array<std::atomic<uint64_t>, 4> error{};        // summed squared errors (PSNR)
  std::array<std::atomic<uint64_t>, 4> frame_error{};  // of the last packet
  std::atomic<char> pict_type{'?'};
  int64_t last_size = 0;                  // bytes of the last packet
  std::atomic<int> packets{0};            // packets written by the encoder
  std::atomic<double> out_time{0.0};      // seconds reached in the output
  int64_t last_mux_dts = AV_NOPTS_VALUE;  // stream copy: stream time base
};

// What the worker knew about a frame's source when it handed the frame on: the stage decides
// drops, duplicates, padding and cuts from these, as the loop would have at that moment.
struct TFrameTimes {
  int64_t pts = 0;        // the frame's time: audio the stream's, video the picture's (us)
  int64_t sync_pts = 0;   // the time of the output stream's sync stream then (us)
  bool is_start = false;  // audio: no block of the stream had been handled before
  int quality = 0;        // video: the decoded picture's quality
};

struct TEngineMedia {
  TEngineMedia(TCustomFFmpeg& AEngine, int AMaxFiles) : engine(AEngine), max_files(AMaxFiles) {}
  ~TEngineMedia();

  TCustomFFmpeg& engine;
  const int max_files;
  TEngineOptions& o() { return engine.Options(); }

  // -- opened files (OpenInput / OpenOutput .. CleanUp)
  std::vector<std::unique_ptr<TInputFile>> inputs;
  std::vector<std::unique_ptr<TOutputFile>> outputs;  // distinct containers
  std::vector<TOutputFile*> output_files;             // the output table, nb_output_files
  AVChannelLayout input_layout{};                     // channel layout of the last input's audio

  // -- opening (input.cpp, output.cpp)
  bool OpenInput(const std::string& AFileName);
  int OpenOutput(const std::string& AFileName, bool AJoin);
  // A stream of AKind with ASettings and the rest of the option state now in force; a failure
  // throws "new_video_stream fail: <why>" (new_audio_stream, new_subtitle_stream), and no
  // stream is added then.
  void NewStream(TOutputFile& AFile, TMediaKind AKind, const TStreamSettings& ASettings);
  void NewVideoStream(TOutputFile& AFile, const TStreamSettings& ASettings);
  void NewAudioStream(TOutputFile& AFile, const TStreamSettings& ASettings);
  void NewSubtitleStream(TOutputFile& AFile, const TStreamSettings& ASettings);

  // -- the engine's run state, for the stages (transcode.cpp)
  bool Threaded() const;  // the run has a worker thread
  TThreadPriority RunPriority() const;
  void WaitWhilePaused(const std::atomic<bool>& AAbort) { engine.WaitWhilePaused(AAbort); }
  void WakePauseWaiters() { engine.WakePauseWaiters(); }

  // -- the run tables (setup.cpp)
  std::vector<std::unique_ptr<TAVInputStream>> ist_table;
  std::vector<std::unique_ptr<TAVOutputStream>> ost_table;
  // AIst's position in ist_table (what an output stream's source_index names).
  int TablePosition(const TAVInputStream& AIst) const {
    return inputs[AIst.file_index]->ist_index + AIst.index;
  }
  void SetUpRun();
  // Adds an opened codec of the run to the engine's record of how they thread.
  void RecordThreading(const AVCodecContext* ACodec, bool AEncoder);
  void CloseEncoders();
  void CloseDecoders();
  void UndoRun();

  // -- resumable writing (pieces.cpp)
  // At the run set-up, before the encoders open: each output asked to be resumable is to be
  // written in pieces or, when it cannot be, is opened and written directly.
  void ChooseResumableWriting();
  // Before the headers, the encoders open: the pieces continue an earlier run's or start anew.
  void BeginPieces();
  std::unique_ptr<TPieceWriter> pieces;  // the output written in pieces, for one run

  // -- a long MP3 sound encoded in two halves at once (sound_split.h), for one run
  std::unique_ptr<TSoundSplit> split;

  // -- the loop (transcode.cpp, audio.cpp, video.cpp)
  void Transcode();
  // While the loop runs: the stages of the encoded streams (pipeline.h); null otherwise.
  TPipeline* pipeline = nullptr;
  // Whether each turn waits for the stages to catch up before choosing what to read: when
  // limits, the shortest input, the file size limit or sync streams make that choice depend
  // on what the stages have done, the loop reads exactly as one thread would.
  bool ReadsInStep() const;
  // The worker hands AFrame (AIst's, at time APts) to the stage of each encoded stream it
  // feeds.
  void SendToStages(TAVInputStream& AIst, AVFrame* AFrame, int64_t APts);
  // On a stage: one frame of AOst (null: the end of its source: the filter graph, and with
  // ADrainEncoder the encoder, give what they hold).
  void EncodeFrame(TAVOutputStream& AOst, AVFrame* AFrame, const TFrameTimes& ATimes);
  void EncodeEnd(TAVOutputStream& AOst, const TFrameTimes& ATimes, bool ADrainEncoder);
  // Processes one input packet, or flushes the stream's decoder (APacket null). Returns a
  // negative library code when decoding failed.
  int OutputPacket(TAVInputStream& AIst, const AVPacket* APacket);
  void ProcessReadPacket(TInputFile& AInput, AVPacket* APacket);
  void HandleDecodedFrame(TAVInputStream& AIst, AVFrame* AFrame);
  // A decoded (and deinterlaced) picture at APts microseconds goes to its output streams.
  void HandleVideoPicture(TAVInputStream& AIst, AVFrame* APicture, int64_t APts);
  void FeedVideoFilter(TAVOutputStream& AOst, TAVInputStream& AIst, AVFrame* APicture,
                       const TFrameTimes& ATimes);
  void CopyPacket(TAVOutputStream& AOst, TAVInputStream& AIst, const AVPacket* APacket);
  // Join mode: ends segment ACurrent and moves on. True when it was the last one.
  bool SwitchSegment(int& ACurrent);
  // Seconds an output stream has reached (what the next input choice compares).
  double OutputTime(const TAVOutputStream& AOst) const;
  void SleepForNativeRate(const TAVInputStream& AIst);
  // Bitstream filter chain from filter AIndex on; a null APacket flushes.
  void FilterAndMux(TAVOutputStream& AOst, size_t AIndex, AVPacket* APacket);
  // Run on the stream's stage; AIst is read only for what never changes during the run.
  void DoAudioOut(TAVOutputStream& AOst, TAVInputStream& AIst, AVFrame* AFrame,
                  const TFrameTimes& ATimes);
  void DoVideoOut(TAVOutputStream& AOst, TAVInputStream& AIst, AVFrame* AFrame,
                  int64_t APictureTime, const TFrameTimes& ATimes);
  void DoSubtitleOut(TAVOutputStream& AOst, TAVInputStream& AIst, AVSubtitle* ASub, int64_t APts);
  void FlushEncoder(TAVOutputStream& AOst);
  // Sends AFrame (null: drain) to the stream's encoder and writes every packet it gives.
  // APicture is the picture for the post hooks (video), or null.
  void EncodeAndWrite(TAVOutputStream& AOst, AVFrame* AFrame, AVFrame* APicture);
  // Passes APacket (time stamps in the stream's time base) through the stream's bitstream
  // filters and writes it interleaved. Takes the packet's data.
  void WritePacket(TAVOutputStream& AOst, AVPacket* APacket);
  void WriteTrailers();

  // -- hardware encoders (hw_encoder.cpp)
  // At the start of a run, before the streams are set up: each encoded video stream that
  // prefers a hardware encoder takes the first one (VAAPI, NVENC, QSV) that the probe finds
  // working and whose device opens, or keeps its software encoder; one information line
  // either way.
  void ChooseHardwareEncoders();
  // Replaces ADesc's encoder context by one of AEncoder on its device; false (nothing changed)
  // when the device does not open.
  bool SwitchToHardware(TOutputStreamDesc& ADesc, const THardwareEncoder& AEncoder);
  // Before the encoder opens: an encoder of device pictures gets its picture pool and the
  // device's pixel format. Returns whether it did; after the opening KeepSystemFormat gives the
  // context back the system-memory format the engine converts pictures into.
  bool AttachDeviceFrames(TOutputStreamDesc& ADesc);
  static void KeepSystemFormat(AVCodecContext* AEnc);
  // APicture in the device's memory, for an encoder with a picture pool. Throws on failure.
  static AVFrame* UploadPicture(AVCodecContext* AEnc, const AVFrame* APicture);

  // -- filters (filters.cpp)
  // The graph from the input picture through cropping, scaling and the stream's filter text
  // to the encoder's pixel format; with ASetEncoderSize the encoder takes the graph's output
  // size. Throws "Error opening filters: ...".
  void ConfigureVideoFilters(TAVOutputStream& AOst, TAVInputStream& AIst, bool ASetEncoderSize);
  // The deinterlacing graph of an input stream, for pictures like AFrame (time base: 1 us).
  bool ConfigureDeinterlace(TAVInputStream& AIst, const AVFrame* AFrame);

  // -- hooks (hooks.cpp)
  // Pre-processing of a (deinterlaced) decoded picture: the custom hook, video hooks. Returns
  // the picture to use: AFrame itself or hook_frame, the processed copy.
  AVFrame* PreProcess(TAVInputStream& AIst, AVFrame* AFrame, int64_t APts);
  // Run on the stages of the video streams, one at a time (post_mutex).
  void PostHooks(AVCodecContext* AEnc, const AVFrame* APicture, int64_t APts);
  void FreePreview();
  std::mutex post_mutex;  // protects post_context, preview, last_preview, current_preview
  std::atomic<int> hook_frame_number{0};  // FHookFrameNumber
  AVFrame* hook_frame = nullptr;          // FHookBuf: the processed copy
  bool custom_hook_on = false;            // the custom hook is connected and not stopped
  bool video_hooks_on = false;
  TRGBConvertContext hook_context;  // FHookContext
  TRGBConvertContext post_context;  // FPostContext
  std::unique_ptr<TPreviewWindow> preview;
  int64_t last_preview = 0;  // microseconds (wall clock)
  int64_t current_preview = 0;

  // -- reports (progress.cpp)
  void PrintReport(bool AIsLastReport, int AFileIndex);
  void DoVideoStats(TAVOutputStream& AOst, int AFrameSize);
  std::atomic<int64_t> video_size{0}, audio_size{0};  // Fvideo_size, Faudio_size
  int64_t extra_size = 0;                             // Fextra_size
  std::atomic<int> nb_frames_dup{0}, nb_frames_drop{0};
  std::atomic<bool> show_dup_or_drop{false};
  int64_t timer_start = 0;
  std::array<int, 52> qp_histogram{};
  std::mutex vstats_mutex;  // protects vstats_file and its lines (one stage per video stream)
  FILE* vstats_file = nullptr;

  // -- the worker's buffers, reused across packets (each stage has its own, in its stream)
  AVPacket* packet = nullptr;         // read from the inputs
  AVPacket* copy_packet = nullptr;    // stream copy: the packet as written
  AVFrame* decoded = nullptr;         // from the decoders
  AVFrame* filtered = nullptr;        // from the deinterlacing graphs
  std::vector<uint8_t> subtitle_buf;  // one encoded subtitle (1 MiB)
  bool setup_done = false;

  // -- clean-up (cleanup.cpp)
  void CleanUp();
};

// "Cannot determine format of input stream #%d.%d": the pictures or the sound of AIst have a
// format or size that the reader did not learn, so they cannot be scaled, filtered or
// resampled.
std::string UndeterminedFormatText(const TAVInputStream& AIst);
// A resampler from sound like AFrame's to AEnc's format, rate and channels, with the settings
// every encoded sound stream uses; null when it cannot be made.
SwrContext* NewSoundResampler(const AVCodecContext* AEnc, const AVFrame* AFrame);
// AFrame (unreferenced first) as a buffer of ASamples samples in AEnc's format, rate and
// channels; false when out of memory.
bool NewSoundFrame(AVFrame* AFrame, const AVCodecContext* AEnc, int ASamples);
// The samples of the last frame AEnc gets when ALeft are left: ALeft where it takes a short
// frame, else a whole frame (padded with silence).
int LastSoundFrameSamples(const AVCodecContext* AEnc, int ALeft);
// Drops the first ACount samples of the decoded sound block AFrame. Throws when out of memory.
void DropLeadingSamples(AVFrame* AFrame, int ACount);
// Allocates a frame of AFormat and size with the library's padding; throws on failure.
AVFrame* AllocPicture(AVPixelFormat AFormat, int AWidth, int AHeight);
// Now, microseconds (av_gettime).
int64_t NowMicros();
