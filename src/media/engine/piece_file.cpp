// Pieces and the journal of resumable writing (the formats are described in piece_file.h).
#include "media/engine/piece_file.h"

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

// Every piece starts with these 8 bytes. TPieceOut::Open writes them and TPieceIn::Open checks
// them; they count towards the piece's size and CRC.
constexpr char kMagic[8] = {'V', 'R', 'N', 'S', 'K', 'P', 'C', '1'};
// First line of every journal. TJournal::Read rejects a file whose first line differs.
constexpr char kJournalHead[] = "varnosk-journal 1";
// A packet or side datum larger than this is taken for damage, not read.
constexpr uint32_t kMaxRecord = 256u << 20;

// errno is read when the error is built, so it must be called before anything else can change
// errno.
std::runtime_error WriteError(const std::string& AName) {
  return std::runtime_error(AName + ": " + std::strerror(errno));
}

// Little-endian, the byte order PutU32 writes: bytes 01 00 00 00 give 1.
uint32_t LoadU32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// The low word comes first, as PutI64 writes it.
int64_t LoadI64(const uint8_t* p) {
  return static_cast<int64_t>(static_cast<uint64_t>(LoadU32(p)) |
                              static_cast<uint64_t>(LoadU32(p + 4)) << 32);
}

// Appends ALine (with its line break) to AName in one write and syncs it.
void AppendLine(const std::string& AName, const std::string& ALine, bool ACreate) {
  // ACreate starts the file afresh. Otherwise the line is appended after what is already there.
  const int fd =
      ::open(AName.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | (ACreate ? O_TRUNC : O_APPEND), 0644);
  if (fd < 0)
    throw WriteError(AName);
  const std::string text = ALine + "\n";
  const ssize_t n = ::write(fd, text.data(), text.size());
  // errno from write is kept before fsync and close can change it.
  const int saved = errno;
  // Success needs the whole line written and fsync succeeding. fsync is skipped after a short
  // write.
  const bool synced = n == static_cast<ssize_t>(text.size()) && ::fsync(fd) == 0;
  ::close(fd);
  if (!synced) {
    // A short write with no error reported is given as ENOSPC.
    errno = n < 0 ? saved : (errno ? errno : ENOSPC);
    throw WriteError(AName);
  }
}

}  // namespace

// ---- TPieceOut ------------------------------------------------------------------------------

TPieceOut::~TPieceOut() {
  // Destruction closes an unfinished piece without error checks and leaves it on disk; only
  // Discard removes it.
  if (file_)
    std::fclose(file_);
}

void TPieceOut::Open(const std::string& AName) {
  // Reopening closes any previous piece unchecked. The counters restart because size and CRC
  // describe one piece each.
  if (file_)
    std::fclose(file_);
  name_ = AName;
  size_ = 0;
  packets_ = 0;
  crc_ = 0;
  table_ = av_crc_get_table(AV_CRC_32_IEEE_LE);
  // The "e" mode flag opens with close-on-exec on glibc.
  file_ = std::fopen(AName.c_str(), "wbe");
  if (!file_)
    throw WriteError(AName);
  Put(kMagic, sizeof kMagic);
}

void TPieceOut::Put(const void* AData, size_t ASize) {
  // A zero size returns before fwrite, so a null pointer with size 0, as for an empty payload, is
  // accepted.
  if (ASize == 0)
    return;
  if (std::fwrite(AData, 1, ASize, file_) != ASize)
    throw WriteError(name_);
  // CRC and size advance only after a full write, and they cover every byte including the magic.
  // FileSizeAndCrc recomputes both from the file.
  crc_ = av_crc(table_, crc_, static_cast<const uint8_t*>(AData), ASize);
  size_ += static_cast<int64_t>(ASize);
}

void TPieceOut::PutU32(uint32_t AValue) {
  const uint8_t b[4] = {static_cast<uint8_t>(AValue), static_cast<uint8_t>(AValue >> 8),
                        static_cast<uint8_t>(AValue >> 16), static_cast<uint8_t>(AValue >> 24)};
  Put(b, 4);
}

void TPieceOut::PutI64(int64_t AValue) {
  const auto v = static_cast<uint64_t>(AValue);
  PutU32(static_cast<uint32_t>(v));
  PutU32(static_cast<uint32_t>(v >> 32));
}

// The record head is 40 bytes: stream, flags, pts, dts, duration, side count, size. The side data
// follow as type, size and bytes, then the payload, the layout TPieceIn::Next reads.
void TPieceOut::Write(int AStream, const AVPacket& APacket) {
  PutU32(static_cast<uint32_t>(AStream));
  PutU32(static_cast<uint32_t>(APacket.flags));
  PutI64(APacket.pts);
  PutI64(APacket.dts);
  PutI64(APacket.duration);
  PutU32(static_cast<uint32_t>(APacket.side_data_elems));
  PutU32(static_cast<uint32_t>(APacket.size));
  for (int i = 0; i < APacket.side_data_elems; ++i) {
    const AVPacketSideData& sd = APacket.side_data[i];
    PutU32(static_cast<uint32_t>(sd.type));
    PutU32(static_cast<uint32_t>(sd.size));
    Put(sd.data, sd.size);
  }
  Put(APacket.data, static_cast<size_t>(APacket.size));
  ++packets_;
}

