// The piece writer of resumable writing, fed by a made-up packet source (pictures with key
// frames where the test puts them, sound frames between them): pieces are cut at the scheduled
// key frames (by time without pictures), the journal names each finished piece with its marks,
// a second writer of the same settings continues the journal, damaged work makes it start over
// with a warning, and the join gives a file ffprobe reads with every packet once.
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

extern "C" {
#include <libavformat/avformat.h>
}

#include "media/engine/run/pieces.h"
#include "media/engine/run/resume_plan.h"
#include "media/log/logger.h"
#include "packet_support.h"

namespace {

using namespace stagetest;
namespace fs = std::filesystem;

// The pictures of the source are key frames at 0, 60, 100, 250 and 300; at 200, where the
// writer asks for one, the encoder made none. Cuts fall only on the key frames it asked for:
// 100 (4 s) and 300 (12 s).
const std::set<int64_t> kKeys{0, 60, 100, 250, 300};
constexpr double kSeconds = 14.0;  // 350 pictures, 657 sound frames

struct TWantPiece {
  int64_t start_us, end_us;
  std::vector<TStreamMark> marks;
  std::vector<int64_t> firsts;
};

bool SameMark(const TStreamMark& A, const TStreamMark& B) {
  return A.end == B.end && A.packets == B.packets && A.bytes == B.bytes;
}

class PieceWriter : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(fs::create_directory(folder_));
    LoggerInstance().SetTriggerEventInMainThread(false);
    LoggerInstance().SetLogLevel(llInfo);
    LoggerInstance().SetOnLog(
        [this](const void* ASender, uint32_t, TLogLevel ALevel, const std::string& AText) {
          if (ASender != this)
            return;
          std::lock_guard lock(log_mutex_);
          log_.emplace_back(ALevel, AText);
        });
  }
  void TearDown() override {
    LoggerInstance().SetOnLog(nullptr);
    LoggerInstance().SetTriggerEventInMainThread(true);
    for (AVFormatContext* oc : contexts_) {
      if (oc->pb)
        avio_closep(&oc->pb);
      avformat_free_context(oc);
    }
  }

  // A writer of AOutput (of a run with pictures and/or sound) through the work folder.
  std::unique_ptr<TPieceWriter> Writer(const std::string& AOutput, bool AVideo = true,
                                       bool ASound = true) {
    AVFormatContext* oc = MakeOutput(AOutput, AVideo, ASound);
    if (!oc)
      return nullptr;
    contexts_.push_back(oc);
    return std::make_unique<TPieceWriter>(oc, AOutput, nullptr, folder_, this, 0);
  }
  static std::vector<TPieceStream> Streams(bool AVideo = true, bool ASound = true) {
    std::vector<TPieceStream> out;
    if (AVideo)
      out.push_back({AVMEDIA_TYPE_VIDEO, kPictureBase, AVRational{25, 1}, 0, 0});
    if (ASound)
      out.push_back({AVMEDIA_TYPE_AUDIO, kSoundBase, AVRational{0, 0}, kSoundFrame, kSoundRate});
    return out;
  }
  static std::vector<TResumeStreamInfo> Infos() {
    TResumeStreamInfo video;
    video.video = true;
    video.time_base = kPictureBase;
    TResumeStreamInfo sound;
    sound.time_base = kSoundBase;
    sound.out_rate = sound.in_rate = kSoundRate;
    sound.frame_size = kSoundFrame;
    return {video, sound};
  }
  // Writes the packets of ASource (the sound as stream ASoundIndex) for which AKeep holds.
  template <class Keep>
  static void Feed(TPieceWriter& AWriter, const std::vector<TMadePacket>& ASource, Keep AKeep,
                   int ASoundIndex = kSound) {
    for (const TMadePacket& made : ASource) {
      if (!AKeep(made))
        continue;
      AVPacket* pkt = MakePacket(made);
      AWriter.Write(made.stream == kVideo ? kVideo : ASoundIndex, pkt);
      EXPECT_EQ(pkt->size, 0) << "the writer left the packet's data with the caller";
      av_packet_free(&pkt);
    }
  }
  static void FeedAll(TPieceWriter& AWriter, const std::vector<TMadePacket>& ASource) {
    Feed(AWriter, ASource, [](const TMadePacket&) { return true; });
  }
  // The first run of the source: everything written, then stopped, so the pieces cut so far
  // stay.
  void StoppedRun(const std::string& ASettings) {
    auto writer = Writer(output_);
    ASSERT_TRUE(writer);
    ASSERT_EQ(writer->Open(Streams(), ASettings), nullptr);
    FeedAll(*writer, MadeSource(kSeconds, kKeys));
    writer->Abandon();
  }
  TJournal ReadJournal() const {
    TJournal journal;
    EXPECT_TRUE(journal.Read(folder_ + "/journal"));
    return journal;
  }
  void ExpectPieces(const TJournal& AJournal, const std::vector<TWantPiece>& AWant) const {
    ASSERT_EQ(AJournal.pieces.size(), AWant.size());
    for (size_t i = 0; i < AWant.size(); ++i) {
      SCOPED_TRACE("piece " + std::to_string(i));
      const TJournalPiece& p = AJournal.pieces[i];
      EXPECT_EQ(p.index, static_cast<int>(i));
      EXPECT_EQ(p.file, "piece-00000" + std::to_string(i) + ".vpc");
      EXPECT_EQ(p.start_us, AWant[i].start_us);
      EXPECT_EQ(p.end_us, AWant[i].end_us);
      ASSERT_EQ(p.marks.size(), AWant[i].marks.size());
      for (size_t s = 0; s < p.marks.size(); ++s)
        EXPECT_TRUE(SameMark(p.marks[s], AWant[i].marks[s]))
            << "stream " << s << ": " << p.marks[s].end << ":" << p.marks[s].packets << ":"
            << p.marks[s].bytes;
      EXPECT_EQ(p.firsts, AWant[i].firsts);
      int64_t size = 0;
      uint32_t crc = 0;
      ASSERT_TRUE(FileSizeAndCrc(folder_ + "/" + p.file, size, crc)) << p.file << " is gone";
      EXPECT_EQ(size, p.bytes);
      EXPECT_EQ(crc, p.crc);
    }
  }
  // The joined output holds every packet of the source once, in order.
  void ExpectWholeOutput() {
    bool ok = false;
    const std::vector<TProbedPacket> packets = ProbePackets(output_, ok);
    EXPECT_TRUE(ok) << "ffprobe could not read the joined output";
    ExpectWholeStream(packets, kVideo, 350);
    ExpectWholeStream(packets, kSound, 657);
    EXPECT_FALSE(fs::exists(folder_)) << "the work folder stayed";
  }
  std::vector<std::string> Lines(TLogLevel ALevel) {
    std::lock_guard lock(log_mutex_);
    std::vector<std::string> out;
    for (const auto& [level, text] : log_)
      if (level == ALevel)
        out.push_back(text);
    return out;
  }

  TempDir dir_;
  const std::string output_ = dir_ / "out.nut";
  const std::string folder_ = WorkFolderOf(output_);
  std::vector<AVFormatContext*> contexts_;
  std::mutex log_mutex_;
  std::vector<std::pair<TLogLevel, std::string>> log_;
};

