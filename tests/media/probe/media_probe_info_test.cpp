// The probe's file information: fields, stream records and the information text, checked
// against ffprobe on fixtures made at run time.
#include <cmath>
#include <regex>
#include <sstream>

#include <gtest/gtest.h>

extern "C" {
#include <libavformat/avformat.h>
}

#include "media_probe_fixtures.h"

using namespace fixtures;

namespace {

// One value ffprobe reports, e.g. Oracle(f, "format=duration") or Oracle(f, "stream=time_base", 1).
std::string Oracle(const std::string& file, const std::string& entry, int stream = -1) {
  // A stream index of zero or more limits ffprobe to that one stream; the default of -1 leaves the
  // selection off, so format entries such as "format=duration" read the whole file.
  std::string select = stream >= 0 ? " -select_streams " + std::to_string(stream) : "";
  // The nw=1:nk=1 writer prints bare values, one per line, without section wrappers or key names;
  // Capture also folds stderr in, so an ffprobe error would come back as the value.
  std::string out = Capture("ffprobe -v error" + select + " -show_entries " + entry +
                            " -of default=nw=1:nk=1 " + ShellQuote(file));
  // Streams of a program are listed twice; the first value is the one.
  return out.substr(0, out.find('\n'));
}

// Converts ffprobe's seconds text to whole microseconds, rounded to the nearest: "1.001000" gives
// 1001000. std::stod throws on "N/A", so callers check for that text first.
int64_t OracleMicroseconds(const std::string& file, const std::string& entry, int stream = -1) {
  return std::llround(std::stod(Oracle(file, entry, stream)) * 1000000);
}

// ffprobe's description of stream i as its format dump shows it: the stream id and language
// ("[0x100](eng)") and the text after "Type: ..." without trailing dispositions.
struct DumpStream {
  // The part between the stream number and the colon, e.g. "[0x100](eng)" or "(eng)", or empty
  // when the dump shows neither.
  std::string id_and_language;
  // Everything after "Stream #0:i...: ", e.g. "Audio: aac (LC), 44100 Hz, mono, fltp", with
  // trailing disposition tags removed.
  std::string description;
};
// Scans ffprobe's human-readable dump line by line and returns the first line for the given
// stream; group 1 of the pattern is the optional hex id plus optional language, group 4 the
// description.
DumpStream OracleDump(const std::string& file, int index) {
  std::istringstream dump(Capture("ffprobe -hide_banner " + ShellQuote(file)));
  std::regex line_re("^\\s*Stream #0:" + std::to_string(index) +
                     "((\\[0x[0-9a-f]+\\])?(\\([^)]*\\))?): (.*)$");
  // Strips a run of trailing tags, so "..., 25 fps (default) (forced)" ends at "25 fps"; tags in
  // the middle of a line are left alone.
  std::regex disposition_re("( \\((default|forced|dub|original|comment|lyrics|karaoke)\\))+$");
  for (std::string line; std::getline(dump, line);) {
    std::smatch m;
    if (std::regex_match(line, m, line_re))
      return {m[1], std::regex_replace(std::string(m[4]), disposition_re, "")};
  }
  // Records the failure and returns empty fields, so the caller's line search fails with a
  // readable message instead of stopping the test.
  ADD_FAILURE() << "ffprobe shows no stream " << index << " for " << file;
  return {};
}

// getline drops the final newline, so "a\nb\n" gives two lines, not three with an empty last one.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    lines.push_back(line);
  return lines;
}

// Each test gets its own temporary folder and a TCustomMediaProbe whose libraries SetUp has
// already loaded.
class ProbeInfo : public ::testing::Test {
protected:
  void SetUp() override { LoadLibraries(probe_); }
  TempDir dir_;
  TCustomMediaProbe probe_;
};

}  // namespace