void TPieceOut::Close() {
  if (!file_)
    return;
  // file_ is cleared first, so neither a throw here nor the destructor closes the stream twice.
  FILE* f = file_;
  file_ = nullptr;
  const bool ok = std::fflush(f) == 0;
  const int saved = errno;
  if (std::fclose(f) != 0 || !ok) {
    // An fflush failure is reported with its own errno; otherwise fclose's errno is used.
    errno = ok ? errno : saved;
    throw WriteError(name_);
  }
}

void TPieceOut::Discard() {
  if (file_) {
    std::fclose(file_);
    file_ = nullptr;
  }
  // name_ survives Close, so Discard also removes a piece already closed.
  if (!name_.empty())
    ::unlink(name_.c_str());
}

// ---- TPieceIn -------------------------------------------------------------------------------

TPieceIn::~TPieceIn() {
  if (file_)
    std::fclose(file_);
}

bool TPieceIn::Get(void* AData, size_t ASize) {
  // A zero size reads nothing and succeeds.
  return ASize == 0 || std::fread(AData, 1, ASize, file_) == ASize;
}

bool TPieceIn::Open(const std::string& AName) {
  if (file_)
    std::fclose(file_);
  file_ = std::fopen(AName.c_str(), "rbe");
  char magic[sizeof kMagic];
  // False when the file is missing, shorter than the magic, or starts with other bytes.
  return file_ && Get(magic, sizeof magic) && std::memcmp(magic, kMagic, sizeof kMagic) == 0;
}

int TPieceIn::Next(int& AStream, AVPacket* APacket) {
  // The packet is unreferenced first, so none of its earlier content survives a call.
  av_packet_unref(APacket);
  uint8_t head[40];
  const size_t got = std::fread(head, 1, sizeof head, file_);
  // 0 means a clean end: no byte of a further record. A partial head is damage and gives -1.
  if (got == 0 && std::feof(file_))
    return 0;
  if (got != sizeof head)
    return -1;
  AStream = static_cast<int>(LoadU32(head));
  const uint32_t flags = LoadU32(head + 4);
  const int64_t pts = LoadI64(head + 8), dts = LoadI64(head + 16), duration = LoadI64(head + 24);
  const uint32_t side_count = LoadU32(head + 32), size = LoadU32(head + 36);
  // Payload size is bounded by kMaxRecord and the side count by 64, so damaged lengths never drive
  // large allocations.
  if (size > kMaxRecord || side_count > 64)
    return -1;
  // The side data come first in the record, but a packet takes them only after its payload is
  // made (making it starts the packet afresh): they wait here.
  struct TSideData {
    AVPacketSideDataType type;
    std::vector<uint8_t> bytes;
  };
  std::vector<TSideData> side(side_count);
  for (TSideData& item : side) {
    uint8_t sd[8];
    if (!Get(sd, sizeof sd))
      return -1;
    const uint32_t sd_size = LoadU32(sd + 4);
    if (sd_size > kMaxRecord)
      return -1;
    item.type = static_cast<AVPacketSideDataType>(LoadU32(sd));
    item.bytes.resize(sd_size);
    if (sd_size > 0 && !Get(item.bytes.data(), sd_size))
      return -1;
  }
  // size fits in an int because it is at most kMaxRecord.
  if (av_new_packet(APacket, static_cast<int>(size)) < 0 || !Get(APacket->data, size))
    return -1;
  for (const TSideData& item : side) {
    uint8_t* data = av_packet_new_side_data(APacket, item.type, item.bytes.size());
    if (!data)
      return -1;
    if (!item.bytes.empty())
      std::memcpy(data, item.bytes.data(), item.bytes.size());
  }
  // These fields are set last because av_new_packet resets the packet's properties.
  APacket->flags = static_cast<int>(flags);
  APacket->pts = pts;
  APacket->dts = dts;
  APacket->duration = duration;
  return 1;
}

bool SyncFile(const std::string& AName) {
  // The file is opened read-only only to fsync it. errno is kept across close for callers such as
  // TJournalFlusher::Run, which report it.
  const int fd = ::open(AName.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return false;
  const bool ok = ::fsync(fd) == 0;
  const int saved = errno;
  ::close(fd);
  errno = saved;
  return ok;
}

bool FileSizeAndCrc(const std::string& AName, int64_t& ASize, uint32_t& ACrc) {
  FILE* f = std::fopen(AName.c_str(), "rbe");
  if (!f)
    return false;
  // The same table and a start value of 0 as TPieceOut, so the result compares with a piece's
  // recorded CRC.
  const AVCRC* table = av_crc_get_table(AV_CRC_32_IEEE_LE);
  ASize = 0;
  ACrc = 0;
  uint8_t buf[1 << 16];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) {
    ACrc = av_crc(table, ACrc, buf, n);
    ASize += static_cast<int64_t>(n);
  }
  // ASize and ACrc hold partial values when this returns false after a read error.
  const bool ok = !std::ferror(f);
  std::fclose(f);
  return ok;
}

