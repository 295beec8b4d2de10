// The probe as a command-line tool.
#include <sstream>

#include <gtest/gtest.h>

#include "media/probe/report.h"
#include "media_probe_fixtures.h"

using namespace fixtures;

// The expected text comes from a separate probe loading each file, so the command's output must
// equal the FileInfoText of each readable file, concatenated in argument order.
TEST(ProbeCommand, PrintsEachFileAndFailsWhenOneIsRefused) {
  TempDir dir;
  std::string video = MakeAVFile(dir);
  std::string audio = MakeAudioFile(dir);
  std::string missing = dir.Path("missing file.mp4");
  std::string text = dir.Write("notes.mp4", "not media\n");

  std::string expected_video, expected_audio;
  {
    TCustomMediaProbe probe;
    LoadLibraries(probe);
    ASSERT_TRUE(probe.LoadFile(video));
    expected_video = probe.FileInfoText();
    ASSERT_TRUE(probe.LoadFile(audio));
    expected_audio = probe.FileInfoText();
  }

  std::ostringstream all_good;
  EXPECT_EQ(RunProbeCommand({video, audio}, all_good), 0);
  EXPECT_EQ(all_good.str(), expected_video + expected_audio);

  std::ostringstream mixed;
  // The missing file and the non-media file each print their load error in their own place, and
  // the valid file between them still prints; one refusal is enough for exit code 1.
  EXPECT_EQ(RunProbeCommand({missing, video, text}, mixed), 1);
  EXPECT_EQ(mixed.str(), "***File load error: " + missing + ": No such file or directory\n" +
                             expected_video + "***File load error: " + text + ": Unknown format\n");

  std::ostringstream none;
  // With no files, only the usage line is printed and the code is 1.
  EXPECT_EQ(RunProbeCommand({}, none), 1);
  EXPECT_EQ(none.str(), "Usage: varnosk --probe FILE...\n");
}
