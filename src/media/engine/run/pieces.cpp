// Resumable writing: the choice between pieces and direct writing, the journal's fingerprint,
// continuing an earlier run, the cuts and the join (see pieces.h).
#include "media/engine/run/pieces.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstring>
#include <numeric>
#include <stdexcept>
#include <string_view>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

extern "C" {
#include <libavutil/crc.h>
#include <libavutil/hash.h>
#include <libavutil/opt.h>
}

#include "media/base/ffutils.h"
#include "media/engine/job.h"
#include "media/engine/options_values.h"
#include "media/engine/run/cover_picture.h"
#include "media/engine/run/decoder.h"
#include "media/engine/run/output_check.h"
#include "media/log/logger.h"

namespace {

// Microsecond time base: stream time stamps are rescaled to it for the journal's START and END and
// for the clock text of log messages.
constexpr AVRational kMicros{1, AV_TIME_BASE};
constexpr char kJournal[] = "journal";
// Name of the output while it is being joined; ClearFolder treats every name that begins with it
// as its own.
constexpr char kJoining[] = "joining";
// Frames of a restarted MP3 encoder before the earliest join.
constexpr int kMp3WarmUpFrames = 4;

// Accepts exactly "piece-", six digits and ".vpc", 16 characters in all: "piece-000042.vpc"
// passes, "piece-42.vpc" and "piece-0000ab.vpc" do not. It tells the run's files from others in
// the work folder and rejects journal lines naming any other file.
bool IsPieceName(const std::string& AName) {
  return AName.size() == 16 && AName.rfind("piece-", 0) == 0 && AName.compare(12, 4, ".vpc") == 0 &&
         std::all_of(AName.begin() + 6, AName.begin() + 12,
                     [](char c) { return c >= '0' && c <= '9'; });
}

// Zero-padded to six digits, so index 7 gives "piece-000007.vpc", the form IsPieceName expects.
std::string PieceName(int AIndex) { return FormatText("piece-%06d.vpc", AIndex); }

}  // namespace

// Negative times print as 00:00:00, and hours do not wrap: 3725000000 µs is 3725 s, giving
// "01:02:05".
std::string ClockText(int64_t AMicros) {
  const int64_t s = std::max<int64_t>(AMicros, 0) / AV_TIME_BASE;
  return FormatText("%02" PRId64 ":%02" PRId64 ":%02" PRId64, s / 3600, s / 60 % 60, s % 60);
}

namespace {

// The object's AVOptions that differ from their defaults, as "key=value,key=value"; empty for a
// null object or when serializing fails, so the fingerprint line is then just shorter.
std::string Serialized(void* AObject) {
  char* text = nullptr;
  if (!AObject || av_opt_serialize(AObject, 0, AV_OPT_SERIALIZE_SKIP_DEFAULTS, &text, '=', ',') < 0)
    return {};
  std::string out = text ? text : "";
  av_free(text);
  return out;
}

// The dictionary's entries in the same "key=value,..." form; empty for a null dictionary or on
// failure.
std::string DictText(const AVDictionary* ADict) {
  char* text = nullptr;
  if (!ADict || av_dict_get_string(ADict, &text, '=', ',') < 0)
    return {};
  std::string out = text ? text : "";
  av_free(text);
  return out;
}

// Lowercase hex SHA-256 of AText. The buffer holds the longest digest's hex plus its terminator,
// which av_hash_final_hex writes.
std::string Sha256Hex(const std::string& AText) {
  AVHashContext* hash = nullptr;
  if (av_hash_alloc(&hash, "SHA256") < 0)
    throw std::runtime_error("Out of memory");
  av_hash_init(hash);
  av_hash_update(hash, reinterpret_cast<const uint8_t*>(AText.data()), AText.size());
  char hex[2 * AV_HASH_MAX_SIZE + 1] = {};
  av_hash_final_hex(hash, reinterpret_cast<uint8_t*>(hex), sizeof hex);
  av_hash_freep(&hash);
  return hex;
}

}  // namespace

// The hidden work folder beside the output: "/videos/a.mkv" gives "/videos/.a.mkv.varnosk-parts",
// and a bare "a.mkv" gives ".a.mkv.varnosk-parts" in the current folder.
std::string WorkFolderOf(const std::string& AFileName) {
  const size_t slash = AFileName.rfind('/');
  const std::string folder = slash == std::string::npos ? "" : AFileName.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? AFileName : AFileName.substr(slash + 1);
  return folder + "." + base + ".varnosk-parts";
}

