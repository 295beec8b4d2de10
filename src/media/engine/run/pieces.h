// Resumable writing of an output: while the task converts, its packets go into closed pieces in
// a hidden work folder beside the output, with a journal of the finished ones; at the end the
// pieces are joined into the output by a remux (under a temporary name, renamed when whole) and
// the folder goes. A later run of the same task finds the journal and continues where the last
// finished piece ended: the input is sought there, every stream starts again at its own mark
// and the kept pieces stay as they are.
//
// Pieces are cut at key frames the writer asks the video encoder for, at the first picture at or
// after every kPieceSeconds of output; an output without video is cut by time. Every video
// encoder is asked for closed groups of pictures, so no piece needs a picture of the next one.
// Sound encoders start again a little before their mark (so their start-up delay and ramp fall
// on packets that are dropped) on the grid of their frames, and the packets that the kept pieces
// already hold are dropped: the sound continues without a gap or a doubled frame. MP3 frames
// borrow bytes from the frames before them: there the new frames join the kept ones at a frame
// boundary shortly before the mark where the old frames' unused bytes can take what the new
// frames borrow (mp3_splice.h); the old frames so changed, and the new ones after the boundary,
// go into the next piece, and the join takes a sound stream's packets of a piece only up to
// where a later piece's begin.
//
// Threads: made, begun (Open, Continue or StartOver) and finished on the worker; Write on the
// output's muxer thread; KeyFrameDue on the video stage (it reads only what Open fixed); Size by
// the progress report. The finished pieces are synced and journalled by a thread of the writer's
// own (TJournalFlusher).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

#include "media/engine/run/encoder.h"
#include "media/engine/run/mp3_splice.h"
#include "media/engine/run/packet_sink.h"
#include "media/engine/run/piece_file.h"
#include "media/engine/run/resume_plan.h"

class TJob;
struct TJobOutput;
struct TOutputStreamDesc;

// Seconds of output between two cuts: what an interruption loses at most, against a key frame,
// a piece file and two disk flushes each (at 2 s they cost H.264 at 1200 kbit/s about 2 % of its
// time; at 4 s about half).
constexpr int kPieceSeconds = 4;

// HH:MM:SS of a time in microseconds (the log lines of resumed and split runs).
std::string ClockText(int64_t AMicros);

// The work folder of the output AFileName: ".NAME.varnosk-parts" in the output's folder.
std::string WorkFolderOf(const std::string& AFileName);

// Why an output at AFileName could not be made ("NAME: reason" as ErrorText gives it); empty
// when its folder takes new files and the name is free or a file.
std::string ResumableOutputProblem(const std::string& AFileName);

// Why AOutput of AJob cannot be written in pieces and resumed exactly (two-pass encoding, a
// fixed mux rate, stream copy, ...); empty when it can. ALimitsSize: the run has a file size
// limit; ATwoPass tells whether the encoder of the output's stream N encodes in two passes.
std::string DirectWritingReason(const TJob& AJob, const TJobOutput& AOutput, bool ALimitsSize,
                                const std::function<bool(size_t)>& ATwoPass);

// Before an encoder of an output written in pieces opens: the settings that let a piece stand
// on its own (closed groups of pictures, key frames that refresh the decoder).
void PrepareEncoderForPieces(AVCodecContext* AEnc, const AVCodec* ACodec, AVDictionary** AOptions);

// One stream of the output, as the writer needs it.
struct TPieceStream {
  AVMediaType type = AVMEDIA_TYPE_UNKNOWN;
  AVRational time_base{1, 1};
  AVRational frame_rate{0, 0};  // video
  int frame_size = 0;           // sound: of the encoder, for packets without a duration
  int sample_rate = 0;
};

class TPieceWriter : public TOutputSink, public TKeyFrameSchedule {
public:
  // The output AFormat (its streams, the muxer options AMuxOptions) written as AFileName through
  // AFolder; ALog sends the log lines; AStartTime: where the part of the input begins.
  TPieceWriter(AVFormatContext* AFormat, std::string AFileName, const AVDictionary* AMuxOptions,
               std::string AFolder, const void* ALog, int64_t AStartTime);
  ~TPieceWriter() override;  // an unfinished piece is deleted
  TPieceWriter(const TPieceWriter&) = delete;
  TPieceWriter& operator=(const TPieceWriter&) = delete;

  // After the encoders opened: the output's streams, and the fingerprint of the settings the
  // pieces are made with. Returns the journal of an earlier run to continue (made with the same
  // settings, every piece whole), or null: then the writer has started over (logged when an
  // earlier run's work is discarded).
  const TJournal* Open(std::vector<TPieceStream> AStreams, const std::string& ASettings);
  // The earlier run's pieces continue as APlan says (the input sought already): packets the kept
  // pieces hold are dropped, MP3 frames joined to the kept ones. Reads the kept MP3 frames.
  void Continue(const TResumePlan& APlan);
  // The earlier run's work is discarded: an emptied work folder and a new journal.
  void StartOver();
  // Every packet of the output is in the pieces already: only the join is left.
  bool Complete() const { return complete_; }
  // Before Finish: the joined output is read back before it takes its name (output_check.h); a
  // join that does not read back as written throws, and the pieces stay.
  void SetReadBack(bool AOn) { read_back_ = AOn; }

