// Inputs whose time stamps are damaged (a stream moved by hours or days, one picture's time stamp
// made huge) convert into outputs as long as what the input holds: a stray time stamp far from
// where the input is goes unused, a jump longer than any pause is closed instead of filled with
// pictures or silence, and an output that would still last far longer than its input ends its
// task with a clear error instead of growing without end.
#include <cstdint>
#include <string>
#include <vector>

#include "../tasks/task_manager_support.h"

using namespace tmtest;
using enginetest::FFmpeg;
using enginetest::Probe;
using enginetest::Quote;

namespace {

// Runs the one task synchronously; returns its termination record.
TTerminateInfo RunTask(TTaskManager& ATM) {
  TTerminateInfo result;
  result.TaskIndex = -2;
  ATM.SetOnTerminate([&](TCustomTaskManager*, const TTerminateInfo& AInfo) {
    if (AInfo.TaskIndex == 0)
      result = AInfo;
  });
  ATM.Start(0);
  return result;
}

// The FLV file AIn with the time stamp of its first video tag set to AMillis: a tag is its type,
// size (24 bits), time stamp (24 bits, then 8 more above them), stream id and data, and the size
// of the tag after it.
std::string DamageFirstVideoTag(const std::string& AIn, const std::string& AOut, uint32_t AMillis) {
  std::string data = ReadFile(AIn);
  size_t at = 13;  // the header and the first tag size
  while (at + 11 <= data.size()) {
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(data[at + i]); };
    const size_t size = (byte(1) << 16) | (byte(2) << 8) | byte(3);
    if ((byte(0) & 0x1f) == 9) {
      data[at + 4] = static_cast<char>((AMillis >> 16) & 0xff);
      data[at + 5] = static_cast<char>((AMillis >> 8) & 0xff);
      data[at + 6] = static_cast<char>(AMillis & 0xff);
      data[at + 7] = static_cast<char>((AMillis >> 24) & 0xff);
      WriteFile(AOut, data);
      return AOut;
    }
    at += 11 + size + 4;
  }
  ADD_FAILURE() << "no video tag in " << AIn;
  return AOut;
}

struct TDamage {
  const char* name;
  // Makes the damaged input in ADir from the clean 2 s clip AClip (the extension of the name
  // chooses its format); returns its path.
  std::string (*make)(const std::string& ADir, const std::string& AClip);
  const char* in_options;  // option text for the input
  bool fails;              // the task ends with the error of a damaged input
};

std::string ShiftVideoByDays(const std::string& ADir, const std::string& AClip) {
  return FFmpeg("-i " + Quote(AClip) + " -c copy -bsf:v setts=ts=TS+1073742000", ADir + "/v.flv");
}
std::string FirstPictureTwelveDays(const std::string& ADir, const std::string& AClip) {
  const std::string clean = FFmpeg("-i " + Quote(AClip) + " -c copy", ADir + "/clean.flv");
  return DamageFirstVideoTag(clean, ADir + "/first.flv", 1073742000u);
}
std::string ShiftSoundByTwoDays(const std::string& ADir, const std::string& AClip) {
  // Matroska counts milliseconds.
  return FFmpeg("-i " + Quote(AClip) + " -c copy -bsf:a setts=ts=TS+172800000", ADir + "/a.mkv");
}
std::string ShiftVideoByHoursInTs(const std::string& ADir, const std::string& AClip) {
  // MPEG-TS counts 90 kHz ticks; its time stamps may jump, so the input's offset follows.
  return FFmpeg("-i " + Quote(AClip) + " -c copy -bsf:v setts=ts=TS+1620000000", ADir + "/v.ts");
}
std::string JumpVideoByMinutes(const std::string& ADir, const std::string& AClip) {
  // Half way the pictures jump five minutes ahead: nearer than a stray time stamp, longer than
  // any pause of a two-second input.
  return FFmpeg("-i " + Quote(AClip) + " -c copy -bsf:v " +
                    Quote("setts=ts=if(gte(N\\,25)\\,TS+300000\\,TS)"),
                ADir + "/jump.mkv");
}

std::string FirstPictureShownLateInTs(const std::string& ADir, const std::string& AClip) {
  // Only the presentation time of the first picture moves (its decoding time stays): the
  // container's duration, which the reader takes from presentation times, grows to ten minutes
  // with it, so the output's limits allowed the gap (a fuzzer's input of 3 KB showed a picture
  // 23 hours late and wrote 23 hours).
  return FFmpeg("-i " + Quote(AClip) + " -c copy -bsf:v " +
                    Quote("setts=pts=if(eq(N\\,0)\\,PTS+54000000\\,PTS)"),
                ADir + "/late.ts");
}

std::string Clean(const std::string&, const std::string& AClip) { return AClip; }

const TDamage kDamages[] = {
    {"video moved by twelve days (FLV)", ShiftVideoByDays, "", false},
    {"first picture at twelve days (FLV)", FirstPictureTwelveDays, "", false},
    {"sound moved by two days (Matroska)", ShiftSoundByTwoDays, "", false},
    {"video moved by 5 hours (MPEG-TS)", ShiftVideoByHoursInTs, "", false},
    {"video jumps by five minutes (Matroska)", JumpVideoByMinutes, "", false},
    {"first picture shown ten minutes late (MPEG-TS)", FirstPictureShownLateInTs, "", false},
    // Picture and sound times stretched a thousandfold while the container says two seconds:
    // each picture would be followed by forty copies of itself, for over half an hour.
    {"times a thousand times too far apart", Clean, "itsscale=0:1000<CRLF>itsscale=1:1000", true},
};

}  // namespace

TEST(DamagedTimes, OutputsLastAsLongAsWhatTheInputHolds) {
  for (const TDamage& d : kDamages) {
    SCOPED_TRACE(d.name);
    TempDir dir;
    const std::string clip = FFmpeg(
        "-f lavfi -i testsrc=size=160x120:rate=25:duration=2 -f lavfi -i "
        "sine=frequency=440:sample_rate=44100:duration=2 -c:v libx264 -preset ultrafast -c:a mp3 "
        "-shortest",
        dir / "clip.mkv");
    const std::string in = d.make(dir.Path(), clip);
    TTaskManager tm;
    ASSERT_EQ(tm.AddTask(in, std::string(d.in_options)), 0) << tm.LastErrMsg();
    const std::string out = dir / "out.mp4";
    ASSERT_TRUE(tm.SetOutputFile(0, out)) << tm.LastErrMsg();
    const TTerminateInfo t = RunTask(tm);
    if (d.fails) {
      EXPECT_TRUE(t.Exception);
      EXPECT_NE(t.ExceptionMsg.find("the input's time stamps are damaged"), std::string::npos)
          << t.ExceptionMsg;
      continue;
    }
    EXPECT_FALSE(t.Exception) << t.ExceptionMsg;
    EXPECT_TRUE(t.Finished);
    const auto probed = Probe(out, true);
    ASSERT_TRUE(probed.ok) << probed.log;
    ASSERT_NE(probed.First("video"), nullptr);
    ASSERT_NE(probed.First("audio"), nullptr);
    EXPECT_GT(probed.Duration(), 1.5);
    EXPECT_LT(probed.Duration(), 5.0);
    EXPECT_GE(probed.First("video")->Int("nb_read_frames"), 45);
    EXPECT_LE(probed.First("video")->Int("nb_read_frames"), 5 * 25);
  }
}