// Empty when pieces can be written for AFileName, otherwise an error text. The output must not be
// a folder, and its parent ("." for a bare name, else the part up to the last slash) must exist,
// be a folder, and allow creating entries (write) and reaching them (search).
std::string ResumableOutputProblem(const std::string& AFileName) {
  const size_t slash = AFileName.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : AFileName.substr(0, slash + 1);
  struct stat sb {};
  // A failing stat of the output itself is fine: the output need not exist yet.
  if (::stat(AFileName.c_str(), &sb) == 0 && S_ISDIR(sb.st_mode))
    return ErrorText(AFileName, AVERROR(EISDIR));
  if (::stat(folder.c_str(), &sb) != 0)
    return ErrorText(AFileName, AVERROR(errno));
  if (!S_ISDIR(sb.st_mode))
    return ErrorText(AFileName, AVERROR(ENOTDIR));
  if (::access(folder.c_str(), W_OK | X_OK) != 0)
    return ErrorText(AFileName, AVERROR(errno));
  return {};
}

// The first reason found why this output must be written directly rather than in pieces; empty
// means pieces are used. The checks run in a fixed order and the first match is returned.
std::string DirectWritingReason(const TJob& AJob, const TJobOutput& AOutput, bool ALimitsSize,
                                const std::function<bool(size_t)>& ATwoPass) {
  const AVFormatContext* oc = AOutput.ctx;
  if (AJob.output_files.size() != 1 || AJob.inputs.size() != 1)
    return "several inputs or outputs";
  // Such formats write no single file that the pieces could be joined into.
  if (oc->oformat->flags & (AVFMT_NOFILE | AVFMT_NEEDNUMBER))
    return "the format writes no single file";
  int64_t muxrate = 0;
  // A mux rate counts whether it is given in the mux options or set above zero in the muxer's own
  // private options.
  if (av_dict_get(AOutput.mux_opts, "muxrate", nullptr, 0) ||
      (oc->priv_data && av_opt_get_int(oc->priv_data, "muxrate", 0, &muxrate) >= 0 && muxrate > 0))
    return "a fixed mux rate";
  for (const char* disc : {"vcd", "svcd", "dvd", "vob"})
    if (std::strcmp(oc->oformat->name, disc) == 0)
      return "a disc format";
  if (ALimitsSize)
    return "a file size limit";
  const AVFormatContext* ic = AJob.inputs[0]->ctx;
  // Continuing a later run means starting the input again at a later point, which needs an input
  // that can seek.
  if (!ic->pb || !(ic->pb->seekable & AVIO_SEEKABLE_NORMAL))
    return "the input cannot be sought";
  int videos = 0;
  for (size_t s = 0; s < AOutput.streams.size(); ++s) {
    const TOutputStreamDesc* desc = AOutput.streams[s].get();
    if (desc->stream_copy)
      return "stream copy";
    if (desc->type == AVMEDIA_TYPE_SUBTITLE)
      return "subtitles";
    if (desc->type != AVMEDIA_TYPE_VIDEO && desc->type != AVMEDIA_TYPE_AUDIO)
      return "a stream that is neither picture nor sound";
    // ATwoPass may be empty; it is only called when set.
    if (ATwoPass && ATwoPass(s))
      return "two-pass encoding";
    videos += desc->type == AVMEDIA_TYPE_VIDEO;
  }
  // Cuts follow a single picture stream's key frames, so at most one picture stream is allowed.
  if (videos > 1)
    return "more than one picture stream";
  return {};
}

// Adjusts a picture encoder so that each piece decodes without the next one; every other kind of
// stream is left alone.
void PrepareEncoderForPieces(AVCodecContext* AEnc, const AVCodec* ACodec, AVDictionary** AOptions) {
  if (!AEnc || AEnc->codec_type != AVMEDIA_TYPE_VIDEO)
    return;
  const AVClass* priv_class = ACodec ? ACodec->priv_class : nullptr;
  // Searches the encoder's private option class without an instance (AV_OPT_SEARCH_FAKE_OBJ), so
  // an option is only put in the dictionary when this encoder really has it.
  auto has = [&](const char* AName) {
    return priv_class && av_opt_find(&priv_class, AName, nullptr, 0, AV_OPT_SEARCH_FAKE_OBJ);
  };
  // A piece must not need pictures of the next: groups of pictures are closed (libavcodec's own
  // MPEG encoders close them only without scene-change detection; x264 keeps its scene cuts
  // inside closed groups, and there a high threshold means a cut at every picture), and forced
  // key frames are instantaneous decoder refreshes.
  if (AEnc->max_b_frames > 0) {
    AEnc->flags |= AV_CODEC_FLAG_CLOSED_GOP;
    const std::string_view name = ACodec ? ACodec->name : "";
    if (has("sc_threshold") && (name == "mpeg1video" || name == "mpeg2video" || name == "mpeg4"))
      av_dict_set(AOptions, "sc_threshold", "1000000000", 0);
  }
  // Applied whether or not there are B-frames: forced key frames land where pieces are cut.
  if (has("forced-idr"))
    av_dict_set(AOptions, "forced-idr", "1", 0);
}