// Every fixture: the file lines and each stream line agree with ffprobe's values and with the
// library's own codec description.
TEST_F(ProbeInfo, InformationTextAgreesWithFfprobe) {
  // Matroska, MP4 with a 90 kHz time base, MP3 and MPEG-TS: containers whose headers and stream
  // lines differ.
  const std::string files[] = {MakeAVFile(dir_), MakeNtscFile(dir_), MakeAudioFile(dir_),
                               MakeTransportStream(dir_)};
  for (const auto& file : files) {
    SCOPED_TRACE(file);
    ASSERT_TRUE(probe_.LoadFile(file)) << probe_.LastErrMsg();
    std::string text = probe_.FileInfoText();
    auto lines = Lines(text);
    ASSERT_GE(lines.size(), 6u);
    EXPECT_EQ(text.back(), '\n');
    EXPECT_EQ(lines[0], "File Name: " + file);
    EXPECT_EQ(lines[1], "Format Name: " + Oracle(file, "format=format_name"));
    EXPECT_EQ(lines[2], "Format Long Name: " + Oracle(file, "format=format_long_name"));
    // The oracle gives the size in bytes; the probe must format it with the same FileSizeText
    // helper.
    EXPECT_EQ(lines[3], "File Size: " + FileSizeText(std::stoll(Oracle(file, "format=size"))));
    EXPECT_EQ(lines[4], "Duration: " + DurationText(OracleMicroseconds(file, "format=duration")));
    EXPECT_EQ(lines[5], "StartTime: " + Oracle(file, "format=start_time"));
    // The rate is cut to whole kilobits by integer division: 123999 bit/s shows as "123 kb/s".
    EXPECT_EQ(lines[6],
              "Bit Rate: " + std::to_string(std::stoll(Oracle(file, "format=bit_rate")) / 1000) +
                  " kb/s");

    // Builds each stream line from ffprobe's values, e.g. "Stream #1(eng), 1/1000: Audio: aac
    // (LC), ..., StartTime: 0.000000, Duration: 00:00:02.000", and only checks that it occurs
    // somewhere in the text, not its position.
    for (int i = 0; i < probe_.StreamCount(); ++i) {
      SCOPED_TRACE("stream " + std::to_string(i));
      DumpStream dump = OracleDump(file, i);
      std::string time_base = Oracle(file, "stream=time_base", i);
      std::string expected = "Stream #" + std::to_string(i) + dump.id_and_language + ", " +
                             time_base + ": " + dump.description +
                             ", StartTime: " + Oracle(file, "stream=start_time", i) +
                             ", Duration: ";
      // ffprobe prints "N/A" for a stream that has no duration of its own; the probe must print
      // the same text, and converting it would throw.
      std::string duration = Oracle(file, "stream=duration", i);
      expected +=
          duration == "N/A" ? "N/A" : DurationText(OracleMicroseconds(file, "stream=duration", i));
      EXPECT_NE(std::find(lines.begin(), lines.end(), expected), lines.end())
          << "expected line: " << expected << "\nin:\n"
          << text;
    }
  }
}

