// Pieces and the journal of resumable writing (the formats are described in piece_file.h).
#include "media/engine/run/piece_file.h"

#include <cerrno>
#include <cinttypes>
#include <cstring>
#include <sstream>
#include <stdexcept>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

extern "C" {
#include <libavcodec/packet.h>
#include <libavutil/crc.h>
#include <libavutil/mem.h>
}

namespace {

// Every piece opens with these eight bytes. TPieceIn::Open refuses a file that does not start with
// them.
constexpr char kMagic[8] = {'V', 'R', 'N', 'S', 'K', 'P', 'C', '2'};
// What follows a record's first byte.
enum : uint8_t {
  kKey = 1,        // the packet is a key frame (its only flag, unless kFlags)
  kFlags = 2,      // the flags, written out
  kNoPts = 4,      // no pts
  kNoDts = 8,      // no dts
  kDts = 16,       // a dts other than the pts, written as dts − pts (or alone without pts)
  kDuration = 32,  // a duration other than the stream's last one
  kSide = 64,      // side data
};
// Streams a piece may hold: more is taken for damage.
constexpr uint64_t kMaxStreams = 1024;
// The first line of every journal; Read rejects a journal whose first line differs.
constexpr char kJournalHead[] = "varnosk-journal 1";
// A packet or side datum larger than this is taken for damage, not read.
constexpr uint32_t kMaxRecord = 256u << 20;

// Reads errno when it is built, so callers set errno first.
std::runtime_error WriteError(const std::string& AName) {
  return std::runtime_error(AName + ": " + std::strerror(errno));
}

// Maps signed values to unsigned so that small magnitudes stay short: 0→0, −1→1, 1→2, −2→3. The
// arithmetic shift spreads the sign bit over the whole XOR mask.
uint64_t ZigZag(int64_t AValue) {
  return (static_cast<uint64_t>(AValue) << 1) ^ static_cast<uint64_t>(AValue >> 63);
}

// Inverse of ZigZag. For example, 3 gives (3>>1) ^ −1 = 1 ^ −1 = −2.
int64_t UnZigZag(uint64_t AValue) {
  return static_cast<int64_t>(AValue >> 1) ^ -static_cast<int64_t>(AValue & 1);
}

// Appends ALine (with its line break) to AName in one write and syncs it.
void AppendLine(const std::string& AName, const std::string& ALine, bool ACreate) {
  // ACreate truncates the file to start a new journal; otherwise the line goes at the current end.
  const int fd =
      ::open(AName.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | (ACreate ? O_TRUNC : O_APPEND), 0644);
  if (fd < 0)
    throw WriteError(AName);
  const std::string text = ALine + "\n";
  const ssize_t n = ::write(fd, text.data(), text.size());
  const int saved = errno;
  // A short write also counts as failure, and fsync runs only after a full write.
  const bool synced = n == static_cast<ssize_t>(text.size()) && ::fsync(fd) == 0;
  ::close(fd);
  if (!synced) {
    // The errno reported is the write's own when it returned −1, else whatever fsync or close
    // left, else ENOSPC for a short write that set none.
    errno = n < 0 ? saved : (errno ? errno : ENOSPC);
    throw WriteError(AName);
  }
}

}  // namespace

// ---- TPieceOut ------------------------------------------------------------------------------

TPieceOut::~TPieceOut() {
  if (file_)
    std::fclose(file_);
}

// Reopening resets size, count, CRC and per-stream state, so the new piece's time stamps are coded
// independently of the previous piece.
void TPieceOut::Open(const std::string& AName) {
  if (file_)
    std::fclose(file_);
  name_ = AName;
  size_ = 0;
  packets_ = 0;
  crc_ = 0;
  streams_.clear();
  table_ = av_crc_get_table(AV_CRC_32_IEEE_LE);
  file_ = std::fopen(AName.c_str(), "wbe");
  if (!file_)
    throw WriteError(AName);
  // The magic goes through Put, so size_ and crc_ cover the whole file from byte zero. They
  // therefore equal what FileSizeAndCrc computes for it.
  Put(kMagic, sizeof kMagic);
}

