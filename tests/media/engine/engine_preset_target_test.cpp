// Target presets: the values of each type and norm, norm detection and its fallback, the
// "Assuming ..." lines, and the record fields that choose a target.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
}

#include "engine_option_support.h"

using namespace opttest;

// Reads back what the engine's option store recorded: the video and audio codec contexts, and the
// muxer's private options. MuxerOption returns "(none)" for a key that was never set, so a missing
// muxrate shows up as a readable mismatch in EXPECT_EQ.
class TargetPresets : public EngineTest {
protected:
  const AVCodecContext* Video() { return engine.FFOptions().avcodec_opts(mkVideo); }
  const AVCodecContext* Audio() { return engine.FFOptions().avcodec_opts(mkAudio); }
  std::string MuxerOption(const char* AKey) {
    const AVDictionaryEntry* e =
        av_dict_get(engine.FFOptions().format_private_opts(), AKey, nullptr, 0);
    return e ? e->value : "(none)";
  }
};

// The norm is named in the target, so one "target" option must set the codecs, container, picture
// size, rate, rate control, audio, packet size and muxrate together.
TEST_F(TargetPresets, PalDvd) {
  engine.ParseOption("target", "pal-dvd");
  EXPECT_EQ(o.video_codec_name, "mpeg2video");
  EXPECT_EQ(o.audio_codec_name, "ac3");
  EXPECT_EQ(o.format_name, "dvd");
  EXPECT_EQ(o.frame_width, 720);
  EXPECT_EQ(o.frame_height, 576);
  EXPECT_EQ(o.frame_rate.num, 25);
  EXPECT_EQ(o.frame_rate.den, 1);
  EXPECT_EQ(Video()->gop_size, 15);
  EXPECT_EQ(Video()->bit_rate, 6000000);
  EXPECT_EQ(Video()->rc_max_rate, 9000000);
  EXPECT_EQ(Video()->rc_min_rate, 0);
  EXPECT_EQ(Video()->rc_buffer_size, 1835008);
  EXPECT_EQ(Audio()->bit_rate, 448000);
  EXPECT_EQ(o.audio_sample_rate, 48000);
  EXPECT_EQ(o.audio_channels, 2);
  EXPECT_EQ(engine.FFOptions().avformat_opts()->packet_size, 2048u);
  EXPECT_EQ(MuxerOption("muxrate"), "10080000");
  // A tolerance is used here because the aspect is a ratio computed as a double, not a value taken
  // verbatim.
  EXPECT_NEAR(o.frame_aspect_ratio, 16.0 / 9, 1e-12);
  EXPECT_TRUE(Logged(llInfo, "Assuming 16:9 for aspect ratio"));
  EXPECT_FALSE(LoggedAnywhere("for target."));  // the norm was given
}

// "ac" is set to 1 before the target so the test can check that the SVCD target overrides the
// channel count and picks mp2 as the audio codec.
TEST_F(TargetPresets, NtscSvcd) {
  engine.ParseOption("ac", "1");
  engine.ParseOption("target", "ntsc-svcd");
  EXPECT_EQ(o.frame_width, 480);
  EXPECT_EQ(o.frame_height, 480);
  EXPECT_EQ(o.frame_rate.num, 30000);
  EXPECT_EQ(o.frame_rate.den, 1001);
  EXPECT_EQ(Video()->gop_size, 18);
  EXPECT_EQ(Video()->bit_rate, 2040000);
  EXPECT_EQ(Video()->rc_max_rate, 2516000);
  EXPECT_EQ(o.audio_codec_name, "mp2");
  EXPECT_EQ(Audio()->bit_rate, 224000);
  EXPECT_EQ(o.audio_sample_rate, 44100);
  EXPECT_EQ(o.audio_channels, 2);  // one channel becomes two
  // scan_offset is not a codec context field. It is stored among the video encoder's private
  // options and read as a string.
  EXPECT_STREQ(
      av_dict_get(engine.FFOptions().private_opts(mkVideo), "scan_offset", nullptr, 0)->value, "1");
  EXPECT_NEAR(o.frame_aspect_ratio, 4.0 / 3, 1e-12);
  // No "Invalid value" error line means every value in the SVCD set parsed.
  EXPECT_FALSE(Logged(llError, "Invalid value"));
}