  // TOutputSink
  void Begin() override {}  // the header is written when the pieces are joined
  // Packets the kept pieces hold are dropped. Throws when the piece cannot be written.
  void Write(int AStream, AVPacket* APacket) override;
  // The last piece is finished, the journal completed, the pieces joined into the output and the
  // work folder removed. Throws on failure (the pieces stay for the next start).
  void Finish() override;
  // The unfinished piece goes, the finished ones stay for the next start.
  void Abandon() override;
  // Bytes in the pieces so far; the output's size once joined.
  int64_t Size() const override;
  int64_t Duration() const override { return duration_; }

  // TKeyFrameSchedule: the cuts' pictures.
  bool KeyFrameDue(int AStream, int64_t AFrame) const override;

private:
  std::string Path(const std::string& AName) const { return folder_ + "/" + AName; }
  // Removes the work folder's files of ours (pieces, journal, joins), or only those the
  // journal does not name with AKeepJournal.
  void ClearFolder(bool AKeepJournal);
  bool PiecesWhole(std::string& ABad) const;
  void ClosePiece(int64_t ACutPts);
  // Writes a packet the kept pieces do not hold into the open piece.
  void Put(int AStream, AVPacket* APacket);
  // Reads the kept pieces' last packets of the MP3 stream AStream from AFrom on.
  void ReadKeptSound(int AStream, int64_t AFrom);
  // The first new MP3 packet at or after the mark arrived: joins and writes the buffered ones.
  void Splice(int AStream);
  void Join();
  // The piece-length slot of the stream's time line that a time stamp falls in.
  int64_t Slot(int64_t ATime, int AStream) const;
  bool Scheduled(int64_t AFrame, int AStream) const;

  AVFormatContext* const oc_;
  const std::string name_;  // the output's file name, as the library has it
  const AVDictionary* const mux_opts_;
  const std::string folder_;
  const std::string journal_name_;
  const void* const log_;
  const int64_t start_time_;
  std::vector<TPieceStream> streams_;
  TJournal journal_;
  std::string settings_;
  bool complete_ = false;
  bool read_back_ = false;
  int64_t duration_ = -1;
  bool frozen_ = false;     // a cut turned out unclean: no further piece is journalled
  int cut_stream_ = -1;     // the stream whose packets decide the cuts
  bool cut_on_key_ = true;  // video: cut at scheduled key frames; sound: by time

  // Per output stream (index in the container).
  std::vector<TStreamMark> live_;         // marks including the open piece
  std::vector<int64_t> keep_from_;        // packets before this time stamp are dropped
  std::vector<bool> first_kept_checked_;  // the first packet after a resume was looked at
  // Per output stream index: an MP3 sound that continues an earlier run, until it is joined.
  struct TPacketFree {
    void operator()(AVPacket* APacket) const;
  };
  using TPacketPtr = std::unique_ptr<AVPacket, TPacketFree>;
  struct TSplicing {
    std::vector<TPacketPtr> kept;   // the kept pieces' last packets
    std::vector<TPacketPtr> fresh;  // the new encoder's, from its start
    int64_t duration = 0;           // of a frame, stream time base
  };
  std::map<int, TSplicing> splicing_;
  std::vector<int64_t> piece_firsts_;  // per stream: earliest time stamp in the open piece

  TPieceOut piece_;
  TJournalFlusher flusher_;  // syncs and journals the finished pieces
  int piece_index_ = 0;
  int64_t piece_start_us_ = 0;    // where the open piece starts, input microseconds
  int64_t last_cut_ = INT64_MIN;  // time stamp of the last cut in the cut stream
  // Read by the progress report while packets are written: atomics.
  std::atomic<int64_t> kept_bytes_{0};    // in finished pieces
  std::atomic<int64_t> open_bytes_{0};    // in the open piece
  std::atomic<int64_t> joined_size_{-1};  // of the output, once joined
};

// The fingerprint of what the pieces of an output are made with: the inputs (name, size, time),
// the output (name, format, muxer options), the times and sync settings, and every stream's
// time base, filters and encoder settings (but the thread counts). AStreams holds each stream's
// encoder context (null: none), AStreamDescs its description.
struct TPieceFingerprintStream {
  int index = 0;
  AVMediaType type = AVMEDIA_TYPE_UNKNOWN;
  AVRational time_base{1, 1};
  std::string vfilters;  // every filter text of the stream, and which source it takes
  AVCodecContext* enc = nullptr;
  const AVDictionary* enc_opts = nullptr;
};
std::string PiecesFingerprint(const std::vector<std::string>& AInputs, const std::string& AOutput,
                              const char* AFormatName, const AVDictionary* AMuxOptions,
                              int64_t AStartTime, int64_t ARecordingTime, int AAudioSync,
                              int AVideoSync, int AVolume, const std::string& AEdits,
                              const std::vector<TPieceFingerprintStream>& AStreams);
