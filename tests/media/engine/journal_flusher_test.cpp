// The journal flusher: finished pieces are synced and journalled off the encoders' threads, in
// order, and a disk that refuses them fails the conversion instead of losing them silently.
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include <cstdlib>

#include "engine_fixtures.h"
#include "media/engine/run/piece_file.h"

namespace {

// Each test starts from a fresh journal created with the settings "abc", which
// JournalsThePiecesInTheirOrderOnceDrained reads back.
class JournalFlusher : public ::testing::Test {
protected:
  void SetUp() override { TJournal::Create(journal_, "abc"); }

  // A finished piece file named after AIndex, as the writer leaves it.
  TJournalPiece Piece(int AIndex) const {
    TJournalPiece p;
    p.index = AIndex;
    p.file = "piece-" + std::to_string(AIndex) + ".vpc";
    std::ofstream(folder_ + "/" + p.file) << "piece " << AIndex;
    p.bytes = 7;
    // The CRC and the times differ per index so pieces read back can be matched to their source;
    // piece 2, for example, spans 8000000 to 12000000 µs and its mark ends at 300.
    p.crc = 0x1234u + static_cast<uint32_t>(AIndex);
    p.start_us = AIndex * 4000000LL;
    p.end_us = (AIndex + 1) * 4000000LL;
    p.marks = {TStreamMark{(AIndex + 1) * 100LL, 100, 5000}};
    return p;
  }

  TempDir dir_;
  // These members depend on dir_ being constructed first, which holds because it is declared
  // first.
  const std::string folder_ = dir_.Path(), journal_ = dir_ / "journal";
};

TEST_F(JournalFlusher, JournalsThePiecesInTheirOrderOnceDrained) {
  TJournalFlusher flusher(journal_, folder_);
  for (int i = 0; i < 5; ++i)
    flusher.Add(Piece(i), i != 3);  // piece 3 only synced (the cut after it was unclean)
  // Drain is called before reading so every queued piece has been processed; an empty Failure()
  // means none failed.
  flusher.Drain();
  EXPECT_EQ(flusher.Failure(), "");

  TJournal journal;
  ASSERT_TRUE(journal.Read(journal_));
  EXPECT_EQ(journal.settings, "abc");
  ASSERT_EQ(journal.pieces.size(), 4u);
  const int expected[] = {0, 1, 2, 4};
  for (size_t i = 0; i < 4; ++i) {
    const TJournalPiece want = Piece(expected[i]);
    EXPECT_EQ(journal.pieces[i].index, want.index);
    EXPECT_EQ(journal.pieces[i].file, want.file);
    EXPECT_EQ(journal.pieces[i].crc, want.crc);
    EXPECT_EQ(journal.pieces[i].end_us, want.end_us);
    ASSERT_EQ(journal.pieces[i].marks.size(), 1u);
    EXPECT_EQ(journal.pieces[i].marks[0].end, want.marks[0].end);
  }
}

TEST_F(JournalFlusher, PiecesStillQueuedWhenItGoesAreJournalled) {
  {
    // The flusher is destroyed without Drain, so its destructor must still journal all 20 queued
    // pieces.
    TJournalFlusher flusher(journal_, folder_);
    for (int i = 0; i < 20; ++i)
      flusher.Add(Piece(i), true);
  }
  TJournal journal;
  ASSERT_TRUE(journal.Read(journal_));
  ASSERT_EQ(journal.pieces.size(), 20u);
  EXPECT_EQ(journal.pieces.back().index, 19);
}

TEST_F(JournalFlusher, APieceThatCannotBeSyncedFailsAndNothingAfterItIsJournalled) {
  TJournalFlusher flusher(journal_, folder_);
  flusher.Add(Piece(0), true);
  TJournalPiece gone = Piece(1);
  // Deleting piece 1's file makes its sync fail with the system's "No such file or directory"
  // message.
  std::filesystem::remove(folder_ + "/" + gone.file);
  flusher.Add(gone, true);
  flusher.Add(Piece(2), true);
  try {
    flusher.Drain();
    ADD_FAILURE() << "no failure reported";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), folder_ + "/" + gone.file + ": No such file or directory");
  }
  EXPECT_NE(flusher.Failure(), "");
  // After a failure the flusher rejects further pieces by throwing.
  EXPECT_THROW(flusher.Add(Piece(3), true), std::runtime_error);

  TJournal journal;
  ASSERT_TRUE(journal.Read(journal_));
  ASSERT_EQ(journal.pieces.size(), 1u);  // a later piece must not be named after a gap
  EXPECT_EQ(journal.pieces[0].index, 0);
}

TEST_F(JournalFlusher, AJournalThatCannotBeWrittenFailsTheDrain) {
  // The journal's folder does not exist, so the journal write fails even though the piece itself
  // syncs.
  const std::string elsewhere = folder_ + "/no-such-folder/journal";
  TJournalFlusher flusher(elsewhere, folder_);
  flusher.Add(Piece(0), true);
  try {
    flusher.Drain();
    ADD_FAILURE() << "no failure reported";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), elsewhere + ": No such file or directory");
  }
}

}  // namespace