// The aspect is set before the target. The film norm still gets the NTSC-sized 352x240 picture
// with the 24000/1001 rate.
TEST_F(TargetPresets, FilmVcd) {
  engine.ParseOption("aspect", "2.35");
  engine.ParseOption("target", "film-vcd");
  EXPECT_EQ(o.video_codec_name, "mpeg1video");
  EXPECT_EQ(o.frame_width, 352);
  EXPECT_EQ(o.frame_height, 240);
  EXPECT_EQ(o.frame_rate.num, 24000);
  EXPECT_EQ(o.frame_rate.den, 1001);
  EXPECT_EQ(Video()->gop_size, 18);
  EXPECT_EQ(Video()->rc_min_rate, 1150000);
  EXPECT_EQ(Video()->rc_buffer_size, 327680);
  EXPECT_EQ(MuxerOption("muxrate"), "1411200");
  EXPECT_NEAR(o.mux_preload, 0.44, 1e-12);
  // Exact equality is used because the value given by "aspect" must survive unchanged, not be
  // recomputed.
  EXPECT_EQ(o.frame_aspect_ratio, 2.35);  // an aspect already set is kept
  EXPECT_FALSE(LoggedAnywhere("for aspect ratio"));
}

// DV targets choose the pixel format by type and norm: dv50 gives 4:2:2, NTSC and film DV give
// 4:1:1, PAL DV gives 4:2:0. They leave the video codec name empty and the aspect at 0.
TEST_F(TargetPresets, DvPixelFormats) {
  struct Case {
    const char* target;
    AVPixelFormat pix_fmt;
    int height;
  };
  const Case cases[] = {{"pal-dv50", AV_PIX_FMT_YUV422P, 576},
                        {"ntsc-dv50", AV_PIX_FMT_YUV422P, 480},
                        {"ntsc-dv", AV_PIX_FMT_YUV411P, 480},
                        {"film-dv", AV_PIX_FMT_YUV411P, 480},
                        {"pal-dv", AV_PIX_FMT_YUV420P, 576}};
  for (const Case& c : cases) {
    // Each case uses a fresh engine so one target's values cannot carry into the next. Six
    // channels must still come out as two.
    TFFmpeg e(1);
    e.ParseOption("ac", "6");
    e.ParseOption("target", c.target);
    EXPECT_EQ(e.Options().frame_pix_fmt, c.pix_fmt) << c.target;
    EXPECT_EQ(e.Options().frame_height, c.height) << c.target;
    EXPECT_EQ(e.Options().format_name, "dv") << c.target;
    EXPECT_EQ(e.Options().audio_sample_rate, 48000) << c.target;
    EXPECT_EQ(e.Options().audio_channels, 2) << c.target;
    EXPECT_TRUE(e.Options().video_codec_name.empty()) << c.target;
    EXPECT_EQ(e.Options().frame_aspect_ratio, 0.0) << c.target;
  }
}