// Builds a text of everything that shapes the pieces' bytes (piece length, inputs with size and
// modification time, output, times, sync, volume, edits, each stream's encoder state) and returns
// its SHA-256 hex. Open compares it with the journal's settings line, so any difference makes the
// run start over.
std::string PiecesFingerprint(const std::vector<std::string>& AInputs, const std::string& AOutput,
                              const char* AFormatName, const AVDictionary* AMuxOptions,
                              int64_t AStartTime, int64_t ARecordingTime, int AAudioSync,
                              int AVideoSync, int AVolume, const std::string& AEdits,
                              const std::vector<TPieceFingerprintStream>& AStreams) {
  // The piece length is part of the text, so changing kPieceSeconds invalidates earlier pieces.
  std::string t = FormatText("pieces %d\n", kPieceSeconds);
  for (const std::string& in : AInputs) {
    // The stat result is not checked: a missing input leaves the zeroed sb, so size and time print
    // as zeros.
    struct stat sb {};
    ::stat(FromLibFileName(in).c_str(), &sb);
    t += FormatText("input %s %" PRId64 " %" PRId64 ".%09ld\n", in.c_str(),
                    static_cast<int64_t>(sb.st_size), static_cast<int64_t>(sb.st_mtim.tv_sec),
                    sb.st_mtim.tv_nsec);
  }
  t += FormatText("output %s %s %s\n", AOutput.c_str(), AFormatName, DictText(AMuxOptions).c_str());
  t += FormatText("times %" PRId64 " %" PRId64 " sync %d %d volume %d\n", AStartTime,
                  ARecordingTime, AAudioSync, AVideoSync, AVolume);
  t += "edits " + AEdits + "\n";
  for (const TPieceFingerprintStream& stream : AStreams) {
    t += FormatText("stream %d %s %d/%d %s\n", stream.index, MediaTypeName(stream.type),
                    stream.time_base.num, stream.time_base.den, stream.vfilters.c_str());
    // A stream without an encoder adds only its stream line.
    AVCodecContext* e = stream.enc;
    if (!e)
      continue;
    // The thread counts change how fast, not what: they are left out.
    const int threads = e->thread_count, thread_type = e->thread_type;
    // The thread settings are set to fixed values for the serialization and restored right after,
    // so runs that differ only in threading give the same fingerprint.
    e->thread_count = 1;
    e->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
    t += FormatText("encoder %s %s\n", e->codec ? e->codec->name : "?", Serialized(e).c_str());
    e->thread_count = threads;
    e->thread_type = thread_type;
    // Only an encoder with options of its own has an option table at the head of its private
    // data (wmav2, for one, has none: its private data are no options at all).
    t += FormatText("private %s\n",
                    e->codec && e->codec->priv_class ? Serialized(e->priv_data).c_str() : "");
    t += FormatText("options %s\n", DictText(stream.enc_opts).c_str());
    // The encoder's header data enter as size plus CRC-32 (0 when there is none).
    t += FormatText("headers %d %08x\n", e->extradata_size,
                    e->extradata ? av_crc(av_crc_get_table(AV_CRC_32_IEEE_LE), 0, e->extradata,
                                          e->extradata_size)
                                 : 0u);
  }
  return Sha256Hex(t);
}

// ---- TPieceWriter ---------------------------------------------------------------------------

TPieceWriter::TPieceWriter(AVFormatContext* AFormat, std::string AFileName,
                           const AVDictionary* AMuxOptions, std::string AFolder, const void* ALog,
                           int64_t AStartTime)
    : oc_(AFormat),
      name_(std::move(AFileName)),
      mux_opts_(AMuxOptions),
      folder_(std::move(AFolder)),
      journal_name_(folder_ + "/" + kJournal),
      log_(ALog),
      start_time_(AStartTime),
      flusher_(journal_name_, folder_) {}

// An open piece is unfinished and was never journalled, so its file is deleted.
TPieceWriter::~TPieceWriter() {
  if (piece_.IsOpen())
    piece_.Discard();
}

// Deletes only the run's own files: pieces, the journal, and anything named "joining...". With
// AKeepJournal the journal and every piece it lists survive. Names are all read before unlinking,
// so the folder is not changed while it is read; "." and ".." never match.
void TPieceWriter::ClearFolder(bool AKeepJournal) {
  DIR* dir = ::opendir(folder_.c_str());
  if (!dir)
    return;
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(dir))
    names.emplace_back(entry->d_name);
  ::closedir(dir);
  for (const std::string& name : names) {
    bool ours = IsPieceName(name) || name == kJournal || name.rfind(kJoining, 0) == 0;
    if (!ours)
      continue;  // a file of someone else's stays
    if (AKeepJournal) {
      bool named = name == kJournal;
      for (const TJournalPiece& p : journal_.pieces)
        named = named || p.file == name;
      if (named)
        continue;
    }
    ::unlink(Path(name).c_str());
  }
}