// ---- TJournal -------------------------------------------------------------------------------

bool TJournal::Read(const std::string& AName) {
  // Fields are reset first, so a failed read leaves an empty, incomplete journal.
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
  // A cut-off last line is dropped: "...\npiece 3 f" keeps only the text up to the last break. A
  // text with no break becomes empty and fails the head check.
  text.erase(last_break == std::string::npos ? 0 : last_break + 1);
  std::istringstream lines(text);
  std::string line;
  if (!std::getline(lines, line) || line != kJournalHead)
    return false;
  if (!std::getline(lines, line) || line.rfind("settings ", 0) != 0)
    return false;
  // 9 is the length of "settings ".
  settings = line.substr(9);
  while (std::getline(lines, line)) {
    // "complete" may appear anywhere, and later lines are still read.
    if (line == "complete") {
      complete = true;
      continue;
    }
    std::istringstream words(line);
    std::string word;
    TJournalPiece p;
    std::string crc;
    // The file name is read as one word, so it cannot contain whitespace.
    if (!(words >> word) || word != "piece" ||
        !(words >> p.index >> p.file >> p.bytes >> crc >> p.start_us >> p.end_us))
      return false;  // no line of ours: the journal is damaged
    // The CRC is written as 8 hex digits by AppendPiece.
    p.crc = static_cast<uint32_t>(std::strtoul(crc.c_str(), nullptr, 16));
    while (words >> word) {
      TStreamMark m;
      int64_t first = INT64_MAX;
      // A mark is end:packets:bytes with an optional fourth first value, which defaults to
      // INT64_MAX. Example: "1200:30:4096" gives end 1200, 30 packets, 4096 bytes. Fewer than
      // three fields fail the read. marks and firsts stay parallel.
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
  // Head and settings lines go out in one synced write that truncates any earlier journal.
  AppendLine(AName, std::string(kJournalHead) + "\nsettings " + ASettings, true);
}

void TJournal::AppendPiece(const std::string& AName, const TJournalPiece& APiece) {
  char head[256];
  std::snprintf(head, sizeof head, "piece %d %s %" PRId64 " %08x %" PRId64 " %" PRId64,
                APiece.index, APiece.file.c_str(), APiece.bytes, APiece.crc, APiece.start_us,
                APiece.end_us);
  std::string line = head;
  for (size_t s = 0; s < APiece.marks.size(); ++s) {
    const TStreamMark& m = APiece.marks[s];
    char mark[128];
    // A mark without a first value is written as INT64_MAX, which Read takes as the default.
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

TJournalFlusher::~TJournalFlusher() {
  {
    // stop_ is set under the lock so Run cannot miss it between its check and its wait.
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  cv_.notify_all();
  // The thread exists only after the first Add. Joining waits until Run has flushed every queued
  // piece.
  if (thread_.joinable())
    thread_.join();
}

void TJournalFlusher::ThrowFailure() const {
  // Callers hold mutex_ when calling this.
  if (!failure_.empty())
    throw std::runtime_error(failure_);
}

void TJournalFlusher::Add(const TJournalPiece& APiece, bool AJournal) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // After a failure no new piece is queued; the first failure is thrown instead.
    ThrowFailure();
    queue_.emplace_back(APiece, AJournal);
    // The worker starts on the first piece.
    if (!thread_.joinable())
      thread_ = std::thread([this] { Run(); });
  }
  cv_.notify_all();
}

void TJournalFlusher::Drain() {
  std::unique_lock<std::mutex> lock(mutex_);
  // busy_ keeps Drain waiting while a popped piece is still being flushed.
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
    if (queue_.empty())
      return;
    // Items are moved out under the lock, and the lock is released for the slow file work so Add
    // can queue meanwhile.
    auto [piece, journal] = std::move(queue_.front());
    queue_.pop_front();
    busy_ = true;
    // After a failure, later pieces are still dequeued but neither synced nor journalled.
    const bool failed = !failure_.empty();
    lock.unlock();
    std::string why;
    if (!failed) {
      const std::string name = folder_ + "/" + piece.file;
      // The piece's bytes reach disk before its journal line is appended, so the journal never
      // lists a piece that is not yet synced.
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
    // Only the first failure is kept; Add, Drain and Failure report it.
    if (!why.empty() && failure_.empty())
      failure_ = why;
    cv_.notify_all();
  }
}