// With the "auto" norm, the frame rate decides where it can. 25 gives PAL despite an "ntsc"
// fallback, and both NTSC rates give NTSC despite "pal". 50 matches neither, so the fallback
// decides, and "film" lands on NTSC's 240 lines.
TEST_F(TargetPresets, NormDetection) {
  struct Case {
    const char* rate;
    const char* fallback;
    int expected_height;
    const char* assumed;
  };
  const Case cases[] = {
      {"25", "ntsc", 288, "PAL"},         {"30000/1001", "pal", 240, "NTSC"},
      {"24000/1001", "pal", 240, "NTSC"}, {"50", "pal", 288, "PAL"},
      {"50", "ntsc", 240, "NTSC"},        {"50", "film", 240, "NTSC"},
  };
  for (const Case& c : cases) {
    // The log is cleared per case so Logged sees only this case's "Assuming" line.
    ClearLog();
    TFFmpeg e(1);
    e.ParseOption("r", c.rate);
    e.ApplyTarget("vcd", "auto", c.fallback);
    EXPECT_EQ(e.Options().frame_height, c.expected_height) << c.rate << " " << c.fallback;
    EXPECT_TRUE(Logged(llVerbose, std::string("Assuming ") + c.assumed + " for target."))
        << c.rate << " " << c.fallback;
  }
  // The film fallback keeps the film frame rate.
  TFFmpeg film(1);
  // With rate 50 the film fallback is taken. The test expects the film rate's numerator 24000
  // afterwards, not 50.
  film.ParseOption("r", "50");
  film.ApplyTarget("vcd", "auto", "film");
  EXPECT_EQ(film.Options().frame_rate.num, 24000);
  // The inputs' video streams decide when the frame rate option does not.
  TFFmpeg inputs(1);
  inputs.ParseOption("r", "50");
  // The rate option 50 decides nothing, so the input streams' rates are consulted. The test
  // expects PAL's 576 lines, not the "ntsc" fallback.
  inputs.Options().input_video_rates = {{50, 1}, {25, 1}, {30000, 1001}};
  inputs.ApplyTarget("dvd", "auto", "ntsc");
  EXPECT_EQ(inputs.Options().frame_height, 576);
  // Quiet below verbosity 1.
  ClearLog();
  TFFmpeg quiet(1);
  // At verbosity 0 the same detection runs but no "Assuming" line may appear.
  quiet.SetVerbose(0);
  quiet.ParseOption("r", "25");
  quiet.ApplyTarget("vcd", "auto", "pal");
  EXPECT_FALSE(LoggedAnywhere("for target."));
}

TEST_F(TargetPresets, RecordFieldsChooseTheTarget) {
  TOutputOptions rec;
  rec.TargetType = ttDVD;
  rec.NormType = ntAuto;
  // No frame rate yet: refused before any input is consulted.
  engine.Options().input_video_rates = {{25, 1}};
  EXPECT_EQ(ErrorOf([&] { engine.ApplyOutputRecord(rec); }), "frame_rate is invalid.");
  // The failed call must leave no partial target behind, not even the codec name.
  EXPECT_TRUE(o.video_codec_name.empty());  // nothing of the record stayed

  // An explicit norm needs no frame rate, so the same record now applies.
  rec.NormType = ntNTSC;
  engine.ApplyOutputRecord(rec);
  EXPECT_EQ(o.frame_height, 480);
  EXPECT_EQ(o.audio_codec_name, "ac3");

  TFFmpeg svcd(1);
  rec.TargetType = ttSVCD;
  rec.NormType = ntAuto;
  rec.NormDefault = ntPAL;
  rec.AudioCodec = "mp3";  // the record's codecs come after the target
  // Rate 15 is neither norm's, so NormDefault picks PAL. The record's AudioCodec replaces the
  // target's audio codec, while the target's video codec stays.
  svcd.ParseOption("r", "15");
  svcd.ApplyOutputRecord(rec);
  EXPECT_EQ(svcd.Options().frame_height, 576);  // fallback PAL
  EXPECT_EQ(svcd.Options().audio_codec_name, "mp3");
  EXPECT_EQ(svcd.Options().video_codec_name, "mpeg2video");
}

