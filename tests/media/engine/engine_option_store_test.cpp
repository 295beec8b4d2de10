// The generic option store: where SetDefaultOption finds an option (codec contexts by media
// kind, the chosen encoder's and muxer's private options, the container, the scaler, the kind
// prefix), refusals, the list of set names, the debug rule, and copying onto real contexts.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/opt.h>
}

#include "engine_option_support.h"

using namespace opttest;

namespace {

int64_t IntOf(void* AObject, const char* AName) {
  int64_t v = 0;
  // A failed lookup fails the test, and the helper then returns 0.
  EXPECT_GE(av_opt_get_int(AObject, AName, 0, &v), 0) << AName;
  return v;
}

std::string DictValue(const AVDictionary* ADict, const char* AKey) {
  const AVDictionaryEntry* e = av_dict_get(ADict, AKey, nullptr, 0);
  // (none) is returned both when the dictionary is null and when it lacks the key.
  return e ? e->value : "(none)";
}

}  // namespace

class OptionStore : public EngineTest {
protected:
  // The engine's template context for a media kind, which SetDefaultOption writes into.
  AVCodecContext* Codec(TMediaKind AKind) { return engine.FFOptions().avcodec_opts(AKind); }
};

TEST_F(OptionStore, GenericCodecOptionsReachTheKindsTheyBelongTo) {
  // g is a video option, so it is set on the video context and on the data and attachment
  // contexts, but not on the audio or subtitle ones.
  ASSERT_TRUE(engine.SetDefaultOption("g", "48"));  // a video option
  EXPECT_EQ(Codec(mkVideo)->gop_size, 48);
  EXPECT_NE(Codec(mkAudio)->gop_size, 48);
  EXPECT_NE(Codec(mkSubtitle)->gop_size, 48);
  EXPECT_EQ(Codec(mkData)->gop_size, 48);  // data and attachment take every option
  EXPECT_EQ(Codec(mkAttachment)->gop_size, 48);

  ASSERT_TRUE(engine.SetDefaultOption("cutoff", "15000"));  // an audio option
  EXPECT_EQ(Codec(mkAudio)->cutoff, 15000);
  EXPECT_NE(Codec(mkVideo)->cutoff, 15000);

  // Name and value are trimmed before lookup.
  ASSERT_TRUE(engine.SetDefaultOption("  b ", " 512000 "));  // trimmed; video alone
  EXPECT_EQ(Codec(mkVideo)->bit_rate, 512000);
  EXPECT_NE(Codec(mkAudio)->bit_rate, 512000);
  // The store lists the accepted names in the order they were set.
  EXPECT_EQ(engine.FFOptions().opt_names(), (std::vector<std::string>{"g", "cutoff", "b"}));
}

// The current library gives these rates to audio as well; the option language gives them to
// video alone, and the audio rate is "ab".
TEST_F(OptionStore, TheVideoRatesReachOnlyVideoEncoders) {
  // Each rate is set on a fresh engine and then copied onto real mpeg4 and mp2 contexts; the audio
  // context must keep the value it was allocated with.
  const struct {
    const char* name;
    int64_t AVCodecContext::*field;
  } rates[] = {{"b", &AVCodecContext::bit_rate},
               {"maxrate", &AVCodecContext::rc_max_rate},
               {"minrate", &AVCodecContext::rc_min_rate}};
  const AVCodec* mp2 = avcodec_find_encoder_by_name("mp2");
  const AVCodec* mpeg4 = avcodec_find_encoder_by_name("mpeg4");
  ASSERT_TRUE(mp2 && mpeg4);
  for (const auto& r : rates) {
    SCOPED_TRACE(r.name);
    TFFmpeg fresh(1);
    ASSERT_TRUE(fresh.SetDefaultOption(r.name, "1234000"));
    AVCodecContext* video = avcodec_alloc_context3(mpeg4);
    AVCodecContext* audio = avcodec_alloc_context3(mp2);
    const int64_t own = audio->*r.field;
    // true copies as for an encoder, and nullptr asks for no private-option dictionary.
    fresh.FFOptions().CopyCodecOptions(video, mkVideo, true, nullptr);
    fresh.FFOptions().CopyCodecOptions(audio, mkAudio, true, nullptr);
    EXPECT_EQ(video->*r.field, 1234000);
    EXPECT_EQ(audio->*r.field, own);
    avcodec_free_context(&video);
    avcodec_free_context(&audio);
  }
  // bufsize, like b, goes to video only, while the audio bit rate comes from ab.
  ASSERT_TRUE(engine.SetDefaultOption("bufsize", "3000000"));
  ASSERT_TRUE(engine.SetDefaultOption("b", "1000000"));
  ASSERT_TRUE(engine.SetDefaultOption("ab", "96000"));
  AVCodecContext* video = avcodec_alloc_context3(mpeg4);
  AVCodecContext* audio = avcodec_alloc_context3(mp2);
  const int own_buffer = audio->rc_buffer_size;
  engine.FFOptions().CopyCodecOptions(video, mkVideo, true, nullptr);
  engine.FFOptions().CopyCodecOptions(audio, mkAudio, true, nullptr);
  EXPECT_EQ(video->bit_rate, 1000000);
  EXPECT_EQ(video->rc_buffer_size, 3000000);
  EXPECT_EQ(audio->bit_rate, 96000);
  EXPECT_EQ(audio->rc_buffer_size, own_buffer);
  avcodec_free_context(&video);
  avcodec_free_context(&audio);
}