// True when every journalled piece has a valid name, one mark per stream, and the size and CRC the
// journal recorded, recomputed from the file. On failure ABad names the first bad piece; an empty
// journal is whole and leaves ABad unchanged.
bool TPieceWriter::PiecesWhole(std::string& ABad) const {
  for (const TJournalPiece& p : journal_.pieces) {
    ABad = p.file;
    int64_t size = 0;
    uint32_t crc = 0;
    if (!IsPieceName(p.file) || p.marks.size() != streams_.size() ||
        !FileSizeAndCrc(Path(p.file), size, crc) || size != p.bytes || crc != p.crc)
      return false;
  }
  return true;
}

// Sets up the streams, then returns the earlier run's journal when it can be continued, or nullptr
// after starting afresh. The cut stream is the first picture stream, cut at key frames; with no
// picture stream, stream 0 is cut by time windows instead.
const TJournal* TPieceWriter::Open(std::vector<TPieceStream> AStreams,
                                   const std::string& ASettings) {
  streams_ = std::move(AStreams);
  const size_t n = streams_.size();
  live_.assign(n, TStreamMark{});
  // INT64_MIN means no packet of the stream is dropped as already kept.
  keep_from_.assign(n, INT64_MIN);
  first_kept_checked_.assign(n, false);
  for (size_t s = 0; s < n && cut_stream_ < 0; ++s)
    if (streams_[s].type == AVMEDIA_TYPE_VIDEO)
      cut_stream_ = static_cast<int>(s);
  cut_on_key_ = cut_stream_ >= 0;
  if (cut_stream_ < 0)
    cut_stream_ = 0;
  piece_start_us_ = start_time_;
  piece_firsts_.assign(n, INT64_MAX);
  settings_ = ASettings;

  const std::string name = FromLibFileName(name_);
  const std::string discarded =
      ": its work is discarded and the conversion starts from the beginning";
  auto start_over = [&](const std::string& AWhy) {
    LoggerInstance().Log(log_, llWarning, AWhy + discarded);
  };
  struct stat sb {};
  const bool journal_exists = ::stat(journal_name_.c_str(), &sb) == 0;
  std::string bad;
  // A journal that matches and is whole but lists no piece and is not complete starts over without
  // a warning. So does a missing journal; a journal that exists but does not read starts over with
  // a warning.
  if (journal_.Read(journal_name_)) {
    if (journal_.settings != settings_)
      start_over("The settings changed since the earlier run of " + name);
    else if (!PiecesWhole(bad))
      start_over("Piece " + bad + " of the earlier run of " + name + " is missing or damaged");
    else if (!journal_.pieces.empty() || journal_.complete)
      return &journal_;
  } else if (journal_exists) {
    start_over("The journal " + journal_name_ + " of the earlier run of " + name + " is damaged");
  }
  StartOver();
  return nullptr;
}

// Resets to an empty run: all own files go and a new journal holding only its head is created.
// Create throws on failure.
void TPieceWriter::StartOver() {
  journal_ = TJournal{};
  ClearFolder(false);
  TJournal::Create(journal_name_, settings_);
  journal_.settings = settings_;
  complete_ = false;
  piece_index_ = 0;
  kept_bytes_ = 0;
}

// Applies a resume plan made elsewhere. Sound streams marked for splicing get their kept MP3
// frames read first. Marks and keep_from are taken only when pieces exist; otherwise they keep the
// defaults Open set. Unlisted piece files (synced but never journalled, or half written) are then
// deleted.
void TPieceWriter::Continue(const TResumePlan& APlan) {
  const TJournalPiece* last = journal_.pieces.empty() ? nullptr : &journal_.pieces.back();
  for (size_t s = 0; s < streams_.size() && s < APlan.streams.size(); ++s) {
    const TResumeStreamPlan& p = APlan.streams[s];
    if (p.splice) {
      TSplicing& splice = splicing_[static_cast<int>(s)];
      splice.duration = p.splice_duration;
      ReadKeptSound(static_cast<int>(s), p.splice_from);
    }
    if (!last)
      continue;
    live_[s] = p.mark;
    keep_from_[s] = p.keep_from;
  }
  ClearFolder(true);  // pieces left half-written go
  kept_bytes_ = APlan.kept_bytes;
  piece_index_ = APlan.next_piece;
  complete_ = APlan.complete;
  piece_start_us_ = APlan.piece_start;
  LoggerInstance().LogFmt(
      log_, llInfo, "%s continues from %s of its input (%zu finished pieces kept)",
      FromLibFileName(name_).c_str(), ClockText(APlan.resume_from).c_str(), journal_.pieces.size());
}