TEST_F(ProbeInfo, VideoAudioFileWithMetadata) {
  std::string file = MakeAVFile(dir_);
  ASSERT_TRUE(probe_.LoadFile(file)) << probe_.LastErrMsg();
  EXPECT_EQ(probe_.StreamCount(), 2);
  // Matroska has no programs, so the count is 0 rather than the -1 a closed probe gives.
  EXPECT_EQ(probe_.ProgramCount(), 0);
  EXPECT_EQ(probe_.VideoStreamCount(), 1);
  EXPECT_EQ(probe_.AudioStreamCount(), 1);
  EXPECT_EQ(probe_.SubtitleStreamCount(), 0);
  EXPECT_EQ(probe_.FirstVideoStreamIndex(), 0);
  EXPECT_EQ(probe_.FirstAudioStreamIndex(), 1);
  EXPECT_EQ(probe_.FirstSubtitleStreamIndex(), -1);
  EXPECT_EQ(probe_.FileSize(), FileSizeOf(file));
  EXPECT_TRUE(probe_.IsVideoStream(0));
  EXPECT_TRUE(probe_.IsAudioStream(1));
  EXPECT_FALSE(probe_.IsAudioStream(0));
  // Stream 2 does not exist; the kind checks answer false for it.
  EXPECT_FALSE(probe_.IsSubtitleStream(2));

  TFileStreamInfo info = probe_.FileStreamInfo();
  EXPECT_EQ(info.Duration, OracleMicroseconds(file, "format=duration"));
  EXPECT_EQ(info.StartTime, 0);
  EXPECT_EQ(info.BitRate, std::stoll(Oracle(file, "format=bit_rate")));
  EXPECT_EQ(info.Title, "Probe Title");
  EXPECT_EQ(info.Album, "");
  // No date tag was written, so the year is -1 while absent text fields are empty strings.
  EXPECT_EQ(info.Year, -1);

  TVideoStreamInfo video = probe_.FirstVideoStreamInfo();
  // Codec names take the form short name followed by the long name in brackets.
  EXPECT_EQ(video.CodecName, "mpeg4(MPEG-4 part 2)");
  EXPECT_EQ(video.Width, 160);
  EXPECT_EQ(video.Height, 120);
  // With square pixels the aspect is width over height: 160/120, about 1.333.
  EXPECT_FLOAT_EQ(video.AspectRatio, 160.0f / 120.0f);
  EXPECT_EQ(video.FrameRate.num, 25);
  EXPECT_EQ(video.FrameRate.den, 1);
  EXPECT_EQ(video.PixFmt, AV_PIX_FMT_YUV420P);
  EXPECT_EQ(video.Language, "");

  TAudioStreamInfo audio = probe_.FirstAudioStreamInfo();
  EXPECT_EQ(audio.CodecName, "aac(AAC (Advanced Audio Coding))");
  EXPECT_EQ(audio.Language, "eng");
  EXPECT_EQ(audio.Channels, 1);
  EXPECT_EQ(audio.SampleRate, 44100);
  EXPECT_EQ(audio.SampleFormat, AV_SAMPLE_FMT_FLTP);
  // StartTimeScaled is in microseconds: one tick of the 1/1000 time base is 1000 of them.
  EXPECT_EQ(audio.StartTimeScaled, audio.StartTime * 1000);  // 1/1000 time base

  // The file's metadata block shows the ID3v2 frame name TCOM by its common name; the audio
  // stream's language is in its line, not in its block.
  std::string text = probe_.FileInfoText();
  // TCOM is listed as "composer", right after the title, with names padded to 16 columns.
  EXPECT_NE(text.find("\nMetadata:\n  title           : Probe Title\n"
                      "  composer        : Some Composer\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("\nStream #1(eng), 1/1000: Audio: aac (LC), 44100 Hz, mono, fltp"),
            std::string::npos)
      << text;
  // The only language is eng on the audio stream, which appears in its "(eng)" tag, so the word
  // must appear nowhere.
  EXPECT_EQ(text.find("language"), std::string::npos) << text;
}

TEST_F(ProbeInfo, RateNumbersAndNinetyKilohertzTimeBase) {
  ASSERT_TRUE(probe_.LoadFile(MakeNtscFile(dir_))) << probe_.LastErrMsg();
  std::string text = probe_.FileInfoText();
  // A 1/90000 time base is shown as "90k tbn"; 30000/1001 rounds to 29.97 for both fps and tbr.
  EXPECT_NE(
      text.find(", 29.97 fps, 29.97 tbr, 90k tbn, StartTime: 0.000000, Duration: 00:00:01.001"),
      std::string::npos)
      << text;
  EXPECT_NE(text.find("Stream #0[0x1](und), 1/90000: "), std::string::npos) << text;
  TVideoStreamInfo video = probe_.FirstVideoStreamInfo();
  EXPECT_EQ(video.FrameRate.num, 30000);
  EXPECT_EQ(video.FrameRate.den, 1001);
  // 90090 ticks at 1/90000 s make 1.001 s, that is 1001000 microseconds.
  EXPECT_EQ(video.DurationScaled, 1001000);
  EXPECT_EQ(video.Duration, 90090);

  ASSERT_TRUE(probe_.LoadFile(MakeAVFile(dir_))) << probe_.LastErrMsg();
  // Matroska's 1/1000 time base shows as "1k tbn".
  EXPECT_NE(probe_.FileInfoText().find(", 25 fps, 25 tbr, 1k tbn"), std::string::npos);
}

TEST_F(ProbeInfo, AudioOnlyFile) {
  std::string file = MakeAudioFile(dir_);
  ASSERT_TRUE(probe_.LoadFile(file)) << probe_.LastErrMsg();
  EXPECT_EQ(probe_.VideoStreamCount(), 0);
  EXPECT_EQ(probe_.FirstVideoStreamIndex(), -1);
  TAudioStreamInfo audio = probe_.FirstAudioStreamInfo();
  EXPECT_EQ(audio.SampleRate, 22050);
  EXPECT_EQ(audio.CodecName, "mp3float(MP3 (MPEG audio layer 3))");
  EXPECT_EQ(probe_.FileStreamInfo().StartTime, OracleMicroseconds(file, "format=start_time"));

  TVideoStreamInfo video;
  video.Width = 99;
  // An index of -1 asks for the first stream of that kind; with none, the call fails and the
  // record is reset, so the 99 becomes -1.
  EXPECT_FALSE(probe_.GetVideoStreamInfo(-1, video));
  EXPECT_EQ(probe_.LastErrMsg(), "no video stream.");
  EXPECT_EQ(video.Width, -1);
  std::string text = probe_.FileInfoText();
  EXPECT_NE(text.find("Metadata:\n  title           : Only Audio\n"), std::string::npos) << text;
  // The MP3 stream's time base as ffprobe reports it, 1/14112000, appears verbatim in the line.
  EXPECT_NE(text.find("Stream #0, 1/14112000: Audio: mp3, 22050 Hz, mono, fltp"), std::string::npos)
      << text;
}

TEST_F(ProbeInfo, TransportStreamWithProgram) {
  // Same as MakeTransportStream plus a language on the audio stream, so the second stream line
  // carries "(eng)".
  std::string file = dir_.FFmpeg(
      "-f lavfi -i testsrc=size=160x120:rate=25:duration=1 -f lavfi -i sine=duration=1 "
      "-c:v mpeg2video -c:a mp2 -metadata service_provider=Prov -metadata service_name=Chan "
      "-metadata:s:a:0 language=eng",
      "prog.ts");
  ASSERT_TRUE(probe_.LoadFile(file)) << probe_.LastErrMsg();
  EXPECT_EQ(probe_.ProgramCount(), 1);
  std::string text = probe_.FileInfoText();
  auto lines = Lines(text);
  // A program's header line joins provider and service name with "@".
  auto program = std::find(lines.begin(), lines.end(), "Program 1 Prov@Chan");
  ASSERT_NE(program, lines.end()) << text;
  // Header, "  Metadata:", two metadata entries and two stream lines: six lines from the header
  // on.
  ASSERT_GE(lines.end() - program, 6);
  EXPECT_EQ(program[1], "  Metadata:");
  EXPECT_EQ(program[2], "    service_name    : Chan");
  EXPECT_EQ(program[3], "    service_provider: Prov");
  EXPECT_EQ(program[4].rfind("Stream #0[0x100], 1/90000: Video: mpeg2video", 0), 0u) << program[4];
  // A stream whose only metadata is its language has no "Metadata:" block.
  EXPECT_EQ(program[5].rfind("Stream #1[0x101](eng), 1/90000: Audio: mp2", 0), 0u) << program[5];
  // The program's two streams end the text; the file has no streams outside it.
  EXPECT_EQ(program + 6, lines.end()) << text;
  // The file-level start time of a transport stream is not zero.
  EXPECT_NE(text.find("\nStartTime: " + Oracle(file, "format=start_time") + "\n"),
            std::string::npos);
}

TEST_F(ProbeInfo, UnknownSampleAspectRatioGivesZeroAspect) {
  // setsar=0 leaves the sample aspect ratio unknown; the y4m format stores that as-is.
  std::string file = dir_.FFmpeg(
      "-f lavfi -i testsrc=size=32x24:rate=25:duration=0.2 -vf setsar=0 -pix_fmt yuv420p",
      "sar0.y4m");
  ASSERT_TRUE(probe_.LoadFile(file)) << probe_.LastErrMsg();
  // An unknown sample aspect gives 0, distinct from the -1 a failed lookup leaves.
  EXPECT_EQ(probe_.FirstVideoStreamInfo().AspectRatio, 0.0f);
}

TEST_F(ProbeInfo, StreamRecordErrors) {
  ASSERT_TRUE(probe_.LoadFile(MakeAVFile(dir_))) << probe_.LastErrMsg();
  struct Case {
    int index;
    const char* kind;
    const char* message;
  };
  // Out-of-range indices, a negative index other than -1, a stream of the wrong kind, and -1
  // asking for a kind the file lacks.
  const Case cases[] = {
      {2, "video", "stream index #2 is invalid."},
      {-2, "video", "stream index #-2 is invalid."},
      {1, "video", "stream #1 is not video stream."},
      {0, "audio", "stream #0 is not audio stream."},
      {-1, "subtitle", "no subtitle stream."},
      {0, "subtitle", "stream #0 is not subtitle stream."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    bool ok;
    // Each branch presets a field to a non-default value first, to see that a failed lookup resets
    // the whole record.
    if (std::string(c.kind) == "video") {
      TVideoStreamInfo info;
      info.Height = 7;
      ok = probe_.GetVideoStreamInfo(c.index, info);
      EXPECT_EQ(info.Height, -1);
      EXPECT_EQ(info.FrameRate.num, -1);
      EXPECT_EQ(info.AspectRatio, -1.0f);
    } else if (std::string(c.kind) == "audio") {
      TAudioStreamInfo info;
      ok = probe_.GetAudioStreamInfo(c.index, info);
      EXPECT_EQ(info.Channels, -1);
    } else {
      TSubtitleStreamInfo info;
      info.CodecName = "x";
      ok = probe_.GetSubtitleStreamInfo(c.index, info);
      EXPECT_EQ(info.CodecName, "");
    }
    EXPECT_FALSE(ok);
    EXPECT_EQ(probe_.LastErrMsg(), c.message);
  }
}

TEST_F(ProbeInfo, ClosedProbeAnswersUnknown) {
  ASSERT_TRUE(probe_.LoadFile(MakeAVFile(dir_))) << probe_.LastErrMsg();
  // CloseFile drops the file: every query after it answers with its unknown value (-1, empty text
  // or nullptr) and reports "file not loaded.".
  probe_.CloseFile();
  EXPECT_EQ(probe_.FileHandle(), nullptr);
  EXPECT_EQ(probe_.FileSize(), -1);
  EXPECT_EQ(probe_.StreamCount(), -1);
  EXPECT_EQ(probe_.AudioStreamCount(), -1);
  EXPECT_EQ(probe_.FirstVideoStreamIndex(), -1);
  EXPECT_EQ(probe_.FileInfoText(), "");
  EXPECT_EQ(probe_.LastErrMsg(), "file not loaded.");
  TFileStreamInfo info = probe_.FileStreamInfo();
  EXPECT_EQ(info.Duration, -1);
  EXPECT_EQ(info.BitRate, -1);
  EXPECT_FALSE(probe_.IsVideoStream(0));
}

TEST_F(ProbeInfo, ForcedAndUnknownFormatNames) {
  std::string file = MakeAVFile(dir_);
  // An unknown format name is refused before the file is opened, so the message names the format,
  // not the file.
  EXPECT_FALSE(probe_.LoadFile(file, "nosuchformat"));
  EXPECT_EQ(probe_.LastErrMsg(), "Unknown input format: nosuchformat");
  EXPECT_EQ(probe_.FileHandle(), nullptr);

  ASSERT_TRUE(probe_.LoadFile(file, "matroska")) << probe_.LastErrMsg();
  EXPECT_EQ(probe_.ForceFormat(), "matroska");
  // A forced format that does not fit the data is refused.
  EXPECT_FALSE(probe_.LoadFile(file, "wav"));
  EXPECT_EQ(probe_.LastErrMsg(), file + ": Invalid data found when processing input");
  // The failed load also forgets the forced name from the successful load before it.
  EXPECT_EQ(probe_.ForceFormat(), "");
  EXPECT_EQ(probe_.StreamCount(), -1);
}

TEST_F(ProbeInfo, HandedInContextIsReadNotClosed) {
  std::string file = MakeAVFile(dir_);
  AVFormatContext* ctx = nullptr;
  // The context is opened and probed here, outside the probe, and stays owned by the test.
  ASSERT_EQ(avformat_open_input(&ctx, file.c_str(), nullptr, nullptr), 0);
  ASSERT_GE(avformat_find_stream_info(ctx, nullptr), 0);
  {
    TMediaProbe probe;
    probe.SetFileHandle(ctx);
    // With OwnHandle false the probe reads the context but leaves closing it to its owner.
    EXPECT_FALSE(probe.OwnHandle());
    EXPECT_EQ(probe.StreamCount(), 2);
    EXPECT_EQ(probe.FileSize(), FileSizeOf(file));
    EXPECT_NE(probe.FileInfoText().find("Format Name: matroska,webm\n"), std::string::npos);
    // Seek on a borrowed handle throws instead of returning false, after setting the message
    // checked next.
    EXPECT_THROW(probe.Seek(0), std::runtime_error);
    EXPECT_EQ(probe.LastErrMsg(), "file cannot be seeked, handle is readonly.");
    probe.CloseFile();
    EXPECT_EQ(probe.StreamCount(), -1);
  }
  // Still open and usable after the probe let go of it.
  EXPECT_EQ(ctx->nb_streams, 2u);
  // The test closes the context it opened itself.
  avformat_close_input(&ctx);
}

TEST_F(ProbeInfo, LoadFileNeedsTheLibraries) {
  std::string file = MakeAVFile(dir_);
  // With the libraries unloaded, LoadFile throws rather than returning false.
  probe_.UnloadAVLib();
  EXPECT_FALSE(probe_.AVLibLoaded());
  try {
    probe_.LoadFile(file);
    ADD_FAILURE() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "LibAVCodec not loaded.");
  }
  // Loading the libraries again makes the same probe usable.
  LoadLibraries(probe_);
  EXPECT_TRUE(probe_.AVLibLoaded());
  EXPECT_TRUE(probe_.LoadFile(file));
}