TEST_F(OptionStore, KindPrefixesReachOneContext) {
  // A v, a or s prefix sends an option to that kind's context alone: vb to video, abt to audio,
  // sflags to subtitles.
  ASSERT_TRUE(engine.SetDefaultOption("vb", "700000"));
  EXPECT_EQ(Codec(mkVideo)->bit_rate, 700000);
  EXPECT_NE(Codec(mkAudio)->bit_rate, 700000);
  ASSERT_TRUE(engine.SetDefaultOption("abt", "3000"));
  EXPECT_EQ(Codec(mkAudio)->bit_rate_tolerance, 3000);
  EXPECT_NE(Codec(mkVideo)->bit_rate_tolerance, 3000);
  ASSERT_TRUE(engine.SetDefaultOption("sflags", "+bitexact"));
  EXPECT_TRUE(Codec(mkSubtitle)->flags & AV_CODEC_FLAG_BITEXACT);
  EXPECT_FALSE(Codec(mkVideo)->flags & AV_CODEC_FLAG_BITEXACT);
  // The list holds the options' own names.
  EXPECT_EQ(engine.FFOptions().opt_names(), (std::vector<std::string>{"b", "bt", "flags"}));
}

TEST_F(OptionStore, ContainerAndScalerOptions) {
  // packetsize is a container option and lands on the format template.
  ASSERT_TRUE(engine.SetDefaultOption("packetsize", "2324"));
  EXPECT_EQ(engine.FFOptions().avformat_opts()->packet_size, 2324u);
  // sws_flags is kept by the store as scaler flag bits rather than on any codec or format context.
  ASSERT_TRUE(engine.SetDefaultOption("sws_flags", "bilinear"));
  EXPECT_EQ(engine.FFOptions().SwsFlags(), 2);
  EXPECT_EQ(TFFmpeg(1).FFOptions().SwsFlags(), 4);  // bicubic after a reset
}

TEST_F(OptionStore, PrivateOptionsOfTheChosenEncoderAndMuxer) {
  // Private options are looked up in the encoder that vcodec chose, so crf is unknown until
  // libx264 is chosen; accepted values go into a dictionary per media kind.
  EXPECT_FALSE(engine.SetDefaultOption("crf", "20"));  // no encoder chosen yet
  engine.ParseOption("vcodec", "libx264");
  ASSERT_TRUE(engine.SetDefaultOption("crf", "20"));
  ASSERT_TRUE(engine.SetDefaultOption("preset", "veryfast"));
  EXPECT_EQ(DictValue(engine.FFOptions().private_opts(mkVideo), "crf"), "20");
  EXPECT_EQ(DictValue(engine.FFOptions().private_opts(mkVideo), "preset"), "veryfast");
  // A value the encoder's own option refuses makes the call return false and logs an error.
  EXPECT_FALSE(engine.SetDefaultOption("crf", "hot"));  // refused by the encoder
  EXPECT_TRUE(Logged(llError, "Invalid value \"hot\" for option \"crf\""));

  // "libfaac" is the native AAC encoder here.
  engine.ParseOption("acodec", "libfaac");
  ASSERT_TRUE(engine.SetDefaultOption("aac_coder", "fast"));
  EXPECT_EQ(DictValue(engine.FFOptions().private_opts(mkAudio), "aac_coder"), "fast");

  // Muxer private options likewise need a format chosen with f first.
  EXPECT_FALSE(engine.SetDefaultOption("muxrate", "1411200"));  // no muxer chosen
  engine.ParseOption("f", "vcd");
  ASSERT_TRUE(engine.SetDefaultOption("muxrate", "1411200"));
  EXPECT_EQ(DictValue(engine.FFOptions().format_private_opts(), "muxrate"), "1411200");
}

TEST_F(OptionStore, RefusalsAndUnknownNames) {
  // Bad values, unknown names, an empty name and a blank value all return false without adding
  // anything to the names list.
  EXPECT_FALSE(engine.SetDefaultOption("qmax", "many"));
  EXPECT_TRUE(Logged(llError, "Invalid value \"many\" for option \"qmax\""));
  EXPECT_FALSE(engine.SetDefaultOption("no_such_option", "1"));
  EXPECT_FALSE(engine.SetDefaultOption("", "1"));
  EXPECT_FALSE(engine.SetDefaultOption("qmax", "   "));
  EXPECT_EQ(engine.FFOptions().opt_name_count(), 0);
}