// Index of the piece-length window that ATime falls in. With a time base of 1/25 and 60-second
// pieces, 1499 is in window 0 and 1500 in window 1.
int64_t TPieceWriter::Slot(int64_t ATime, int AStream) const {
  const AVRational tb = streams_[AStream].time_base;
  return ATime * tb.num / (static_cast<int64_t>(kPieceSeconds) * tb.den);
}

// True for the first time value of a new window: in the example above, 1500 is scheduled and 1499
// is not. Values below 1 are never scheduled, and a time base that is not positive returns false
// before any division.
bool TPieceWriter::Scheduled(int64_t AFrame, int AStream) const {
  const AVRational tb = streams_[AStream].time_base;
  if (AFrame < 1 || tb.num <= 0 || tb.den <= 0)
    return false;
  return Slot(AFrame, AStream) > Slot(AFrame - 1, AStream);
}

// Tells the encoder where to force key frames: only on the cut stream, and only when cuts follow
// key frames.
bool TPieceWriter::KeyFrameDue(int AStream, int64_t AFrame) const {
  return cut_on_key_ && AStream == cut_stream_ && Scheduled(AFrame, cut_stream_);
}

// After Join, the real size of the finished file; before that, the closed pieces' bytes plus the
// open piece's.
int64_t TPieceWriter::Size() const {
  if (joined_size_ >= 0)
    return joined_size_;
  return kept_bytes_ + open_bytes_;
}

void TPieceWriter::TPacketFree::operator()(AVPacket* APacket) const { av_packet_free(&APacket); }

// A stream being spliced buffers its packets until one has no time stamp or reaches keep_from;
// then Splice runs once and the stream leaves splicing_. Other resumed streams drop packets before
// keep_from, and only the first one kept is compared with keep_from.
void TPieceWriter::Write(int AStream, AVPacket* APacket) {
  const int s = AStream;
  const int64_t pts = APacket->pts;
  if (const auto splice = splicing_.find(s); splice != splicing_.end()) {
    // Clone, then unref: the caller's packet is always left empty, as Put leaves it.
    TPacketPtr copy(av_packet_clone(APacket));
    av_packet_unref(APacket);
    if (!copy)
      throw std::runtime_error("Out of memory");
    splice->second.fresh.push_back(std::move(copy));
    if (pts == AV_NOPTS_VALUE || pts >= keep_from_[s])
      Splice(s);
    return;
  }
  if (keep_from_[s] != INT64_MIN) {
    if (pts != AV_NOPTS_VALUE && pts < keep_from_[s]) {
      av_packet_unref(APacket);  // the kept pieces hold it
      return;
    }
    if (!first_kept_checked_[s]) {
      first_kept_checked_[s] = true;
      if (pts != keep_from_[s])
        LoggerInstance().LogFmt(log_, llWarning,
                                "Output stream #0.%d continues at %" PRId64 " instead of %" PRId64,
                                s, pts, keep_from_[s]);
    }
  }
  Put(s, APacket);
}

// Joins the kept MP3 frames of earlier pieces to the fresh ones and writes the result. The entry
// is moved out and erased first, so the stream's later packets take the normal path in Write, and
// the first-kept check is marked done.
void TPieceWriter::Splice(int AStream) {
  const int s = AStream;
  TSplicing splice = std::move(splicing_[s]);
  splicing_.erase(s);
  first_kept_checked_[s] = true;
  auto frames = [](const std::vector<TPacketPtr>& APackets) {
    std::vector<TMp3Packet> out;
    for (const TPacketPtr& p : APackets)
      out.push_back({p->pts, std::vector<uint8_t>(p->data, p->data + p->size)});
    return out;
  };
  const TMp3Splice joined = SpliceMp3(frames(splice.kept), frames(splice.fresh), splice.duration,
                                      keep_from_[s], kMp3WarmUpFrames);
  int64_t from = keep_from_[s];
  if (joined.found) {
    // The old frames whose unused bytes took the new ones' borrowed bytes replace their
    // originals (the join takes the earlier pieces' packets only up to the first of them).
    for (const TMp3Packet& frame : joined.patched) {
      // Each patched frame must match a kept frame by pts and by size, because its bytes overwrite
      // that frame in place.
      const auto old = std::find_if(splice.kept.begin(), splice.kept.end(),
                                    [&](const TPacketPtr& p) { return p->pts == frame.pts; });
      if (old == splice.kept.end() || (*old)->size != static_cast<int>(frame.bytes.size()))
        throw std::logic_error("the MP3 splice changed a frame that is not among the kept ones");
      if (av_packet_make_writable(old->get()) < 0)
        throw std::runtime_error("Out of memory");
      std::memcpy((*old)->data, frame.bytes.data(), frame.bytes.size());
      // The patched old frame is written again into the new pieces; Join drops the old copy
      // because this piece's first time stamp now lies at or before it.
      Put(s, old->get());
    }
    // Fresh packets count from the splice's boundary; without a join they count from keep_from.
    from = joined.boundary;
  } else {
    LoggerInstance().LogFmt(
        log_, llWarning,
        "The MP3 frames of %s could not be joined exactly to the earlier "
        "run's at %s of its input: one frame there may not play",
        FromLibFileName(name_).c_str(),
        ClockText(av_rescale_q(from, streams_[s].time_base, kMicros) + start_time_).c_str());
  }
  // Packets without a pts are always written.
  for (const TPacketPtr& p : splice.fresh)
    if (p->pts == AV_NOPTS_VALUE || p->pts >= from)
      Put(s, p.get());
}