// A disc needs its standard's values: a record's own size, rate, sample rate and bit rates do
// not override a disc target, and each one that asked for something else is named in the log.
TEST_F(TargetPresets, DiscValuesWinOverTheRecord) {
  struct Case {
    TOptionTargetType type;
    TOptionNormType norm;
    const char* name;
    int width, height, rate_num, rate_den, sample_rate, video_bitrate, audio_bitrate;
  };
  // Each row holds the standard values the record below must lose to.
  const Case cases[] = {
      {ttDVD, ntPAL, "dvd", 720, 576, 25, 1, 48000, 6000000, 448000},
      {ttDVD, ntNTSC, "dvd", 720, 480, 30000, 1001, 48000, 6000000, 448000},
      {ttSVCD, ntPAL, "svcd", 480, 576, 25, 1, 44100, 2040000, 224000},
      {ttVCD, ntPAL, "vcd", 352, 288, 25, 1, 44100, 1150000, 224000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + (c.norm == ntPAL ? " PAL" : " NTSC"));
    ClearLog();
    TFFmpeg e(1);
    TOutputOptions rec;
    rec.TargetType = c.type;
    rec.NormType = c.norm;
    // Every record value differs from each row's standard. The one exception is 29.97, which for
    // NTSC counts as the standard rate.
    rec.FrameSize = "704*480";
    rec.FrameRate = "29.97";
    rec.AudioSampleRate = 22050;
    rec.VideoBitrate = 1200000;
    rec.AudioBitrate = 128000;
    e.ApplyOutputRecord(rec);
    const TEngineOptions& eo = e.Options();
    EXPECT_EQ(eo.frame_width, c.width);
    EXPECT_EQ(eo.frame_height, c.height);
    EXPECT_EQ(eo.frame_rate.num, c.rate_num);
    EXPECT_EQ(eo.frame_rate.den, c.rate_den);
    EXPECT_EQ(eo.audio_sample_rate, c.sample_rate);
    EXPECT_EQ(e.FFOptions().avcodec_opts(mkVideo)->bit_rate, c.video_bitrate);
    EXPECT_EQ(e.FFOptions().avcodec_opts(mkAudio)->bit_rate, c.audio_bitrate);
    // Each override message starts with this prefix and names the kept value and the record's
    // unused one.
    const std::string target = std::string("The ") + c.name + " target keeps its ";
    EXPECT_TRUE(Logged(llInfo, target + "frame size " + std::to_string(c.width) + "x" +
                                   std::to_string(c.height) + "; 704*480 is not used"));
    // A mismatching rate is named only for PAL. For NTSC, 29.97 agrees with 30000/1001, so no line
    // is logged.
    EXPECT_EQ(LoggedAnywhere(target + "frame rate"), c.norm == ntPAL);  // 29.97 is NTSC's
    EXPECT_TRUE(Logged(llInfo, target + "sample rate " + std::to_string(c.sample_rate) +
                                   " Hz; 22050 Hz is not used"));
    EXPECT_TRUE(Logged(llInfo, target + "video bit rate " + std::to_string(c.video_bitrate) +
                                   " bit/s; 1200000 bit/s is not used"));
    EXPECT_TRUE(Logged(llInfo, target + "audio bit rate " + std::to_string(c.audio_bitrate) +
                                   " bit/s; 128000 bit/s is not used"));
  }
  // Values that agree with the standard are taken without a word.
  ClearLog();
  TFFmpeg e(1);
  TOutputOptions rec;
  rec.TargetType = ttVCD;
  rec.NormType = ntPAL;
  rec.FrameSize = "352*288";
  // "352*288" and "25.00" are written differently from the standard's values but are equal in
  // value, so nothing may be logged.
  rec.FrameRate = "25.00";
  rec.AudioSampleRate = 44100;
  rec.VideoBitrate = 1150000;
  rec.AudioBitrate = 224000;
  e.ApplyOutputRecord(rec);
  EXPECT_EQ(e.Options().frame_width, 352);
  EXPECT_FALSE(LoggedAnywhere("target keeps"));
  // Without a target the record's values stand.
  TFFmpeg plain(1);
  TOutputOptions own;
  own.FrameSize = "704*480";
  own.AudioSampleRate = 22050;
  // Without a target, the record's size and sample rate are applied as given.
  plain.ApplyOutputRecord(own);
  EXPECT_EQ(plain.Options().frame_width, 704);
  EXPECT_EQ(plain.Options().audio_sample_rate, 22050);
}

TEST_F(TargetPresets, UnknownTypes) {
  // A misspelled type, an unknown name, an empty value and an upper-case name all give the same
  // error, so type matching is case-sensitive. The rate is set first so norm detection is not what
  // fails.
  for (const char* value : {"pal-dvx", "laserdisc", "", "DVD"}) {
    TFFmpeg e(1);
    e.ParseOption("r", "25");
    EXPECT_EQ(ErrorOf([&] { e.ParseOption("target", value); }), "Unknown target type") << value;
  }
}