// Every byte written passes here, which keeps the size and the running CRC in step with the file.
void TPieceOut::Put(const void* AData, size_t ASize) {
  if (ASize == 0)
    return;
  if (std::fwrite(AData, 1, ASize, file_) != ASize)
    throw WriteError(name_);
  crc_ = av_crc(table_, crc_, static_cast<const uint8_t*>(AData), ASize);
  size_ += static_cast<int64_t>(ASize);
}

// Unsigned LEB128: seven bits per byte, low bits first, with the top bit set on every byte but the
// last. For example, 300 becomes 0xAC 0x02. A 64-bit value takes at most ten bytes.
void TPieceOut::PutNumber(uint64_t AValue) {
  uint8_t b[10];
  size_t n = 0;
  do {
    b[n] = static_cast<uint8_t>(AValue & 0x7f);
    AValue >>= 7;
    if (AValue)
      b[n] |= 0x80;
    ++n;
  } while (AValue);
  Put(b, n);
}

void TPieceOut::PutSigned(int64_t AValue) { PutNumber(ZigZag(AValue)); }

void TPieceOut::Write(int AStream, const AVPacket& APacket) {
  // Refused here because TPieceIn takes any stream at or beyond kMaxStreams for damage.
  if (AStream < 0 || static_cast<uint64_t>(AStream) >= kMaxStreams)
    throw std::runtime_error(name_ + ": stream " + std::to_string(AStream) + " out of range");
  if (streams_.size() <= static_cast<size_t>(AStream))
    streams_.resize(static_cast<size_t>(AStream) + 1);
  TPieceStreamState& st = streams_[static_cast<size_t>(AStream)];
  const bool has_pts = APacket.pts != AV_NOPTS_VALUE, has_dts = APacket.dts != AV_NOPTS_VALUE;
  uint8_t what = 0;
  // Only flags exactly equal to the key flag are coded by kKey alone. Any other nonzero flags,
  // even with the key bit set, are written out in full.
  if (APacket.flags == AV_PKT_FLAG_KEY)
    what |= kKey;
  else if (APacket.flags != 0)
    what |= kFlags;
  if (!has_pts)
    what |= kNoPts;
  if (!has_dts)
    what |= kNoDts;
  else if (!has_pts || APacket.dts != APacket.pts)
    what |= kDts;
  // The duration carries over from the stream's previous packet, so a run of equal durations is
  // written only once.
  if (APacket.duration != st.duration)
    what |= kDuration;
  if (APacket.side_data_elems > 0)
    what |= kSide;
  Put(&what, 1);
  PutNumber(static_cast<uint64_t>(AStream));
  if (what & kFlags)
    PutNumber(static_cast<uint32_t>(APacket.flags));
  // pts is coded against the previous packet's pts plus duration. A packet at 3000 after one at
  // 2000 lasting 1000 gives delta 0, one byte.
  if (has_pts)
    PutSigned(APacket.pts - st.next_pts);
  if (what & kDts)
    PutSigned(has_pts ? APacket.dts - APacket.pts : APacket.dts);
  if (what & kDuration)
    PutSigned(APacket.duration);
  if (what & kSide) {
    PutNumber(static_cast<uint64_t>(APacket.side_data_elems));
    for (int i = 0; i < APacket.side_data_elems; ++i) {
      const AVPacketSideData& sd = APacket.side_data[i];
      PutNumber(static_cast<uint32_t>(sd.type));
      PutNumber(sd.size);
      Put(sd.data, sd.size);
    }
  }
  // The payload size and payload come last, in the same order Next reads them.
  PutNumber(static_cast<uint64_t>(APacket.size));
  Put(APacket.data, static_cast<size_t>(APacket.size));
  // Next mirrors these updates after reading, which keeps writer and reader state equal record by
  // record.
  st.duration = APacket.duration;
  // Without a pts, next_pts is kept, so the next timed packet is coded against the last timed one.
  if (has_pts)
    st.next_pts = APacket.pts + APacket.duration;
  ++packets_;
}

void TPieceOut::Close() {
  if (!file_)
    return;
  // file_ is cleared before closing, so a throw leaves no handle behind. fflush's errno is saved
  // because fclose may overwrite it.
  FILE* f = file_;
  file_ = nullptr;
  const bool ok = std::fflush(f) == 0;
  const int saved = errno;
  if (std::fclose(f) != 0 || !ok) {
    errno = ok ? errno : saved;
    throw WriteError(name_);
  }
}

