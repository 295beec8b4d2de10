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
// Runs on the task's worker, inside the run (set-up to clean-up), except Write, which the
// stages call under the output's mux_mutex, and Size, which the progress report reads. The
// finished pieces are synced and journalled by a thread of the writer's own (TJournalFlusher).
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "media/engine/mp3_splice.h"
#include "media/engine/piece_file.h"

struct AVFrame;
struct AVPacket;
struct TEngineMedia;
struct TOutputFile;
struct TAVInputStream;
struct TAVOutputStream;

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

// Why AFile of AMedia cannot be written in pieces and resumed exactly (two-pass encoding, a
// fixed mux rate, stream copy, ...); empty when it can.
std::string DirectWritingReason(const TEngineMedia& AMedia, const TOutputFile& AFile);

// Before an encoder of an output written in pieces opens: the settings that let a piece stand
// on its own (closed groups of pictures, key frames that refresh the decoder, MP3 frames
// without a bit reservoir).
struct TOutputStreamDesc;
void PrepareEncoderForPieces(TOutputStreamDesc& ADesc);

class TPieceWriter {
public:
  TPieceWriter(TEngineMedia& AMedia, TOutputFile& AFile, std::string AFolder);
  ~TPieceWriter();  // an unfinished piece is deleted
  TPieceWriter(const TPieceWriter&) = delete;
  TPieceWriter& operator=(const TPieceWriter&) = delete;

  // After the encoders opened, before the loop: continues the journal's work when it was made
  // with the same settings and its pieces are whole (seeking the input, setting each stream's
  // counters), otherwise starts over in an emptied work folder. Throws when the folder cannot
  // be written.
  void Begin();
  // Every packet of the output is in the pieces already: only the join is left.
  bool Complete() const { return complete_; }
  // Microseconds of the input where this run continued, -1 when it started at the beginning.
  int64_t ResumedFrom() const { return resumed_from_; }

  // A packet of AOst (time stamps in the stream's time base); packets the kept pieces hold
  // are dropped. Throws when the piece cannot be written.
  void Write(const TAVOutputStream& AOst, AVPacket* APacket);
  // The picture the video encoder gets next (AOst.sync_opts) is to be a key frame.
  bool KeyFrameDue(const TAVOutputStream& AOst) const;
  // A decoded picture of AIst at APts (microseconds) lies before where its output continues.
  bool DropPicture(const TAVInputStream& AIst, int64_t APts) const;
  // Cuts a decoded sound block of AIst to where its output continues; false when all of it
  // lies before (AIst.pts is moved to the block's new start).
  bool TrimSound(TAVInputStream& AIst, AVFrame* AFrame);
  // Bytes in the pieces so far; the output's size once joined.
  int64_t Size() const;

  // The run reached its end: the last piece is finished, the journal completed, the pieces
  // joined into the output and the work folder removed. Throws on failure (the pieces stay for
  // the next start).
  void Finish();
  // The run was stopped: the unfinished piece goes, the finished ones stay for the next start.
  void Abandon();

private:
  std::string Path(const std::string& AName) const { return folder_ + "/" + AName; }
  std::string Fingerprint() const;
  // Removes the work folder's files of ours (pieces, journal, joins), or only those the
  // journal does not name with AKeepJournal.
  void ClearFolder(bool AKeepJournal);
  bool PiecesWhole(std::string& ABad) const;
  bool Resume();  // false: the input cannot be sought
  void StartOver();
  void ClosePiece(int64_t ACutPts);
  // Writes a packet the kept pieces do not hold into the open piece.
  void Put(const TAVOutputStream& AOst, AVPacket* APacket);
  // Reads the kept pieces' last packets of the MP3 stream AStream from AFrom on.
  void ReadKeptSound(int AStream, int64_t AFrom);
  // The first new MP3 packet at or after the mark arrived: joins and writes the buffered ones.
  void Splice(const TAVOutputStream& AOst);
  void Join();
  // The piece-length slot of the stream's time line that a time stamp falls in.
  int64_t Slot(int64_t ATime, int AStream) const;
  bool Scheduled(int64_t AFrame, int AStream) const;

  TEngineMedia& media_;
  TOutputFile& file_;
  const std::string folder_;
  const std::string journal_name_;
  TJournal journal_;
  std::string settings_;
  bool complete_ = false;
  bool frozen_ = false;  // a cut turned out unclean: no further piece is journalled
  int64_t resumed_from_ = -1;
  int cut_stream_ = -1;     // the stream whose packets decide the cuts
  bool cut_on_key_ = true;  // video: cut at scheduled key frames; sound: by time

  // Per output stream (index in the container).
  std::vector<TStreamMark> live_;         // marks including the open piece
  std::vector<int64_t> keep_from_;        // packets before this time stamp are dropped
  std::vector<bool> first_kept_checked_;  // the first packet after a resume was looked at
  // Per input stream position: where its decoded data starts to count (microseconds for
  // pictures, input samples for sound).
  std::map<int, int64_t> picture_from_;
  struct TSoundStart {
    int64_t sample = 0;  // input samples from the time line's origin
    int rate = 0;
    bool done = false;
  };
  std::map<int, TSoundStart> sound_from_;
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