TEST_F(PieceWriter, AsksForKeyFramesAtTheFirstPictureOfEverySlot) {
  auto writer = Writer(output_);
  ASSERT_TRUE(writer);
  writer->Open(Streams(), "s");
  const struct {
    int stream;
    int64_t frame;
    bool due;
  } cases[] = {{kVideo, 0, false},     {kVideo, 1, false},   {kVideo, 99, false},
               {kVideo, 100, true},    {kVideo, 101, false}, {kVideo, 199, false},
               {kVideo, 200, true},    {kVideo, 1000, true}, {kSound, 100, false},
               {kSound, 192000, false}};
  for (const auto& c : cases)
    EXPECT_EQ(writer->KeyFrameDue(c.stream, c.frame), c.due)
        << "stream " << c.stream << " frame " << c.frame;

  auto sound_only = Writer(dir_ / "sound.nut", false, true);
  ASSERT_TRUE(sound_only);
  sound_only->Open(Streams(false, true), "s");
  EXPECT_FALSE(sound_only->KeyFrameDue(0, 192000));
}

TEST_F(PieceWriter, CutsAtTheScheduledKeyFramesAndJournalsEachPiece) {
  StoppedRun("settings");
  const TJournal journal = ReadJournal();
  EXPECT_EQ(journal.settings, "settings");
  EXPECT_FALSE(journal.complete);
  // Piece 0: pictures 0..99 and the sound frames before 4 s, 0..187 (188·1024 = 192512 ends the
  // last). Piece 1: pictures 100..299, sound frames 188..562. The marks count from the start.
  // A piece ends where its earliest stream's mark does (4.010667 s of sound, 4 s of pictures).
  ExpectPieces(
      journal,
      {{0, 4000000, {{100, 100, 100 * kPictureBytes}, {192512, 188, 188 * kSoundBytes}}, {0, 0}},
       {4000000,
        12000000,
        {{300, 300, 300 * kPictureBytes}, {576512, 563, 563 * kSoundBytes}},
        {100, 192512}}});
  // The piece left open by the stop is gone; each piece begins with its key frame.
  EXPECT_FALSE(fs::exists(folder_ + "/piece-000002.vpc"));
  TPieceIn in;
  ASSERT_TRUE(in.Open(folder_ + "/piece-000001.vpc"));
  AVPacket* pkt = av_packet_alloc();
  int stream = -1;
  ASSERT_EQ(in.Next(stream, pkt), 1);
  EXPECT_EQ(stream, kVideo);
  EXPECT_EQ(pkt->pts, 100);
  EXPECT_TRUE(pkt->flags & AV_PKT_FLAG_KEY);
  av_packet_free(&pkt);
  EXPECT_TRUE(Lines(llWarning).empty());
}