// Unchecked close, then deletion. It still removes the file after Close, as long as a name was set
// by Open.
void TPieceOut::Discard() {
  if (file_) {
    std::fclose(file_);
    file_ = nullptr;
  }
  if (!name_.empty())
    ::unlink(name_.c_str());
}

// ---- TPieceIn -------------------------------------------------------------------------------

TPieceIn::~TPieceIn() {
  if (file_)
    std::fclose(file_);
}

// A short read, at end of file or on error, returns false.
bool TPieceIn::Get(void* AData, size_t ASize) {
  return ASize == 0 || std::fread(AData, 1, ASize, file_) == ASize;
}

bool TPieceIn::GetNumber(uint64_t& AValue) {
  AValue = 0;
  // Shifts 0 to 63 allow ten bytes; an eleventh continuation byte cannot come from PutNumber.
  for (int shift = 0; shift < 64; shift += 7) {
    const int c = std::fgetc(file_);
    if (c == EOF)
      return false;
    AValue |= static_cast<uint64_t>(c & 0x7f) << shift;
    if (!(c & 0x80))
      return true;
  }
  return false;  // longer than any number written
}

bool TPieceIn::GetSigned(int64_t& AValue) {
  uint64_t v = 0;
  if (!GetNumber(v))
    return false;
  AValue = UnZigZag(v);
  return true;
}

bool TPieceIn::Open(const std::string& AName) {
  if (file_)
    std::fclose(file_);
  // Stream state starts over, matching TPieceOut::Open, so deltas decode against the same starting
  // values.
  streams_.clear();
  file_ = std::fopen(AName.c_str(), "rbe");
  char magic[sizeof kMagic];
  return file_ && Get(magic, sizeof magic) && std::memcmp(magic, kMagic, sizeof kMagic) == 0;
}

// Returns 1 with a packet, 0 at a clean end of file, and −1 on a read error or on any record Write
// could not have produced.
int TPieceIn::Next(int& AStream, AVPacket* APacket) {
  av_packet_unref(APacket);
  const int first = std::fgetc(file_);
  // EOF at a record boundary is the normal end; feof tells it apart from a read error.
  if (first == EOF)
    return std::feof(file_) ? 0 : -1;
  const auto what = static_cast<uint8_t>(first);
  uint64_t stream = 0, flags = (what & kKey) ? AV_PKT_FLAG_KEY : 0, size = 0, side_count = 0;
  int64_t pts = AV_NOPTS_VALUE, dts = AV_NOPTS_VALUE, delta = 0;
  // Write never sets bit 0x80, and a stream number of kMaxStreams or more is damage.
  if (what & 0x80 || !GetNumber(stream) || stream >= kMaxStreams)
    return -1;
  if (streams_.size() <= stream)
    streams_.resize(stream + 1);
  TPieceStreamState& st = streams_[stream];
  int64_t duration = st.duration;
  if ((what & kFlags) && (!GetNumber(flags) || flags > UINT32_MAX))
    return -1;
  if (!(what & kNoPts)) {
    if (!GetSigned(delta))
      return -1;
    pts = st.next_pts + delta;
  }
  if (!(what & kNoDts)) {
    // Without kDts the dts equals the pts, because Write leaves it out then.
    dts = pts;
    if (what & kDts) {
      if (!GetSigned(delta))
        return -1;
      // With no pts, the written value is the dts itself rather than a difference.
      dts = (what & kNoPts) ? delta : pts + delta;
    }
  }
  if ((what & kDuration) && !GetSigned(duration))
    return -1;
  // The side data come first in the record, but a packet takes them only after its payload is
  // made (making it starts the packet afresh): they wait here.
  struct TSideData {
    AVPacketSideDataType type;
    std::vector<uint8_t> bytes;
  };
  std::vector<TSideData> side;
  // More than 64 side data entries are taken for damage.
  if ((what & kSide) && (!GetNumber(side_count) || side_count > 64))
    return -1;
  for (uint64_t i = 0; i < side_count; ++i) {
    uint64_t type = 0, sd_size = 0;
    if (!GetNumber(type) || !GetNumber(sd_size) || sd_size > kMaxRecord || type > INT32_MAX)
      return -1;
    TSideData item{static_cast<AVPacketSideDataType>(type), std::vector<uint8_t>(sd_size)};
    if (sd_size > 0 && !Get(item.bytes.data(), sd_size))
      return -1;
    side.push_back(std::move(item));
  }
  // kMaxRecord bounds the allocation before any payload byte is read.
  if (!GetNumber(size) || size > kMaxRecord)
    return -1;
  if (av_new_packet(APacket, static_cast<int>(size)) < 0 || !Get(APacket->data, size))
    return -1;
  for (const TSideData& item : side) {
    uint8_t* data = av_packet_new_side_data(APacket, item.type, item.bytes.size());
    if (!data)
      return -1;
    if (!item.bytes.empty())
      std::memcpy(data, item.bytes.data(), item.bytes.size());
  }
  // Set only after av_new_packet, which resets the packet's fields.
  APacket->flags = static_cast<int>(flags);
  APacket->pts = pts;
  APacket->dts = dts;
  APacket->duration = duration;
  AStream = static_cast<int>(stream);
  st.duration = duration;
  if (pts != AV_NOPTS_VALUE)
    st.next_pts = pts + duration;
  return 1;
}

