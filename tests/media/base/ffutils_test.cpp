// The shared media helpers.
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/error.h>
#include <libavutil/pixfmt.h>
#include <libavutil/samplefmt.h>
}

#include "media/base/ffutils.h"

// Up to 1024 a size stays in bytes, and past each 1024 boundary the next unit is used with two
// decimals, so 1024 gives "1024 Byte" but 1025 gives "1.00 KB". GB is the largest unit (5 << 40
// gives "5120.00 GB"), and a negative size is printed as bytes.
TEST(FFUtils, FileSizeText) {
  const struct {
    int64_t size;
    const char* text;
  } cases[] = {{0, "0 Byte"},           {1024, "1024 Byte"},       {1025, "1.00 KB"},
               {1048576, "1024.00 KB"}, {1048577, "1.00 MB"},      {1073741824, "1024.00 MB"},
               {1073741825, "1.00 GB"}, {5LL << 40, "5120.00 GB"}, {-1, "-1 Byte"}};
  for (const auto& c : cases)
    EXPECT_EQ(FileSizeText(c.size), c.text) << c.size;
}

// Times are in microseconds, printed with hours, minutes, seconds and milliseconds. The first case
// is 1 h 2 min 3 s plus 4000 µs, giving 01:02:03.004. Leftover microseconds are dropped (999 gives
// .000), hours run past 24, and NoTimeStamp gives N/A.
TEST(FFUtils, DurationText) {
  const struct {
    int64_t us;
    const char* text;
  } cases[] = {{((1 * 60 + 2) * 60 + 3) * 1000000LL + 4000, "01:02:03.004"},
               {0, "00:00:00.000"},
               {999, "00:00:00.000"},
               {25 * 3600 * 1000000LL, "25:00:00.000"},
               {2023000, "00:00:02.023"},
               {NoTimeStamp, "N/A"}};
  for (const auto& c : cases)
    EXPECT_EQ(DurationText(c.us), c.text) << c.us;
}

// The argument is microseconds, printed as seconds with six decimals. -1500001 shows the sign
// belongs to the whole value: -1.500001, not -2.499999.
TEST(FFUtils, SecondsText) {
  EXPECT_EQ(SecondsText(0), "0.000000");
  EXPECT_EQ(SecondsText(1429089), "1.429089");
  EXPECT_EQ(SecondsText(-500000), "-0.500000");
  EXPECT_EQ(SecondsText(-1500001), "-1.500001");
}

TEST(FFUtils, TimeStampTextIsLocalTime) {
  // TZ is process-wide, so the old value is saved and later restored, or unset if there was none;
  // tzset makes each change take effect.
  const char* old_tz = std::getenv("TZ");
  std::string saved = old_tz ? old_tz : "";
  ::setenv("TZ", "UTC-8", 1);  // POSIX sign: eight hours east of UTC
  ::tzset();
  // With the zone eight hours ahead, epoch 0 reads 08:00. 1700000000 is 22:13:20 UTC on
  // 2023-11-14, so it reads 06:13:20 on the 15th.
  EXPECT_EQ(TimeStampText(0), "1970-01-01 08:00:00");
  EXPECT_EQ(TimeStampText(1700000000), "2023-11-15 06:13:20");
  if (old_tz)
    ::setenv("TZ", saved.c_str(), 1);
  else
    ::unsetenv("TZ");
  ::tzset();
}