TEST_F(PieceWriter, ASecondRunContinuesTheJournalAndTheJoinHoldsEveryPacketOnce) {
  StoppedRun("settings");
  auto writer = Writer(output_);
  ASSERT_TRUE(writer);
  const TJournal* journal = writer->Open(Streams(), "settings");
  ASSERT_NE(journal, nullptr) << "the earlier run's pieces were not found";
  EXPECT_EQ(journal->pieces.size(), 2u);
  const TResumePlan plan = PlanResume(*journal, Infos(), 0);
  ASSERT_TRUE(plan.resume);
  writer->Continue(plan);
  EXPECT_FALSE(writer->Complete());
  const std::vector<std::string> info = Lines(llInfo);
  ASSERT_EQ(info.size(), 1u);
  EXPECT_EQ(info[0], output_ + " continues from 00:00:12 of its input (2 finished pieces kept)");
  // The continuing encoders start where the plan says: the pictures at the mark, the sound a
  // little before its mark (the frames the kept pieces hold already are dropped).
  Feed(*writer, MadeSource(kSeconds, kKeys), [&](const TMadePacket& AMade) {
    return AMade.stream == kVideo ? AMade.index >= plan.streams[kVideo].clock
                                  : AMade.index * kSoundFrame >= plan.streams[kSound].clock;
  });
  ASSERT_LT(plan.streams[kSound].clock, plan.streams[kSound].keep_from);
  writer->Finish();
  EXPECT_TRUE(Lines(llWarning).empty()) << Lines(llWarning)[0];
  EXPECT_EQ(writer->Size(), static_cast<int64_t>(fs::file_size(output_)));
  ExpectWholeOutput();
}

TEST_F(PieceWriter, ARunStoppedBeforeItsFirstCutStartsOverQuietly) {
  {
    auto writer = Writer(output_);
    ASSERT_TRUE(writer);
    ASSERT_EQ(writer->Open(Streams(), "settings"), nullptr);
    Feed(*writer, MadeSource(kSeconds, kKeys),
         [](const TMadePacket& AMade) { return AMade.Seconds() < 3.0; });
    writer->Abandon();
  }
  EXPECT_FALSE(fs::exists(folder_ + "/piece-000000.vpc")) << "an unfinished piece was kept";
  auto writer = Writer(output_);
  ASSERT_TRUE(writer);
  EXPECT_EQ(writer->Open(Streams(), "settings"), nullptr);
  EXPECT_TRUE(Lines(llWarning).empty()) << "nothing was discarded, yet the run warned";
  FeedAll(*writer, MadeSource(kSeconds, kKeys));
  writer->Finish();
  ExpectWholeOutput();
}

