// The files of resumable writing: pieces (closed runs of encoded packets, readable without any
// trailer) and the journal that lists the finished ones.
//
// A piece is the magic "VRNSKPC2" followed by one record per packet, in variable-length
// numbers (7 bits a byte, low first; signed ones zigzag-coded) so that small packets (sound
// frames) carry a few bytes of record, not forty:
//   u8 what follows (kKey, kFlags, kNoPts, kNoDts, kDts, kDuration, kSide), stream,
//   [flags], [pts − the stream's expected pts], [dts − pts], [duration], [side data count,
//   per datum: type, size and its bytes], size, then the packet's bytes.
// A stream's expected pts is its last packet's pts plus that packet's duration, and a duration
// not written is the last one's (both start at 0 in each piece: a piece reads on its own). Time
// stamps are those of the output stream's time base while the pieces are written, so they come
// back exactly as the encoders made them.
//
// The journal is a text file, one line each, written in whole lines:
//   varnosk-journal 1
//   settings HEX                  what the pieces were made with (see TPieceWriter)
//   piece N FILE BYTES CRC START END  MARK...   one line per finished piece, in order
//   complete                      every packet of the output is in the pieces
// START and END are the piece's time range in microseconds of the input's time line; each MARK
// (one per output stream) is END:PACKETS:BYTES:FIRST, where END is the next time stamp after the
// stream's packets in the pieces so far, PACKETS and BYTES count them and FIRST is the stream's
// earliest time stamp in this piece (INT64_MAX: none; a sound stream's packets of earlier
// pieces count only before it).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <libavutil/crc.h>
}

struct AVPacket;

// Where the finished pieces leave one output stream.
struct TStreamMark {
  int64_t end = 0;  // stream time base
  int64_t packets = 0;
  int64_t bytes = 0;
};

// What a piece's records of one stream carry over from packet to packet.
struct TPieceStreamState {
  int64_t next_pts = 0;  // the last pts plus the last duration
  int64_t duration = 0;
};

// Writes one piece. Not thread-safe: used under the output's mux_mutex (the stages write
// packets, the worker closes the last piece once they have ended).
class TPieceOut {
public:
  TPieceOut() = default;
  ~TPieceOut();  // closes the file (it stays on disk)
  TPieceOut(const TPieceOut&) = delete;
  TPieceOut& operator=(const TPieceOut&) = delete;

  // Creates AName (replacing a file of that name); throws with the reason on failure.
  void Open(const std::string& AName);
  bool IsOpen() const { return file_ != nullptr; }
  // Appends one packet of output stream AStream; throws when the disk refuses it.
  void Write(int AStream, const AVPacket& APacket);
  // Hands the piece to the system and closes it; throws on failure. Its bytes reach the disk
  // when it is synced (SyncFile), as the journal flusher does before naming it.
  void Close();
  // Closes without syncing and deletes the file.
  void Discard();

  const std::string& Name() const { return name_; }
  int64_t Size() const { return size_; }
  uint32_t Crc() const { return crc_; }
  int64_t Packets() const { return packets_; }

private:
  void Put(const void* AData, size_t ASize);
  void PutNumber(uint64_t AValue);
  void PutSigned(int64_t AValue);

  FILE* file_ = nullptr;
  std::string name_;
  int64_t size_ = 0;
  int64_t packets_ = 0;
  uint32_t crc_ = 0;
  const AVCRC* table_ = nullptr;
  std::vector<TPieceStreamState> streams_;
};

// Reads the packets of one piece back.
class TPieceIn {
public:
  ~TPieceIn();
  // False when the file cannot be opened or is no piece.
  bool Open(const std::string& AName);
  // The next packet into APacket (its previous contents released): 1 read, 0 at the end, -1
  // when the piece is damaged.
  int Next(int& AStream, AVPacket* APacket);

private:
  bool Get(void* AData, size_t ASize);
  bool GetNumber(uint64_t& AValue);
  bool GetSigned(int64_t& AValue);
  FILE* file_ = nullptr;
  std::vector<TPieceStreamState> streams_;
};

// Forces the file AName onto the disk; false (errno set) on failure.
bool SyncFile(const std::string& AName);

// The size and CRC-32 of a whole file (as TPieceOut computes them); false when unreadable.
bool FileSizeAndCrc(const std::string& AName, int64_t& ASize, uint32_t& ACrc);

struct TJournalPiece {
  int index = 0;
  std::string file;  // name inside the work folder
  int64_t bytes = 0;
  uint32_t crc = 0;
  int64_t start_us = 0, end_us = 0;
  std::vector<TStreamMark> marks;
  std::vector<int64_t> firsts;  // per stream, as marks: FIRST
};

struct TJournal {
  std::string settings;
  std::vector<TJournalPiece> pieces;
  bool complete = false;

  // Reads AName. False when it does not exist or does not begin as a journal; a last line cut
  // short by an interrupted write is ignored (its piece was never finished).
  bool Read(const std::string& AName);
  // Creates AName afresh with its head; throws on failure.
  static void Create(const std::string& AName, const std::string& ASettings);
  // Appends a piece line / the completion line, synced onto the disk; throws on failure.
  static void AppendPiece(const std::string& AName, const TJournalPiece& APiece);
  static void AppendComplete(const std::string& AName);
};

// Makes finished pieces durable and journals them on a thread of its own, so that the disk's
// flushes never hold up the encoders: a piece is synced, then its line is appended to the
// journal (synced too), one piece after another in the order they were added. An interruption
// before that only loses the pieces not journalled yet; a later run deletes them.
class TJournalFlusher {
public:
  explicit TJournalFlusher(std::string AJournal, std::string AFolder);
  ~TJournalFlusher();  // waits for the pieces added, errors ignored
  TJournalFlusher(const TJournalFlusher&) = delete;
  TJournalFlusher& operator=(const TJournalFlusher&) = delete;

  // Queues the finished piece APiece (its file in the folder); AJournal false: synced only.
  // Throws the first failure of an earlier piece.
  void Add(const TJournalPiece& APiece, bool AJournal);
  // Waits until every piece added is synced and journalled; throws the first failure.
  void Drain();
  // The first failure so far ("NAME: reason"); empty when none.
  std::string Failure() const;

private:
  void Run();
  void ThrowFailure() const;  // under mutex_

  const std::string journal_, folder_;
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::pair<TJournalPiece, bool>> queue_;
  bool busy_ = false, stop_ = false;
  std::string failure_;
  std::thread thread_;  // started with the first piece
};