// Makes a closed piece durable before the journal names it. fsync's errno survives close for the
// caller's message.
bool SyncFile(const std::string& AName) {
  const int fd = ::open(AName.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return false;
  const bool ok = ::fsync(fd) == 0;
  const int saved = errno;
  ::close(fd);
  errno = saved;
  return ok;
}

// Reads in 64 KiB blocks, starting from CRC 0 with TPieceOut's table, so a piece's result matches
// its running size and CRC.
bool FileSizeAndCrc(const std::string& AName, int64_t& ASize, uint32_t& ACrc) {
  FILE* f = std::fopen(AName.c_str(), "rbe");
  if (!f)
    return false;
  const AVCRC* table = av_crc_get_table(AV_CRC_32_IEEE_LE);
  ASize = 0;
  ACrc = 0;
  uint8_t buf[1 << 16];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) {
    ACrc = av_crc(table, ACrc, buf, n);
    ASize += static_cast<int64_t>(n);
  }
  const bool ok = !std::ferror(f);
  std::fclose(f);
  return ok;
}

// ---- TJournal -------------------------------------------------------------------------------

bool TJournal::Read(const std::string& AName) {
  // Cleared first so nothing from an earlier read survives.
  settings.clear();
  pieces.clear();
  complete = false;
  FILE* f = std::fopen(AName.c_str(), "rbe");
  if (!f)
    return false;
  std::string text;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
    text.append(buf, n);
  std::fclose(f);
  // Only whole lines count: the last one may have been cut short.
  const size_t last_break = text.rfind('\n');
  // For example, "…line\npie" keeps text only up to the last break. Text without any break becomes
  // empty and fails the head check.
  text.erase(last_break == std::string::npos ? 0 : last_break + 1);
  std::istringstream lines(text);
  std::string line;
  if (!std::getline(lines, line) || line != kJournalHead)
    return false;
  if (!std::getline(lines, line) || line.rfind("settings ", 0) != 0)
    return false;
  // Skips the nine characters of "settings ".
  settings = line.substr(9);
  while (std::getline(lines, line)) {
    // "complete" may appear anywhere after the settings line; later piece lines are still read.
    if (line == "complete") {
      complete = true;
      continue;
    }
    std::istringstream words(line);
    std::string word;
    TJournalPiece p;
    std::string crc;
    if (!(words >> word) || word != "piece" ||
        !(words >> p.index >> p.file >> p.bytes >> crc >> p.start_us >> p.end_us))
      return false;  // no line of ours: the journal is damaged
    // AppendPiece writes the CRC as eight hex digits, so it is parsed in base 16.
    p.crc = static_cast<uint32_t>(std::strtoul(crc.c_str(), nullptr, 16));
    while (words >> word) {
      TStreamMark m;
      int64_t first = INT64_MAX;
      // Each remaining word is end:packets:bytes:first. At least three fields are required, and
      // first stays INT64_MAX when the fourth is missing.
      if (std::sscanf(word.c_str(), "%" SCNd64 ":%" SCNd64 ":%" SCNd64 ":%" SCNd64, &m.end,
                      &m.packets, &m.bytes, &first) < 3)
        return false;
      p.marks.push_back(m);
      p.firsts.push_back(first);
    }
    pieces.push_back(std::move(p));
  }
  return true;
}