// Each text starts with the file name. EINVAL shares the invalid-data text, and codes without a
// text of their own, such as EACCES and 0, fall back to "Error number N occurred".
TEST(FFUtils, ErrorText) {
  const struct {
    int code;
    const char* text;
  } cases[] = {
      {AVERROR(ENOENT), "f.mp4: No such file or directory"},
      {AVERROR(EIO), "f.mp4: I/O error"},
      {AVERROR(ENOMEM), "f.mp4: Not enough memory"},
      {AVERROR_INVALIDDATA, "f.mp4: Invalid data found when processing input"},
      {AVERROR(EINVAL), "f.mp4: Invalid data found when processing input"},
      {AVERROR_EOF, "f.mp4: End of file"},
      {AVERROR_PROTOCOL_NOT_FOUND, "f.mp4: Unsupported network protocol"},
      {AVERROR_PATCHWELCOME, "f.mp4: Not yet implemented in FFmpeg"},
      {AVERROR_DEMUXER_NOT_FOUND, "f.mp4: Unknown format"},
      {AVERROR(EACCES), "f.mp4: Error number -13 occurred"},
      {AVERROR(EDOM), "f.mp4: Number syntax expected in filename"},
      {0, "f.mp4: Error number 0 occurred"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ErrorText("f.mp4", c.code), c.text) << c.code;
}

// A picture is known only with a real pixel format (neither NONE nor the count NB) and positive
// sides; 1 << 20 square is refused as too large. Sound needs a real sample format and a positive
// rate and channel count.
TEST(FFUtils, KnownPictureAndSoundFormats) {
  const struct {
    int format, width, height;
    bool known;
  } pictures[] = {
      {AV_PIX_FMT_YUV420P, 320, 240, true},
      {AV_PIX_FMT_BGR24, 1, 1, true},
      {AV_PIX_FMT_NONE, 320, 240, false},
      {AV_PIX_FMT_NB, 320, 240, false},
      {AV_PIX_FMT_YUV420P, 0, 240, false},
      {AV_PIX_FMT_YUV420P, 320, -2, false},
      {AV_PIX_FMT_YUV420P, 1 << 20, 1 << 20, false},
  };
  for (const auto& c : pictures)
    EXPECT_EQ(KnownPictureFormat(c.format, c.width, c.height), c.known)
        << c.format << " " << c.width << "x" << c.height;
  const struct {
    int format, rate, channels;
    bool known;
  } sounds[] = {
      {AV_SAMPLE_FMT_S16, 44100, 2, true},   {AV_SAMPLE_FMT_FLTP, 8000, 1, true},
      {AV_SAMPLE_FMT_NONE, 44100, 2, false}, {AV_SAMPLE_FMT_NB, 44100, 2, false},
      {AV_SAMPLE_FMT_S16, 0, 2, false},      {AV_SAMPLE_FMT_S16, 44100, 0, false},
  };
  for (const auto& c : sounds)
    EXPECT_EQ(KnownSoundFormat(c.format, c.rate, c.channels), c.known)
        << c.format << " " << c.rate << " Hz " << c.channels;
}

// SplitAt returns the text before the first separator. With remove set, the text keeps only what
// follows that separator; otherwise it is left whole. Without a match, the whole text is returned
// and, when removing, the text becomes empty. An empty separator behaves as no match.
TEST(FFUtils, SplitAt) {
  const struct {
    const char* text;
    const char* sep;
    bool remove;
    const char* head;
    const char* rest;
  } cases[] = {
      {"a=b=c", "=", true, "a", "b=c"},     {"a=b=c", "=", false, "a", "a=b=c"},
      {"abc", "=", true, "abc", ""},        {"abc", "=", false, "abc", "abc"},
      {"<CRLF>x", "<CRLF>", true, "", "x"}, {"", "=", true, "", ""},
      {"a==b", "==", true, "a", "b"},       {"abc", "", true, "abc", ""},
  };
  for (const auto& c : cases) {
    std::string text = c.text;
    EXPECT_EQ(SplitAt(text, c.sep, c.remove), c.head) << c.text << " / " << c.sep;
    EXPECT_EQ(text, c.rest) << c.text << " / " << c.sep;
  }
}

TEST(FFUtils, LibraryFileNames) {
  // Every name passes through unchanged: spaces, non-ASCII, a URL and a drive letter alike.
  for (std::string name : {"/tmp/a b.mp4", "/视频/文件.mkv", "http://host/x", "C:\\x.avi"})
    EXPECT_EQ(ToLibFileName(name), name);
  // The utf8 prefix is stripped only when something follows it; any other prefix is kept as it is.
  EXPECT_EQ(FromLibFileName("unicode:utf8:/视频/a.mkv"), "/视频/a.mkv");
  EXPECT_EQ(FromLibFileName("unicode:utf8:x"), "x");
  EXPECT_EQ(FromLibFileName("unicode:utf8:"), "unicode:utf8:");  // nothing after the prefix
  EXPECT_EQ(FromLibFileName("unicode:utf16:x"), "unicode:utf16:x");
  EXPECT_EQ(FromLibFileName("/plain/a.mp4"), "/plain/a.mp4");
}

TEST(FFUtils, FileSizeOfAndExeFolder) {
  // The process id in the folder name keeps parallel runs of the test apart.
  auto dir =
      std::filesystem::temp_directory_path() / ("varnosk-ffutils-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "f.bin", std::ios::binary) << std::string(1234, 'x');
  std::ofstream(dir / "empty.bin", std::ios::binary);
  EXPECT_EQ(FileSizeOf((dir / "f.bin").string()), 1234);
  EXPECT_EQ(FileSizeOf((dir / "empty.bin").string()), 0);
  // A missing file, a directory and an empty name all give -1, while an existing empty file gives
  // 0.
  EXPECT_EQ(FileSizeOf((dir / "missing.bin").string()), -1);
  EXPECT_EQ(FileSizeOf(dir.string()), -1);
  EXPECT_EQ(FileSizeOf(""), -1);

  ::setenv("VARNOSK_HOME", dir.c_str(), 1);
  // VARNOSK_HOME overrides the folder, which ends in exactly one slash whether or not the variable
  // has one.
  EXPECT_EQ(ExeFolder(), dir.string() + "/");
  ::setenv("VARNOSK_HOME", (dir.string() + "/").c_str(), 1);
  EXPECT_EQ(ExeFolder(), dir.string() + "/");
  ::unsetenv("VARNOSK_HOME");
  // Without the variable, the result is the program's real folder, ending in a slash.
  std::string exe = ExeFolder();
  EXPECT_EQ(exe.back(), '/');
  EXPECT_TRUE(std::filesystem::is_directory(exe));
  std::filesystem::remove_all(dir);
}

// Where settings and data live: VARNOSK_HOME wins; a build tree keeps both beside the program;
// an installed program (bin/ beside share/varnosk/) or one in a folder it cannot write keeps
// its settings in the user's configuration folder.
TEST(FFUtils, ProgramFolders) {
  auto top =
      std::filesystem::temp_directory_path() / ("varnosk-folders-" + std::to_string(::getpid()));
  std::filesystem::create_directories(top / "build/src/app");
  std::filesystem::create_directories(top / "usr/bin");
  std::filesystem::create_directories(top / "usr/share/varnosk/sounds");
  const std::string build = (top / "build/src/app").string(), bin = (top / "usr/bin").string();
  const std::string share = (top / "usr/share/varnosk").string() + "/";
  struct Case {
    const char* name;
    std::string exe;
    bool writable;
    const char *varnosk_home, *xdg, *home;
    std::string settings, data;
  } cases[] = {
      {"build tree", build, true, nullptr, "/x/cfg", "/h", build + "/", build + "/"},
      {"VARNOSK_HOME", bin, false, "/t/home", "/x/cfg", "/h", "/t/home/", "/t/home/"},
      {"VARNOSK_HOME with slash", build, true, "/t/home/", nullptr, "/h", "/t/home/", "/t/home/"},
      {"installed, XDG_CONFIG_HOME", bin, false, nullptr, "/x/cfg", "/h", "/x/cfg/varnosk/", share},
      {"installed, writable", bin, true, nullptr, "/x/cfg/", "/h", "/x/cfg/varnosk/", share},
      {"installed, no XDG_CONFIG_HOME", bin, false, "", "", "/h", "/h/.config/varnosk/", share},
      {"read-only folder", build, false, nullptr, nullptr, "/h/", "/h/.config/varnosk/",
       build + "/"},
  };
  // Empty strings for VARNOSK_HOME and XDG_CONFIG_HOME count as unset. An installed layout keeps
  // its settings in the configuration folder even when writable, and reads its data from
  // share/varnosk. A build tree that cannot be written keeps its data beside the program.
  for (const Case& c : cases) {
    const TProgramFolders f = ProgramFoldersFor(c.exe, c.writable, c.varnosk_home, c.xdg, c.home);
    EXPECT_EQ(f.Settings, c.settings) << c.name;
    EXPECT_EQ(f.Data, c.data) << c.name;
  }

  // The running program: VARNOSK_HOME, and without it the configuration folder is created.
  ::setenv("VARNOSK_HOME", top.c_str(), 1);
  EXPECT_EQ(SettingsFolder(), top.string() + "/");
  EXPECT_EQ(DataFolder(), top.string() + "/");
  ::unsetenv("VARNOSK_HOME");
  // Without VARNOSK_HOME, the settings go beside the test binary.
  EXPECT_EQ(SettingsFolder(), ExeFolder());  // the test binary sits in a writable build tree
  std::filesystem::remove_all(top);
}