// How the first run's work is found damaged (or made otherwise), and what the second run says
// then.
struct TDamage {
  const char* name;
  void (*damage)(const std::string& AFolder);
  std::string (*warning)(const std::string& AOutput, const std::string& AFolder);
  bool other_settings = false;
};

void Truncate(const std::string& AFile, uintmax_t ABy) {
  fs::resize_file(AFile, fs::file_size(AFile) - ABy);
}

const TDamage kDamages[] = {
    {"TruncatedPiece",
     [](const std::string& AFolder) { Truncate(AFolder + "/piece-000000.vpc", 1); },
     [](const std::string& AOutput, const std::string&) {
       return "Piece piece-000000.vpc of the earlier run of " + AOutput + " is missing or damaged";
     }},
    {"FlippedByteInAPiece",
     [](const std::string& AFolder) {
       std::fstream f(AFolder + "/piece-000001.vpc",
                      std::ios::in | std::ios::out | std::ios::binary);
       f.seekg(3000);
       const char c = static_cast<char>(f.get());
       f.seekp(3000);
       f.put(static_cast<char>(c ^ 0x10));
     },
     [](const std::string& AOutput, const std::string&) {
       return "Piece piece-000001.vpc of the earlier run of " + AOutput + " is missing or damaged";
     }},
    {"MissingPiece", [](const std::string& AFolder) { fs::remove(AFolder + "/piece-000001.vpc"); },
     [](const std::string& AOutput, const std::string&) {
       return "Piece piece-000001.vpc of the earlier run of " + AOutput + " is missing or damaged";
     }},
    {"DamagedJournal",
     [](const std::string& AFolder) {
       std::ofstream(AFolder + "/journal", std::ios::trunc) << "not a journal\n";
     },
     [](const std::string& AOutput, const std::string& AFolder) {
       return "The journal " + AFolder + "/journal of the earlier run of " + AOutput +
              " is damaged";
     }},
    {"OtherSettings", [](const std::string&) {},
     [](const std::string& AOutput, const std::string&) {
       return "The settings changed since the earlier run of " + AOutput;
     },
     true},
};

class UnusableWork : public PieceWriter, public ::testing::WithParamInterface<TDamage> {};

TEST_P(UnusableWork, StartsOverWithAWarningAndStillMakesTheWholeOutput) {
  StoppedRun("settings");
  GetParam().damage(folder_);
  const std::string settings = GetParam().other_settings ? "other settings" : "settings";
  auto writer = Writer(output_);
  ASSERT_TRUE(writer);
  EXPECT_EQ(writer->Open(Streams(), settings), nullptr) << "damaged work was continued";
  const std::vector<std::string> warnings = Lines(llWarning);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0],
            GetParam().warning(output_, folder_) +
                ": its work is discarded and the conversion starts from the beginning");
  // The earlier pieces are gone and a new journal begun.
  for (const char* piece : {"piece-000000.vpc", "piece-000001.vpc"})
    EXPECT_FALSE(fs::exists(folder_ + "/" + piece)) << piece;
  const TJournal journal = ReadJournal();
  EXPECT_EQ(journal.settings, settings);
  EXPECT_TRUE(journal.pieces.empty());
  FeedAll(*writer, MadeSource(kSeconds, kKeys));
  writer->Finish();
  ExpectWholeOutput();
}

INSTANTIATE_TEST_SUITE_P(EarlierRuns, UnusableWork, ::testing::ValuesIn(kDamages),
                         [](const ::testing::TestParamInfo<TDamage>& AInfo) {
                           return std::string(AInfo.param.name);
                         });