void TJournal::Create(const std::string& AName, const std::string& ASettings) {
  // Truncates any old journal and writes the head and settings lines in one synced write.
  AppendLine(AName, std::string(kJournalHead) + "\nsettings " + ASettings, true);
}

void TJournal::AppendPiece(const std::string& AName, const TJournalPiece& APiece) {
  char head[256];
  // Fields go out in the order Read parses them.
  std::snprintf(head, sizeof head, "piece %d %s %" PRId64 " %08x %" PRId64 " %" PRId64,
                APiece.index, APiece.file.c_str(), APiece.bytes, APiece.crc, APiece.start_us,
                APiece.end_us);
  std::string line = head;
  for (size_t s = 0; s < APiece.marks.size(); ++s) {
    const TStreamMark& m = APiece.marks[s];
    char mark[128];
    std::snprintf(mark, sizeof mark, " %" PRId64 ":%" PRId64 ":%" PRId64 ":%" PRId64, m.end,
                  m.packets, m.bytes, s < APiece.firsts.size() ? APiece.firsts[s] : INT64_MAX);
    line += mark;
  }
  AppendLine(AName, line, false);
}

void TJournal::AppendComplete(const std::string& AName) { AppendLine(AName, "complete", false); }

// ---- TJournalFlusher ------------------------------------------------------------------------

TJournalFlusher::TJournalFlusher(std::string AJournal, std::string AFolder)
    : journal_(std::move(AJournal)), folder_(std::move(AFolder)) {}

// Run returns only once stop_ is set and the queue is empty, so the join waits for every queued
// piece.
TJournalFlusher::~TJournalFlusher() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  cv_.notify_all();
  if (thread_.joinable())
    thread_.join();
}

// Callers hold mutex_.
void TJournalFlusher::ThrowFailure() const {
  if (!failure_.empty())
    throw std::runtime_error(failure_);
}

// The thread starts on the first Add, and an earlier failure is rethrown before anything is
// queued.
void TJournalFlusher::Add(const TJournalPiece& APiece, bool AJournal) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ThrowFailure();
    queue_.emplace_back(APiece, AJournal);
    if (!thread_.joinable())
      thread_ = std::thread([this] { Run(); });
  }
  cv_.notify_all();
}

void TJournalFlusher::Drain() {
  std::unique_lock<std::mutex> lock(mutex_);
  // busy_ covers the piece taken out but still being flushed.
  cv_.wait(lock, [this] { return queue_.empty() && !busy_; });
  ThrowFailure();
}

std::string TJournalFlusher::Failure() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return failure_;
}

void TJournalFlusher::Run() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    // Pieces still queued when the owner goes are flushed all the same: they are finished.
    cv_.wait(lock, [this] { return stop_ || !queue_.empty(); });
    // Reached with an empty queue only when stop_ is set.
    if (queue_.empty())
      return;
    auto [piece, journal] = std::move(queue_.front());
    queue_.pop_front();
    busy_ = true;
    // After the first failure, later pieces are dequeued but neither synced nor journaled, so the
    // journal never names a piece past a failed one.
    const bool failed = !failure_.empty();
    // The lock is released for the slow sync and append, so Add can keep queuing meanwhile.
    lock.unlock();
    std::string why;
    if (!failed) {
      const std::string name = folder_ + "/" + piece.file;
      // The sync comes before the journal line, so every listed piece is already on disk.
      if (!SyncFile(name)) {
        why = name + ": " + std::strerror(errno);
      } else if (journal) {
        try {
          TJournal::AppendPiece(journal_, piece);
        } catch (const std::exception& e) {
          why = e.what();
        }
      }
    }
    lock.lock();
    busy_ = false;
    // Only the first failure is kept.
    if (!why.empty() && failure_.empty())
      failure_ = why;
    // Wakes Drain, whose condition depends on busy_.
    cv_.notify_all();
  }
}