// Only debug-type options raise the shared logger to debug level. The level is reset in between,
// and a second engine raises it again, showing that the logger is shared across engines.
TEST_F(OptionStore, DebugSettingsRaiseTheLogLevel) {
  LoggerInstance().SetLogLevel(llInfo);
  ASSERT_TRUE(engine.SetDefaultOption("qmin", "3"));
  EXPECT_EQ(LoggerInstance().LogLevel(), llInfo);
  ASSERT_TRUE(engine.SetDefaultOption("debug", "pict"));
  EXPECT_EQ(LoggerInstance().LogLevel(), llDebug);
  LoggerInstance().SetLogLevel(llInfo);
  TFFmpeg other(1);
  ASSERT_TRUE(other.SetDefaultOption("fdebug", "ts"));  // the container's debug flag
  EXPECT_EQ(LoggerInstance().LogLevel(), llDebug);
}

TEST_F(OptionStore, ResetEmptiesTheStore) {
  ASSERT_TRUE(engine.SetDefaultOption("qmin", "3"));
  // InitEngine empties the names list and resets the template contexts.
  engine.InitEngine();
  EXPECT_EQ(engine.FFOptions().opt_name_count(), 0);
  EXPECT_NE(IntOf(engine.FFOptions().avcodec_opts(mkVideo), "qmin"), 3);
}

TEST_F(OptionStore, CopiesRecordedOptionsOntoRealContexts) {
  engine.ParseOption("vcodec", "libx264");
  ASSERT_TRUE(engine.SetDefaultOption("g", "33"));
  ASSERT_TRUE(engine.SetDefaultOption("flags", "+loop+cgop"));
  ASSERT_TRUE(engine.SetDefaultOption("ab", "64000"));
  ASSERT_TRUE(engine.SetDefaultOption("crf", "21"));
  ASSERT_TRUE(engine.SetDefaultOption("flags2", "+local_header"));

  const AVCodec* x264 = avcodec_find_encoder_by_name("libx264");
  ASSERT_NE(x264, nullptr);
  AVCodecContext* video = avcodec_alloc_context3(x264);
  AVDictionary* priv = nullptr;
  // Generic fields and flags are written onto the real context, and the chosen encoder's private
  // options are handed back in priv.
  engine.FFOptions().CopyCodecOptions(video, mkVideo, true, &priv);
  EXPECT_EQ(video->gop_size, 33);
  EXPECT_TRUE(video->flags & AV_CODEC_FLAG_LOOP_FILTER);
  EXPECT_TRUE(video->flags & AV_CODEC_FLAG_CLOSED_GOP);
  EXPECT_TRUE(video->flags2 & AV_CODEC_FLAG2_LOCAL_HEADER);
  EXPECT_EQ(DictValue(priv, "crf"), "21");
  av_dict_free(&priv);
  avcodec_free_context(&video);

  // An audio context takes the audio bitrate, and no video-only option.
  AVCodecContext* audio = avcodec_alloc_context3(avcodec_find_encoder_by_name("aac"));
  // An audio encoder receives ab as its bit rate, no video option, and no private entries, since
  // crf belongs to the video encoder.
  engine.FFOptions().CopyCodecOptions(audio, mkAudio, true, &priv);
  EXPECT_EQ(audio->bit_rate, 64000);
  EXPECT_NE(audio->gop_size, 33);
  EXPECT_EQ(priv, nullptr);
  avcodec_free_context(&audio);

  // Decoders get only options with the decoding flag.
  AVCodecContext* decoder = avcodec_alloc_context3(nullptr);
  engine.FFOptions().CopyCodecOptions(decoder, mkVideo, false, nullptr);
  EXPECT_NE(decoder->gop_size, 33);
  EXPECT_TRUE(decoder->flags & AV_CODEC_FLAG_LOOP_FILTER);  // flags serve both
  avcodec_free_context(&decoder);
}

TEST_F(OptionStore, CopiesContainerOptions) {
  // Choosing the dvd muxer lets muxrate be stored. CopyFormatOptions then sets the packet size on
  // the real context and returns the private options in the dictionary.
  engine.ParseOption("f", "dvd");
  ASSERT_TRUE(engine.SetDefaultOption("packetsize", "2048"));
  ASSERT_TRUE(engine.SetDefaultOption("muxrate", "10080000"));
  AVFormatContext* out = nullptr;
  ASSERT_GE(avformat_alloc_output_context2(&out, nullptr, "dvd", nullptr), 0);
  AVDictionary* priv = nullptr;
  engine.FFOptions().CopyFormatOptions(out, true, &priv);
  EXPECT_EQ(out->packet_size, 2048u);
  EXPECT_EQ(DictValue(priv, "muxrate"), "10080000");
  av_dict_free(&priv);
  avformat_free_context(out);
}