TEST_F(PieceWriter, AJournalLineCutShortIsNoDamageItsPieceIsMadeAgain) {
  StoppedRun("settings");
  // The write of the second piece's line was interrupted.
  Truncate(folder_ + "/journal", 10);
  auto writer = Writer(output_);
  ASSERT_TRUE(writer);
  const TJournal* journal = writer->Open(Streams(), "settings");
  ASSERT_NE(journal, nullptr);
  ASSERT_EQ(journal->pieces.size(), 1u);
  const TResumePlan plan = PlanResume(*journal, Infos(), 0);
  ASSERT_TRUE(plan.resume);
  writer->Continue(plan);
  EXPECT_FALSE(fs::exists(folder_ + "/piece-000001.vpc")) << "a piece the journal does not name";
  Feed(*writer, MadeSource(kSeconds, kKeys), [&](const TMadePacket& AMade) {
    return AMade.stream == kVideo ? AMade.index >= plan.streams[kVideo].clock
                                  : AMade.index * kSoundFrame >= plan.streams[kSound].clock;
  });
  writer->Finish();
  EXPECT_TRUE(Lines(llWarning).empty());
  ExpectWholeOutput();
}

TEST_F(PieceWriter, ACompleteJournalWhoseJoinFailedIsOnlyJoinedAgain) {
  {
    // The join's rename fails: the output's folder is not there.
    auto writer = Writer(dir_ / "missing/out.nut");
    ASSERT_TRUE(writer);
    ASSERT_EQ(writer->Open(Streams(), "settings"), nullptr);
    FeedAll(*writer, MadeSource(kSeconds, kKeys));
    EXPECT_THROW(writer->Finish(), std::runtime_error);
  }
  const TJournal kept = ReadJournal();
  EXPECT_TRUE(kept.complete);
  EXPECT_EQ(kept.pieces.size(), 3u);
  EXPECT_FALSE(fs::exists(folder_ + "/joining"));
  auto writer = Writer(output_);
  ASSERT_TRUE(writer);
  const TJournal* journal = writer->Open(Streams(), "settings");
  ASSERT_NE(journal, nullptr);
  const TResumePlan plan = PlanResume(*journal, Infos(), 0);
  ASSERT_TRUE(plan.resume);
  EXPECT_FALSE(plan.seek);
  writer->Continue(plan);
  EXPECT_TRUE(writer->Complete());
  writer->Finish();  // no packet written
  ExpectWholeOutput();
}

TEST_F(PieceWriter, ASoundOnlyOutputIsCutByTime) {
  // 10 s of sound, 469 frames. A piece is cut at the first frame of a later 4 s slot than its
  // first frame's: frame 188 (192512 = 4.010667 s) and frame 375 (384000 = 8 s).
  auto writer = Writer(output_, false, true);
  ASSERT_TRUE(writer);
  ASSERT_EQ(writer->Open(Streams(false, true), "sound"), nullptr);
  const std::vector<TMadePacket> source = MadeSource(10.0, {}, false, true);
  ASSERT_EQ(source.size(), 469u);
  Feed(
      *writer, source, [](const TMadePacket&) { return true; }, 0);
  writer->Abandon();
  ExpectPieces(ReadJournal(), {{0, 4010667, {{192512, 188, 188 * kSoundBytes}}, {0}},
                               {4010667, 8000000, {{384000, 375, 375 * kSoundBytes}}, {192512}}});
}

TEST_F(PieceWriter, APictureBeforeACutStopsJournallingFurtherPieces) {
  auto writer = Writer(output_, true, false);
  ASSERT_TRUE(writer);
  ASSERT_EQ(writer->Open(Streams(true, false), "video"), nullptr);
  const std::vector<TMadePacket> source = MadeSource(9.0, {0, 100, 200}, true, false);
  Feed(*writer, source, [](const TMadePacket& AMade) { return AMade.index <= 100; });
  // The encoder gives a picture of before the cut after it.
  Feed(*writer, {{kVideo, 99, false}}, [](const TMadePacket&) { return true; });
  Feed(*writer, source, [](const TMadePacket& AMade) { return AMade.index > 100; });
  writer->Abandon();
  const std::vector<std::string> warnings = Lines(llWarning);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0], "The video encoder of " + output_ +
                             " refers across a cut: this conversion cannot be continued later");
  // The piece cut at 200 is not journalled: a later run must not continue from it.
  ExpectPieces(ReadJournal(), {{0, 4000000, {{100, 100, 100 * kPictureBytes}}, {0}}});
}

}  // namespace