// Collects stream AStream's packets with pts of at least AFrom from the journalled pieces,
// starting at the last piece whose first stamp for the stream is at or before AFrom (piece 0 if
// none is). Each later piece's packets replace those already collected from its first stamp on,
// the same rule Join applies: a piece beginning at 1000 removes collected packets at 1000 and
// beyond before its own are read.
void TPieceWriter::ReadKeptSound(int AStream, int64_t AFrom) {
  std::vector<TPacketPtr>& kept = splicing_[AStream].kept;
  const auto first_of = [&](const TJournalPiece& APiece) {
    return static_cast<size_t>(AStream) < APiece.firsts.size() ? APiece.firsts[AStream] : INT64_MAX;
  };
  size_t from_piece = 0;  // the last piece whose packets of the stream begin by AFrom
  for (size_t i = journal_.pieces.size(); i-- > 0;)
    if (first_of(journal_.pieces[i]) <= AFrom) {
      from_piece = i;
      break;
    }
  TPacketPtr pkt(av_packet_alloc());
  if (!pkt)
    throw std::runtime_error("Out of memory");
  for (size_t i = from_piece; i < journal_.pieces.size(); ++i) {
    const TJournalPiece& piece = journal_.pieces[i];
    const int64_t begins = first_of(piece);
    kept.erase(std::remove_if(kept.begin(), kept.end(),
                              [&](const TPacketPtr& p) { return p->pts >= begins; }),
               kept.end());
    TPieceIn in;
    if (!in.Open(Path(piece.file))) {
      // Splice then finds no kept frames, so it warns and goes on.
      kept.clear();  // no splice then: the run goes on and says so
      return;
    }
    int stream = 0;
    // Reading stops at the end or at damage alike; whatever was read until then is kept.
    while (in.Next(stream, pkt.get()) > 0)
      if (stream == AStream && pkt->pts != AV_NOPTS_VALUE && pkt->pts >= AFrom) {
        TPacketPtr copy(av_packet_clone(pkt.get()));
        if (!copy)
          throw std::runtime_error("Out of memory");
        kept.push_back(std::move(copy));
      }
  }
}

// Writes one packet into the current piece, first deciding whether it opens a new piece. Key-frame
// cuts need a key frame past the last cut whose pts is scheduled; time cuts need the pts's window
// to be past that of the piece's earliest pts on the cut stream. A cut only closes a piece that
// holds packets.
void TPieceWriter::Put(int AStream, AVPacket* APacket) {
  const int s = AStream;
  const int64_t pts = APacket->pts;
  if (s == cut_stream_ && pts != AV_NOPTS_VALUE) {
    const bool cut =
        cut_on_key_ ? (APacket->flags & AV_PKT_FLAG_KEY) && pts > last_cut_ && Scheduled(pts, s)
                    : piece_firsts_[s] != INT64_MAX && Slot(pts, s) > Slot(piece_firsts_[s], s);
    if (cut && piece_.IsOpen() && piece_.Packets() > 0)
      ClosePiece(pts);
    if (cut_on_key_ && last_cut_ != INT64_MIN && pts < last_cut_ && !frozen_) {
      // The encoder made a picture before the cut after it: the pieces still join, but a
      // later run could not continue at a cut, so none is journalled any more.
      frozen_ = true;
      LoggerInstance().LogFmt(log_, llWarning,
                              "The video encoder of %s refers across a cut: this conversion "
                              "cannot be continued later",
                              FromLibFileName(name_).c_str());
    }
  }
  // The piece file is created at its first packet, so closing one piece does not create the next.
  if (!piece_.IsOpen())
    piece_.Open(Path(PieceName(piece_index_)));
  // FIRST is the earliest pts, not the first one written, because picture packets arrive out of
  // pts order.
  if (pts != AV_NOPTS_VALUE)
    piece_firsts_[s] = std::min(piece_firsts_[s], pts);
  piece_.Write(s, *APacket);
  open_bytes_ = piece_.Size();
  TStreamMark& mark = live_[s];
  if (pts != AV_NOPTS_VALUE) {
    int64_t duration = APacket->duration;
    // A missing duration is taken as one picture at the frame rate, or one sound frame of
    // frame_size samples, else 1 tick: 25 fps in 1/12800 gives 512, and 1152 samples at 44100 Hz
    // in 1/44100 give 1152.
    if (duration <= 0) {
      const TPieceStream& stream = streams_[s];
      const AVRational tb = stream.time_base;
      duration = stream.type == AVMEDIA_TYPE_VIDEO && stream.frame_rate.num > 0
                     ? av_rescale_q(1, av_inv_q(stream.frame_rate), tb)
                 : stream.frame_size > 0 && stream.sample_rate > 0
                     ? av_rescale_q(stream.frame_size, AVRational{1, stream.sample_rate}, tb)
                     : 1;
    }
    // The largest pts plus duration so far, since reordered pictures do not arrive in pts order.
    mark.end = std::max(mark.end, pts + duration);
  }
  ++mark.packets;
  mark.bytes += APacket->size;
  av_packet_unref(APacket);
}

