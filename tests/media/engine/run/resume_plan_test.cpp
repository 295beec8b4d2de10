// The resume plan as a table: journals of kept pieces and the output's streams, and the plans
// they give. The expected numbers are worked out by hand from the rules of resumable writing:
//
// - A stream's mark END (its time base) is where it continues: microseconds END·tb + the start
//   time; the run continues (resume_from) at the earliest of them.
// - Video: the clock starts again at END; decoded pictures earlier than half a frame (one tick
//   of its time base) before the mark are dropped; the input is sought to its mark.
// - Sound: the encoder starts again LEAD frames before the mark plus its delay (LEAD = the
//   frames of 0.25 s, of 0.6 s for MP3 that is to be spliced, at least 2), moved further back
//   frame by frame until the start falls on a whole number of input samples (a multiple of
//   out_rate / gcd(out_rate, in_rate)), and forward onto the grid at or after 0 when it would be
//   negative; its decoded sound starts at the input sample of that start.
// - The input is sought one second before the earliest of the video marks and sound starts.
// - MP3 (unless the journal is complete): the kept frames from 40 frames before the new
//   encoder's first one are read back for the splice.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "media/engine/run/resume_plan.h"

namespace {

TResumeStreamInfo Video(AVRational ATimeBase) {
  TResumeStreamInfo info;
  info.video = true;
  info.time_base = ATimeBase;
  return info;
}

TResumeStreamInfo Sound(int AOutRate, int AInRate, int AFrameSize, int APadding,
                        bool AMp3 = false) {
  TResumeStreamInfo info;
  info.time_base = AVRational{1, AOutRate > 0 ? AOutRate : 48000};
  info.out_rate = AOutRate;
  info.in_rate = AInRate;
  info.frame_size = AFrameSize;
  info.initial_padding = APadding;
  info.mp3 = AMp3;
  return info;
}

struct TMarkText {
  int64_t end, packets, bytes, first;
};

TJournalPiece Piece(int AIndex, int64_t ABytes, int64_t AStartUs, int64_t AEndUs,
                    std::vector<TMarkText> AMarks) {
  TJournalPiece p;
  p.index = AIndex;
  p.file = "piece-00000" + std::to_string(AIndex) + ".vpc";
  p.bytes = ABytes;
  p.start_us = AStartUs;
  p.end_us = AEndUs;
  for (const TMarkText& m : AMarks) {
    p.marks.push_back(TStreamMark{m.end, m.packets, m.bytes});
    p.firsts.push_back(m.first);
  }
  return p;
}

// What one stream's plan must say (the defaults: a stream that starts from the beginning).
struct TWantStream {
  TStreamMark mark{};
  int64_t keep_from = INT64_MIN;
  int64_t clock = 0;
  double out_time = 0.0;
  int64_t picture_from = INT64_MIN;
  int64_t sound_from = -1;
  int sound_rate = 0;
  bool splice = false;
  int64_t splice_from = 0;
  int64_t splice_duration = 0;
};

TWantStream VideoFrom(TStreamMark AMark, double AOutTime, int64_t APictureFrom) {
  TWantStream w;
  w.mark = AMark;
  w.keep_from = AMark.end;
  w.clock = AMark.end;
  w.out_time = AOutTime;
  w.picture_from = APictureFrom;
  return w;
}

TWantStream SoundFrom(TStreamMark AMark, double AOutTime, int64_t AClock, int64_t ASoundFrom,
                      int ASoundRate) {
  TWantStream w;
  w.mark = AMark;
  w.keep_from = AMark.end;
  w.clock = AClock;
  w.out_time = AOutTime;
  w.sound_from = ASoundFrom;
  w.sound_rate = ASoundRate;
  return w;
}

TWantStream Spliced(TWantStream AStream, int64_t AFrom, int64_t ADuration) {
  AStream.splice = true;
  AStream.splice_from = AFrom;
  AStream.splice_duration = ADuration;
  return AStream;
}

struct TWantPlan {
  bool resume = false;
  bool complete = false;
  bool seek = false;
  int64_t seek_to = 0;  // looked at only when seek
  int64_t resume_from = -1;
  int next_piece = 0;
  int64_t piece_start = 0;
  int64_t kept_bytes = 0;
  std::vector<TWantStream> streams;
};

struct TCase {
  std::string name;
  std::vector<TJournalPiece> pieces;
  bool complete = false;
  std::vector<TResumeStreamInfo> streams;
  int64_t start_time = 0;
  TWantPlan want;
};

const AVRational kPal{1, 25};
const AVRational kNtsc{1001, 30000};

std::vector<TCase> Cases() {
  std::vector<TCase> cases;
  // Nothing kept yet: the run starts where its part of the input starts; no stream is touched.
  cases.push_back({"NoPiecesYet",
                   {},
                   false,
                   {Video(kPal), Sound(48000, 48000, 1024, 1024)},
                   0,
                   {true, false, false, 0, 0, 0, 0, 0, {TWantStream{}, TWantStream{}}}});
  cases.push_back({"NoPiecesYetFromAStartTime",
                   {},
                   false,
                   {Video(kPal)},
                   2500000,
                   {true, false, false, 0, 2500000, 0, 2500000, 0, {TWantStream{}}}});
  // Rates matter only for a sound that continues.
  cases.push_back({"NoPiecesYetWithUnknownRates",
                   {},
                   false,
                   {Sound(0, 0, 1024, 0)},
                   0,
                   {true, false, false, 0, 0, 0, 0, 0, {TWantStream{}}}});

  // 240 frames of 1001/30000 s end at 8.008 s; a tick is 33366.67 µs, rounded 33367, half 16683.
  cases.push_back({"OneVideoStream",
                   {Piece(0, 5000, 0, 4004000, {{120, 120, 60000, 0}}),
                    Piece(1, 7000, 4004000, 8008000, {{240, 240, 130000, 120}})},
                   false,
                   {Video(kNtsc)},
                   0,
                   {true,
                    false,
                    true,
                    7008000,
                    8008000,
                    2,
                    8008000,
                    12000,
                    {VideoFrom({240, 240, 130000}, 8.008, 8008000 - 16683)}}});
  // 100 frames of 1/25 s from 1.5 s into the input end at 5.5 s; half a frame is 20000 µs.
  cases.push_back({"OneVideoStreamFromAStartTime",
                   {Piece(0, 4000, 1500000, 5500000, {{100, 100, 25600, 0}})},
                   false,
                   {Video(kPal)},
                   1500000,
                   {true,
                    false,
                    true,
                    4500000,
                    5500000,
                    1,
                    5500000,
                    4000,
                    {VideoFrom({100, 100, 25600}, 4.0, 5480000)}}});
  // Every packet is in the pieces: nothing is sought, only the join is left.
  cases.push_back({"CompleteJournal",
                   {Piece(0, 5000, 0, 4004000, {{120, 120, 60000, 0}}),
                    Piece(1, 7000, 4004000, 8008000, {{240, 240, 130000, 120}})},
                   true,
                   {Video(kNtsc)},
                   0,
                   {true,
                    true,
                    false,
                    0,
                    8008000,
                    2,
                    8008000,
                    12000,
                    {VideoFrom({240, 240, 130000}, 8.008, 8008000 - 16683)}}});

  // Sound at 44.1 kHz made from 48 kHz: the mark 176128 samples (3.993832 s) plus the delay 1024
  // is 177152; LEAD = ceil(0.25·44100/1024) = 11 frames. The start must be a multiple of
  // 44100/gcd(44100, 48000) = 147: 177152 − j·1024 ≡ 17 + 5j (mod 147) is 0 first at j = 26,
  // so the start is 150528 = 147·1024, which is input sample 150528·48000/44100 = 163840, at
  // 3.413333 s: sought at 2.413333 s.
  cases.push_back({"SoundAt44100From48000",
                   {Piece(0, 9000, 0, 3993832, {{176128, 172, 9000, 0}})},
                   false,
                   {Sound(44100, 48000, 1024, 1024)},
                   0,
                   {true,
                    false,
                    true,
                    2413333,
                    3993832,
                    1,
                    3993832,
                    9000,
                    {SoundFrom({176128, 172, 9000}, 176128.0 / 44100, 150528, 163840, 48000)}}});
  // A sound near the beginning: 2048 + 1024 − 12·1024 = −9216 is moved forward by whole frames
  // to 0.
  cases.push_back({"SoundNearTheBeginningStartsAtZero",
                   {Piece(0, 900, 0, 42667, {{2048, 2, 900, 0}})},
                   false,
                   {Sound(48000, 48000, 1024, 1024)},
                   0,
                   {true,
                    false,
                    true,
                    -1000000,
                    42667,
                    1,
                    42667,
                    900,
                    {SoundFrom({2048, 2, 900}, 2048.0 / 48000, 0, 0, 48000)}}});

  // MP3 (1152-sample frames, a delay of 529): LEAD = ceil(0.6·44100/1152) = 23 frames, so the
  // start is 177408 + 529 − 23·1152 = 151441 (3.434036 s); the kept frames are read from
  // 151441 − 529 − 40·1152 = 104832 on.
  cases.push_back(
      {"Mp3IsSplicedIntoTheKeptFrames",
       {Piece(0, 20000, 0, 4022857, {{177408, 154, 20000, 0}})},
       false,
       {Sound(44100, 44100, 1152, 529, true)},
       0,
       {true,
        false,
        true,
        2434036,
        4022857,
        1,
        4022857,
        20000,
        {Spliced(SoundFrom({177408, 154, 20000}, 177408.0 / 44100, 151441, 151441, 44100), 104832,
                 1152)}}});
  // A complete MP3 output is only joined: no splice, the lead of any sound
  // (ceil(0.25·44100/1152) = 10 frames): 177937 − 11520 = 166417.
  cases.push_back({"Mp3InACompleteJournalIsNotSpliced",
                   {Piece(0, 20000, 0, 4022857, {{177408, 154, 20000, 0}})},
                   true,
                   {Sound(44100, 44100, 1152, 529, true)},
                   0,
                   {true,
                    true,
                    false,
                    0,
                    4022857,
                    1,
                    4022857,
                    20000,
                    {SoundFrom({177408, 154, 20000}, 177408.0 / 44100, 166417, 166417, 44100)}}});

  // A continuing sound whose rates are unknown cannot be started on the grid: start over.
  cases.push_back({"UnknownSourceRateIsNotResumable",
                   {Piece(0, 9000, 0, 3993832, {{176128, 172, 9000, 0}})},
                   false,
                   {Sound(44100, 0, 1024, 1024)},
                   0,
                   {}});
  cases.push_back({"UnknownOutputRateIsNotResumable",
                   {Piece(0, 9000, 0, 3993832, {{176128, 172, 9000, 0}})},
                   false,
                   {Video(kPal), Sound(0, 48000, 1024, 1024)},
                   0,
                   {}});
  // A journal whose pieces name fewer streams than the output has.
  cases.push_back({"PieceWithoutAMarkForEveryStreamIsNotResumable",
                   {Piece(0, 4000, 0, 4000000, {{100, 100, 25600, 0}})},
                   false,
                   {Video(kPal), Sound(48000, 48000, 1024, 1024)},
                   0,
                   {}});

  // Picture and sound from 5 s into the input. The video's mark, 300 frames, is at 17 s; the
  // sound's, 575488 samples, at 5 + 11.989333 s: the run continues there. The sound starts
  // 575488 + 1024 − 12·1024 = 564224 (5 + 11.754667 s), before the video's mark: the input is
  // sought from 15.754667 s.
  cases.push_back(
      {"SeveralStreamsTheSoundMarkIsEarliest",
       {Piece(0, 10000, 5000000, 9000000, {{100, 100, 5000, 0}, {188416, 184, 4000, 0}}),
        Piece(1, 12000, 9000000, 16989333, {{300, 300, 15000, 100}, {575488, 562, 12000, 188416}})},
       false,
       {Video(kPal), Sound(48000, 48000, 1024, 1024)},
       5000000,
       {true,
        false,
        true,
        15754667,
        16989333,
        2,
        16989333,
        22000,
        {VideoFrom({300, 300, 15000}, 12.0, 16980000),
         SoundFrom({575488, 562, 12000}, 575488.0 / 48000, 564224, 564224, 48000)}}});
  // The sound's mark 624640 (5 + 13.013333 s) starts it at 613376 (5 + 12.778667 s), after the
  // video's mark at 17 s: the video decides both where the run continues and where it seeks.
  cases.push_back(
      {"SeveralStreamsTheVideoMarkIsEarliest",
       {Piece(0, 10000, 5000000, 17000000, {{300, 300, 15000, 0}, {624640, 610, 12000, 0}})},
       false,
       {Video(kPal), Sound(48000, 48000, 1024, 1024)},
       5000000,
       {true,
        false,
        true,
        16000000,
        17000000,
        1,
        17000000,
        10000,
        {VideoFrom({300, 300, 15000}, 12.0, 16980000),
         SoundFrom({624640, 610, 12000}, 624640.0 / 48000, 613376, 613376, 48000)}}});
  return cases;
}

class ResumePlan : public ::testing::TestWithParam<TCase> {};

TEST_P(ResumePlan, GivesThePlanWorkedOutByHand) {
  const TCase& c = GetParam();
  TJournal journal;
  journal.settings = "same";
  journal.pieces = c.pieces;
  journal.complete = c.complete;
  const TResumePlan plan = PlanResume(journal, c.streams, c.start_time);
  const TWantPlan& w = c.want;
  ASSERT_EQ(plan.resume, w.resume);
  if (!w.resume)
    return;  // nothing else of a plan that starts over is used
  EXPECT_EQ(plan.complete, w.complete);
  EXPECT_EQ(plan.seek, w.seek);
  if (w.seek) {
    EXPECT_EQ(plan.seek_to, w.seek_to);
  }
  EXPECT_EQ(plan.resume_from, w.resume_from);
  EXPECT_EQ(plan.next_piece, w.next_piece);
  EXPECT_EQ(plan.piece_start, w.piece_start);
  EXPECT_EQ(plan.kept_bytes, w.kept_bytes);
  ASSERT_EQ(plan.streams.size(), w.streams.size());
  for (size_t s = 0; s < w.streams.size(); ++s) {
    SCOPED_TRACE("stream " + std::to_string(s));
    const TResumeStreamPlan& p = plan.streams[s];
    const TWantStream& ws = w.streams[s];
    EXPECT_EQ(p.mark.end, ws.mark.end);
    EXPECT_EQ(p.mark.packets, ws.mark.packets);
    EXPECT_EQ(p.mark.bytes, ws.mark.bytes);
    EXPECT_EQ(p.keep_from, ws.keep_from);
    EXPECT_EQ(p.clock, ws.clock);
    EXPECT_DOUBLE_EQ(p.out_time, ws.out_time);
    EXPECT_EQ(p.picture_from, ws.picture_from);
    EXPECT_EQ(p.sound_from, ws.sound_from);
    EXPECT_EQ(p.sound_rate, ws.sound_rate);
    EXPECT_EQ(p.splice, ws.splice);
    if (ws.splice) {
      EXPECT_EQ(p.splice_from, ws.splice_from);
      EXPECT_EQ(p.splice_duration, ws.splice_duration);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Journals, ResumePlan, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<TCase>& AInfo) {
                           return AInfo.param.name;
                         });

}  // namespace