// Closes the current piece and records it; the flusher syncs it and journals its line unless
// frozen. The cut stream's end becomes the cut pts, where the next piece begins. end_us is the
// smallest stream end in µs plus start_time: 90000 in 1/90000 and 48000 in 1/48000 with start 0
// both give 1000000.
void TPieceWriter::ClosePiece(int64_t ACutPts) {
  piece_.Close();
  TJournalPiece p;
  p.index = piece_index_;
  p.file = PieceName(piece_index_);
  p.bytes = piece_.Size();
  p.crc = piece_.Crc();
  p.start_us = piece_start_us_;
  p.marks = live_;
  p.firsts = piece_firsts_;
  piece_firsts_.assign(piece_firsts_.size(), INT64_MAX);
  if (ACutPts != AV_NOPTS_VALUE)
    p.marks[cut_stream_].end = ACutPts;
  p.end_us = INT64_MAX;
  for (size_t s = 0; s < p.marks.size(); ++s)
    p.end_us = std::min(p.end_us,
                        av_rescale_q(p.marks[s].end, streams_[s].time_base, kMicros) + start_time_);
  // May throw the failure of an earlier piece.
  flusher_.Add(p, !frozen_);
  journal_.pieces.push_back(p);
  kept_bytes_ += p.bytes;
  open_bytes_ = 0;
  // The next piece's time range begins where this one ended.
  piece_start_us_ = p.end_us;
  ++piece_index_;
  if (ACutPts != AV_NOPTS_VALUE)
    last_cut_ = ACutPts;
}

// Drops the open piece and waits for the queued pieces; a failure is only logged, since the next
// start makes those pieces again.
void TPieceWriter::Abandon() {
  if (piece_.IsOpen())
    piece_.Discard();
  try {
    flusher_.Drain();
  } catch (const std::exception& e) {
    LoggerInstance().LogFmt(log_, llWarning,
                            "The last pieces of %s could not be kept; the next start makes them "
                            "again: %s",
                            FromLibFileName(name_).c_str(), e.what());
  }
}

// Closes the last piece without a cut, so its marks keep the live ends; an empty open piece is
// deleted. The drain comes before the completion line, so that line follows every piece line. A
// frozen run writes no completion line but is still joined; an already complete run goes straight
// to the join.
void TPieceWriter::Finish() {
  if (!complete_) {
    if (piece_.IsOpen() && piece_.Packets() > 0)
      ClosePiece(AV_NOPTS_VALUE);
    else if (piece_.IsOpen())
      piece_.Discard();
    flusher_.Drain();
    if (!frozen_)
      TJournal::AppendComplete(journal_name_);
    complete_ = true;
  }
  Join();
}

// Writes the header, every piece's packets and the trailer into the joining file, optionally reads
// it back, renames it over the output and then removes the work folder.
void TPieceWriter::Join() {
  AVFormatContext* oc = oc_;
  const std::string output = FromLibFileName(name_);
  const std::string joining = Path(kJoining);
  // The pieces keep the time stamps of the streams' time bases before the header.
  std::vector<AVRational> tb;
  // Taken before the header is written, since writing the header may change the streams' time
  // bases.
  for (unsigned s = 0; s < oc->nb_streams; ++s)
    tb.push_back(oc->streams[s]->time_base);
  // A muxer that reads its file back (moving the index to the front) must find it under the
  // name it writes.
  char* url = oc->url;
  oc->url = av_strdup(joining.c_str());
  AVPacket* pkt = av_packet_alloc();
  // Frees the packet, closes and deletes the partial file, restores the output's URL and throws;
  // it never returns.
  auto fail = [&](const std::string& AWhy) {
    av_packet_free(&pkt);
    if (oc->pb)
      avio_closep(&oc->pb);
    ::unlink(joining.c_str());
    av_free(oc->url);
    oc->url = url;
    throw std::runtime_error(AWhy);
  };
  if (!oc->url || !pkt)
    fail("Out of memory");
  int ret = avio_open(&oc->pb, joining.c_str(), AVIO_FLAG_WRITE);
  if (ret < 0)
    fail(ErrorText(output, ret));
  // The pieces hold the run's streams; the input's cover follows them.
  const int piece_streams = static_cast<int>(tb.size());
  if (cover_) {
    try {
      cover_->AddTo(oc);
    } catch (const std::exception& e) {
      fail(e.what());
    }
  }
  AVDictionary* opts = nullptr;
  av_dict_copy(&opts, mux_opts_, 0);
  ret = avformat_write_header(oc, &opts);
  av_dict_free(&opts);
  if (ret < 0)
    fail("Could not write header for output file #0 (incorrect codec parameters ?)");
  if (cover_) {
    try {
      cover_->WriteTo(oc);
    } catch (const std::exception& e) {
      fail(e.what());
    }
  }
  std::vector<int64_t> last_dts(oc->nb_streams, INT64_MIN);
  TWrittenStreams written;
  // A sound stream's packets of a piece count up to where a later piece's begin (the frames a
  // continuing run joined its own to are there again, changed).
  const size_t n = journal_.pieces.size();
  // until[i][s] is the smallest first stamp of stream s over all pieces after i: with later firsts
  // 5000 (piece 1) and 9000 (piece 2), piece 0 keeps sound below 5000, piece 1 below 9000, and
  // piece 2 keeps all.
  std::vector<std::vector<int64_t>> until(n, std::vector<int64_t>(oc->nb_streams, INT64_MAX));
  for (size_t i = n; i-- > 1;)
    for (unsigned s = 0; s < oc->nb_streams; ++s) {
      const std::vector<int64_t>& later = journal_.pieces[i].firsts;
      until[i - 1][s] = std::min(until[i][s], s < later.size() ? later[s] : INT64_MAX);
    }
  for (size_t i = 0; i < n; ++i) {
    const TJournalPiece& p = journal_.pieces[i];
    TPieceIn in;
    if (!in.Open(Path(p.file)))
      fail(Path(p.file) + ": the piece cannot be read");
    int stream = 0;
    while ((ret = in.Next(stream, pkt)) > 0) {
      if (stream < 0 || stream >= piece_streams)
        fail(Path(p.file) + ": the piece is damaged");
      // Only sound is cut back this way; every picture packet is written.
      if (streams_[stream].type == AVMEDIA_TYPE_AUDIO && pkt->pts != AV_NOPTS_VALUE &&
          pkt->pts >= until[i][stream])
        continue;
      av_packet_rescale_ts(pkt, tb[stream], oc->streams[stream]->time_base);
      pkt->stream_index = stream;
      // dts is forced to rise strictly per stream (last 100, next 100 becomes 101), and pts is
      // raised to at least dts.
      if (pkt->dts != AV_NOPTS_VALUE) {
        if (pkt->dts <= last_dts[stream])
          pkt->dts = last_dts[stream] + 1;
        if (pkt->pts != AV_NOPTS_VALUE && pkt->pts < pkt->dts)
          pkt->pts = pkt->dts;
        last_dts[stream] = pkt->dts;
      }
      // Records what is written, so the read-back can compare the file with it.
      if (read_back_)
        written.Add(oc, stream, *pkt);
      ret = av_interleaved_write_frame(oc, pkt);
      if (ret < 0)
        fail(ErrorText("av_interleaved_write_frame()", ret));
    }
    // Next returned -1.
    if (ret < 0)
      fail(Path(p.file) + ": the piece is damaged");
  }
  ret = av_write_trailer(oc);
  if (ret < 0)
    fail(ErrorText(output, ret));
  ret = avio_closep(&oc->pb);
  if (ret < 0)
    fail(ErrorText(output, ret));
  if (read_back_) {
    // Read back under the joining name, before it replaces the output.
    const TReadBack back = ReadBackOutput(joining, written.Of(oc));
    if (!back.problem.empty())
      fail(output + ": the finished output does not read back as written: " + back.problem);
    duration_ = back.duration;
  }
  av_packet_free(&pkt);
  av_free(oc->url);
  oc->url = url;
  // The output is replaced only after everything was written and checked.
  if (std::rename(joining.c_str(), output.c_str()) != 0) {
    const std::string why = output + ": " + std::strerror(errno);
    ::unlink(joining.c_str());
    throw std::runtime_error(why);
  }
  joined_size_ = FileSizeOf(output);
  journal_ = TJournal{};
  // The journal is cleared first, so every own file is deleted; rmdir then fails only when other
  // files remain.
  ClearFolder(false);
  if (::rmdir(folder_.c_str()) != 0)
    LoggerInstance().LogFmt(log_, llWarning,
                            "The work folder %s holds files that are not the conversion's: it is "
                            "left in place",
                            folder_.c_str());
}
