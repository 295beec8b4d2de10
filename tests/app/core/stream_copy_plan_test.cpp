// Which streams a row copies: each reason to encode a stream, each way a stream fits, what the
// plan makes of the task's output record and what the list and the log show of it.
#include <QtTest>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/pixfmt.h>
}

#include <functional>

#include "app/core/stream_copy_plan.h"

namespace {

// An H.264 picture of 320x240 at 25 a second and 300 kbps with AAC stereo at 44100 Hz and
// 96 kbps, into a container that holds both and whose format encodes both codecs.
TCopyFacts FittingFacts() {
  // Read is set, and absentStreams shows that facts which were never read plan nothing. With both
  // streams Holdable, and encoder codecs equal to the source codecs, every stream copies until a
  // row changes something.
  TCopyFacts f;
  f.Read = true;
  TVideoCopyFact& v = f.Video;
  v.Present = true;
  v.CodecId = AV_CODEC_ID_H264;
  v.Profile = FF_PROFILE_H264_HIGH;
  v.Width = 320;
  v.Height = 240;
  v.PixelFormat = AV_PIX_FMT_YUV420P;
  v.FrameRate = 25;
  v.BitRate = 300000;
  v.SarNum = 1;
  v.SarDen = 1;
  v.Holdable = true;
  // A single audio track. Rows reach it as Audio[0], and a few rows append more tracks.
  TAudioCopyFact a;
  a.CodecId = AV_CODEC_ID_AAC;
  a.SampleRate = 44100;
  a.Channels = 2;
  a.BitRate = 96000;
  a.Holdable = true;
  f.Audio << a;
  // The encoder codecs match the source codec ids, so the "another codec" reason appears only in
  // rows that change one of them.
  f.VideoEncoderCodec = AV_CODEC_ID_H264;
  f.AudioEncoderCodec = AV_CODEC_ID_AAC;
  return f;
}

// A format of H.264 at 1200 kbps and AAC stereo 44100 Hz at 128 kbps, at the source's size and
// frame rate.
TOutputOptions FittingRecord() {
  // Fields not set here keep what Reset gives them. The "every value as asked" row shows that
  // those values ask for nothing, so FrameSize, FrameRate and FrameAspectRatio start out matching
  // the source.
  TOutputOptions r;
  r.Reset();
  r.VideoCodec = "libx264";
  // The cap the video rows test against: the source's 300000 copies, 1200000 (equal) copies, and
  // 1200001 encodes.
  r.VideoBitrate = 1200000;
  r.AudioCodec = "aac";
  r.AudioChannels = 2;
  r.AudioSampleRate = 44100;
  // The source's 96000 lies under this cap and copies; the row that lowers the cap to 64000 leaves
  // the source above it, so audio encodes.
  r.AudioBitrate = 128000;
  // 256 counts as an unchanged volume; the row setting 512 gets "changes the sound".
  r.AudioVolume = 256;
  return r;
}

// One data row. Change edits the fitting facts, record and a default request before planning; the
// two flags are the expected copy results.
struct TCase {
  // Called with the baseline from FittingFacts and FittingRecord and a default-constructed
  // TCopyRequest, so each row states only its difference.
  std::function<void(TCopyFacts&, TOutputOptions&, TCopyRequest&)> Change;
  bool VideoCopied, AudioCopied;
  QString Reason;  // of the first stream encoded (video, else audio); empty when both copy
};

}  // namespace

// Lets TCase be a QTest column type for QFETCH.
Q_DECLARE_METATYPE(TCase)

class StreamCopyPlanTest : public QObject {
  Q_OBJECT

private slots:
  // Rows first show what still copies, then one row per reason to encode. Each expects the plan's
  // reason to contain its Reason fragment.
  void plan_data() {
    QTest::addColumn<TCase>("c");
    using F = TCopyFacts;
    using R = TOutputOptions;
    using Q = TCopyRequest;
    // Wraps newRow so each row is one call with a name and a braced TCase.
    auto row = [](const char* AName, TCase ACase) { QTest::newRow(AName) << ACase; };

    // What fits.
    row("every value as asked", {[](F&, R&, Q&) {}, true, true, ""});
    // Width*height text matching the source's 320x240 counts as the same size.
    row("the same size named", {[](F&, R& r, Q&) { r.FrameSize = "320*240"; }, true, true, ""});
    // "25.00" is taken as equal to the source's 25, so the rate is compared as a number, not as
    // text.
    row("the same frame rate named", {[](F&, R& r, Q&) { r.FrameRate = "25.00"; }, true, true, ""});
    // 30000/1001 is about 29.97003. The list's two-decimal "29.97" must still count as equal, so
    // the comparison tolerates that rounding.
    row("NTSC's rate as the list shows it", {[](F& f, R& r, Q&) {
                                               f.Video.FrameRate = 30000.0 / 1001;
                                               r.FrameRate = "29.97";
                                             },
                                             true, true, ""});
    // 320/240 with a 1:1 sample aspect is 4:3, which matches.
    row("the same aspect named",
        {[](F&, R& r, Q&) { r.FrameAspectRatio = "4:3"; }, true, true, ""});
    // Equal counts as fitting; only a source bitrate above the format's encodes.
    row("a bitrate equal to the format's",
        {[](F& f, R&, Q&) { f.Video.BitRate = 1200000; }, true, true, ""});
    // -1 asks for no bitrate. An unknown source bitrate (0) then still copies, unlike the rows
    // where a bitrate is asked.
    row("no bitrate asked, the input's unknown", {[](F& f, R& r, Q&) {
                                                    f.Video.BitRate = 0;
                                                    f.Audio[0].BitRate = 0;
                                                    r.VideoBitrate = -1;
                                                    r.AudioBitrate = -1;
                                                  },
                                                  true, true, ""});
    // -1 keeps whatever the input has, so 48000 Hz and 6 channels copy even though the record's
    // defaults differ.
    row("no sample rate or channels asked", {[](F& f, R& r, Q&) {
                                               f.Audio[0].SampleRate = 48000;
                                               f.Audio[0].Channels = 6;
                                               r.AudioSampleRate = -1;
                                               r.AudioChannels = -1;
                                             },
                                             true, true, ""});
    // With AutoRotate off the rotation tag is ignored. The row "a rotation tag followed" shows
    // that by default a tag makes the video encode.
    row("a rotation tag not followed", {[](F& f, R&, Q& q) {
                                          f.Video.Rotation = 90;
                                          q.Edits.AutoRotate = false;
                                        },
                                        true, true, ""});
    // Deinterlace Off overrides the interlaced flag. Without it, an interlaced picture is
    // deinterlaced automatically and the video encodes.
    row("deinterlacing off on an interlaced picture", {[](F& f, R&, Q& q) {
                                                         f.Video.Interlaced = true;
                                                         q.Edits.Deinterlace = TDeinterlace::Off;
                                                       },
                                                       true, true, ""});
    // A trim copies only when SmartCutPossible says the engine can cut exactly; without it, both
    // streams encode.
    row("a trim the engine cuts exactly", {[](F& f, R&, Q& q) {
                                             q.Trimmed = true;
                                             f.SmartCutPossible = true;
                                           },
                                           true, true, ""});
    // InputsAlike keeps its default here, which copies; the contrasting row sets it false and both
    // streams encode.
    row("joined files alike", {[](F&, R&, Q& q) { q.Joined = true; }, true, true, ""});
    // Metadata, the choice of audio track and soft subtitles touch neither the picture nor the
    // sound.
    row("tags, an audio track and soft subtitles change no stream", {[](F&, R&, Q& q) {
                                                                       q.Edits.Title = "t";
                                                                       q.Edits.AudioTrack = 2;
                                                                       q.Edits.SubtitleMode =
                                                                           TSubtitleMode::Soft;
                                                                     },
                                                                     true, true, ""});
    // The ipod320 preset accepts Constrained Baseline H.264; the ipod640 row keeps the baseline's
    // High profile and encodes.
    row("an iPod's Baseline H.264", {[](F& f, R& r, Q&) {
                                       r.VideoPreset = "libx264-ipod320";
                                       f.Video.Profile = FF_PROFILE_H264_CONSTRAINED_BASELINE;
                                     },
                                     true, true, ""});
    // ExtOptions holds key=value lines; a pix_fmt equal to the source's yuv420p still copies.
    row("the format's own pixel format",
        {[](F&, R& r, Q&) { r.ExtOptions = "pix_fmt=yuv420p"; }, true, true, ""});
    // Only the container changes: the format's codecs and values do not matter.
    row("remux: another codec, bitrate and rates", {[](F& f, R&, Q& q) {
                                                      // With Remux set, codec, bitrate and rate
                                                      // differences are ignored. Holdable is still
                                                      // checked, as the last two rows show.
                                                      q.Remux = true;
                                                      f.Video.CodecId = AV_CODEC_ID_HEVC;
                                                      f.Video.BitRate = 9000000;
                                                      f.Audio[0].CodecId = AV_CODEC_ID_AC3;
                                                      f.Audio[0].Channels = 6;
                                                      f.Audio[0].BitRate = 448000;
                                                    },
                                                    true, true, ""});

    // Each reason to encode.
    row("the row re-encodes",
        {[](F&, R&, Q& q) { q.Edits.Reencode = true; }, false, false, "the row re-encodes"});
    // A target size encodes both streams, unlike the picture or sound edits, which encode only
    // one.
    row("a target size", {[](F&, R&, Q& q) { q.Edits.TargetSizeMb = 8; }, false, false,
                          "the row has a target size"});
    // 640*480 differs from the source's 320x240.
    row("another size",
        {[](F&, R& r, Q&) { r.FrameSize = "640*480"; }, false, true, "another size"});
    row("another frame rate",
        {[](F&, R& r, Q&) { r.FrameRate = "30"; }, false, true, "another frame rate"});
    // A named rate cannot be matched against an unknown (0) source rate, so the video encodes.
    row("the input's frame rate unknown", {[](F& f, R& r, Q&) {
                                             f.Video.FrameRate = 0;
                                             r.FrameRate = "25";
                                           },
                                           false, true, "another frame rate"});
    row("another aspect",
        {[](F&, R& r, Q&) { r.FrameAspectRatio = "16:9"; }, false, true, "another aspect"});
    // pix_fmt is found on the second ExtOptions line, so every line is read, not just the first.
    row("another pixel format",
        {[](F&, R& r, Q&) { r.ExtOptions = "preset=medium\npix_fmt=yuv444p"; }, false, true,
         "another pixel format"});
    // One bit over the 1200000 cap.
    row("a video bitrate above the format's",
        {[](F& f, R&, Q&) { f.Video.BitRate = 1200001; }, false, true, "above the format's"});
    // The baseline asks for 1200000, so an unknown source bitrate cannot be shown to fit.
    row("a video bitrate unknown while one is asked",
        {[](F& f, R&, Q&) { f.Video.BitRate = 0; }, false, true, "unknown"});
    // The encoder would make MPEG-4 from an H.264 source, so the stream cannot be copied as the
    // format's output.
    row("the format encodes another video codec",
        {[](F& f, R&, Q&) { f.VideoEncoderCodec = AV_CODEC_ID_MPEG4; }, false, true,
         "another codec"});
    row("the container cannot hold the video",
        {[](F& f, R&, Q&) { f.Video.Holdable = false; }, false, true, "cannot hold"});
    // Any video filter in the record changes the picture, so the video encodes.
    row("the format filters the picture",
        {[](F&, R& r, Q&) { r.VideoFilters = "scale=480:-2"; }, false, true, "filters"});
    // The ipod640 preset with the baseline's High profile H.264 gives a reason mentioning the
    // profile.
    row("an iPod's High profile H.264",
        {[](F&, R& r, Q&) { r.VideoPreset = "libx264-ipod640"; }, false, true, "profile"});
    // Without SmartCutPossible, a trim encodes both streams.
    row("a trim without an exact cut",
        {[](F&, R&, Q& q) { q.Trimmed = true; }, false, false, "trim"});
    // Joined inputs that differ encode both streams, the same outcome as a trim without an exact
    // cut.
    row("joined files that differ", {[](F& f, R&, Q& q) {
                                       q.Joined = true;
                                       f.InputsAlike = false;
                                     },
                                     false, false, "joined files differ"});
    // Each edit is applied alone to the row's request; every one encodes the video and copies the
    // audio.
    const std::pair<const char*, std::function<void(TRowEdits&)>> pictureEdits[] = {
        {"crop", [](TRowEdits& e) { e.CropTop = 8; }},
        {"black borders", [](TRowEdits& e) { e.AutoCrop = true; }},
        {"turn", [](TRowEdits& e) { e.Rotate = 90; }},
        {"flip", [](TRowEdits& e) { e.FlipVertical = true; }},
        {"watermark text", [](TRowEdits& e) { e.WatermarkText = "w"; }},
        {"watermark picture", [](TRowEdits& e) { e.WatermarkImage = "/w.png"; }},
        {"burnt subtitles", [](TRowEdits& e) { e.SubtitleMode = TSubtitleMode::Burn; }},
        {"deinterlacing", [](TRowEdits& e) { e.Deinterlace = TDeinterlace::On; }},
    };
    // The lambda captures edit by value because the rows run after plan_data returns and
    // pictureEdits no longer exists.
    for (const auto& [name, edit] : pictureEdits)
      QTest::addRow("picture edit: %s", name)
          << TCase{[edit](F&, R&, Q& q) { edit(q.Edits); }, false, true, "changes the picture"};
    // Interlaced with the default Deinterlace setting is treated like an explicit deinterlace
    // edit.
    row("an interlaced picture deinterlaced automatically",
        {[](F& f, R&, Q&) { f.Video.Interlaced = true; }, false, true, "changes the picture"});
    // Watching the pictures live needs decoded frames, so the video encodes.
    row("the live preview",
        {[](F& f, R&, Q&) { f.PicturesWatched = true; }, false, true, "preview"});
    row("a rotation tag followed",
        {[](F& f, R&, Q&) { f.Video.Rotation = 270; }, false, true, "changes the picture"});
    // Any volume or loudness edit encodes the audio and leaves the video copied.
    row("volume", {[](F&, R&, Q& q) { q.Edits.VolumeDb = -3; }, true, false, "changes the sound"});
    row("loudness",
        {[](F&, R&, Q& q) { q.Edits.LoudnessLufs = -16; }, true, false, "changes the sound"});
    // Volume in the record counts as well as the row's edits.
    row("the record's volume",
        {[](F&, R& r, Q&) { r.AudioVolume = 512; }, true, false, "changes the sound"});
    row("the format encodes another audio codec",
        {[](F& f, R&, Q&) { f.AudioEncoderCodec = AV_CODEC_ID_MP3; }, true, false,
         "another codec"});
    row("other channels",
        {[](F&, R& r, Q&) { r.AudioChannels = 1; }, true, false, "other channels"});
    row("another sample rate",
        {[](F&, R& r, Q&) { r.AudioSampleRate = 48000; }, true, false, "another sample rate"});
    // The format now asks 64000, and the source's 96000 is above it.
    row("an audio bitrate above the format's",
        {[](F&, R& r, Q&) { r.AudioBitrate = 64000; }, true, false, "above the format's"});
    row("an audio bitrate unknown while one is asked",
        {[](F& f, R&, Q&) { f.Audio[0].BitRate = 0; }, true, false, "unknown"});
    // A second kept track copied from the first but made PCM and unholdable. One such track
    // encodes the audio, so all kept tracks share one audio decision, even under remux.
    row("one of the kept tracks the container cannot hold", {[](F& f, R&, Q& q) {
                                                               q.Remux = true;
                                                               TAudioCopyFact pcm = f.Audio[0];
                                                               pcm.CodecId = AV_CODEC_ID_PCM_S16LE;
                                                               pcm.Holdable = false;
                                                               f.Audio << pcm;
                                                             },
                                                             true, false, "cannot hold"});
    // Remux does not excuse a codec the container cannot hold.
    row("remux: a video codec the container cannot hold", {[](F& f, R&, Q& q) {
                                                             q.Remux = true;
                                                             f.Video.Holdable = false;
                                                           },
                                                           false, true, "cannot hold"});
  }

  // Every row is planned from the same baseline with only its change applied.
  void plan() {
    QFETCH(TCase, c);
    TCopyFacts facts = FittingFacts();
    TOutputOptions record = FittingRecord();
    TCopyRequest request;
    c.Change(facts, record, request);
    const TCopyPlan plan = PlanStreamCopy(facts, record, request);
    // No row disables a stream, so both are always present here.
    QVERIFY(plan.Video.Present && plan.Audio.Present);
    QCOMPARE(plan.Video.Copy, c.VideoCopied);
    QCOMPARE(plan.Audio.Copy, c.AudioCopied);
    // A copied stream has no reason; an encoded one tells why.
    QCOMPARE(plan.Video.Reason.isEmpty(), plan.Video.Copy);
    QCOMPARE(plan.Audio.Reason.isEmpty(), plan.Audio.Copy);
    // The reason checked is the video's when the video encodes, else the audio's, as TCase's
    // Reason comment says.
    const QString reason = !plan.Video.Copy ? plan.Video.Reason : plan.Audio.Reason;
    // A substring match, so rows give only a fragment; on failure the full reason is printed.
    QVERIFY2(c.Reason.isEmpty() ? reason.isEmpty() : reason.contains(c.Reason), qPrintable(reason));
  }

  // Streams the output does not have are neither copied nor encoded.
  void absentStreams() {
    // Streams the output disables, or the input lacks, are left out of the plan.
    TCopyFacts facts = FittingFacts();
    TOutputOptions record = FittingRecord();
    // Video is dropped, and the audio alone still copies; CopiesAll holds when every present
    // stream copies.
    record.DisableVideo = true;
    TCopyPlan plan = PlanStreamCopy(facts, record, {});
    QVERIFY(!plan.Video.Present && plan.Audio.Present && plan.Audio.Copy);
    QVERIFY(plan.CopiesAll());
    record = FittingRecord();
    record.DisableAudio = true;
    // Neither stream present: CopiesAll is false, so having nothing to copy does not count as
    // copying all.
    facts.Video.Present = false;
    plan = PlanStreamCopy(facts, record, {});
    QVERIFY(!plan.Video.Present && !plan.Audio.Present);
    QVERIFY(!plan.CopiesAll());
    // Facts never read copy nothing.
    QCOMPARE(PlanStreamCopy(TCopyFacts{}, FittingRecord(), {}), TCopyPlan{});
  }

  // The task's record: a copied stream's codec is "copy" and what only its encoder reads is
  // gone; an encoded stream keeps all of it.
  void appliedToTheRecord() {
    // Every video field that only an encoder reads is filled, so the test can see which are
    // cleared.
    TOutputOptions record = FittingRecord();
    record.VideoPreset = "libx264-default";
    record.FrameRate = "25";
    record.FrameSize = "320*240";
    record.VideoFilters = "null";
    record.PreferHardwareEncoder = true;
    record.VideoTag = "avc1";
    TCopyPlan plan;
    // Aggregate order is Present, Copy, Reason.
    plan.Video = {true, true, {}};
    plan.Audio = {true, false, "another sample rate"};
    TOutputOptions applied = record;
    // ApplyCopyPlan edits the record in place, so each case starts from a fresh copy.
    ApplyCopyPlan(plan, applied);
    QCOMPARE(applied.VideoCodec, std::string("copy"));
    QVERIFY(applied.VideoPreset.empty() && applied.FrameRate.empty() && applied.FrameSize.empty() &&
            applied.VideoFilters.empty());
    // -1 is the same "ask no bitrate" value the plan rows use.
    QCOMPARE(applied.VideoBitrate, -1);
    QVERIFY(!applied.PreferHardwareEncoder);
    QCOMPARE(applied.VideoTag, std::string("avc1"));  // a copied stream keeps the format's tag
    QCOMPARE(applied.AudioCodec, std::string("aac"));
    QCOMPARE(applied.AudioSampleRate, 44100);
    QCOMPARE(applied.AudioBitrate, 128000);

    // The reversed case: video encodes and audio copies.
    plan.Video.Copy = false;
    plan.Audio = {true, true, {}};
    applied = record;
    ApplyCopyPlan(plan, applied);
    QCOMPARE(applied.VideoCodec, std::string("libx264"));
    QCOMPARE(applied.FrameRate, std::string("25"));
    QCOMPARE(applied.AudioCodec, std::string("copy"));
    // The copied audio's rate, bitrate and channels are all set negative, so nothing is asked of
    // it.
    QVERIFY(applied.AudioSampleRate < 0 && applied.AudioBitrate < 0 && applied.AudioChannels < 0);
  }

  // CopyPlanText is the list's text and names only copied streams; CopyPlanLogText names every
  // present stream with its reason.
  void texts() {
    TCopyPlan plan;
    // A default plan has no present stream and gives an empty text.
    QCOMPARE(CopyPlanText(plan), QString());
    plan.Video = {true, true, {}};
    plan.Audio = {true, true, {}};
    QCOMPARE(CopyPlanText(plan), QString::fromUtf8("复制：视频、音频"));
    QCOMPARE(CopyPlanLogText(plan), QString("video copied, audio copied"));
    plan.Video = {true, false, "another size"};
    // With the video encoded, the list's text names only the audio.
    QCOMPARE(CopyPlanText(plan), QString::fromUtf8("复制：音频"));
    QCOMPARE(CopyPlanLogText(plan), QString("video encoded (another size), audio copied"));
    // Audio absent and video encoded: nothing is copied, so the list's text is empty while the log
    // still explains the video.
    plan.Audio = {};
    QCOMPARE(CopyPlanText(plan), QString());
    QCOMPARE(CopyPlanLogText(plan), QString("video encoded (another size)"));
  }

  // The facts an output's side adds: the tracks kept, what the container holds, what the
  // encoders make.
  void completedForAnOutput() {
    // Completion adds per-output facts to what was read from the input.
    TCopyFacts read = FittingFacts();
    TAudioCopyFact pcm;
    pcm.CodecId = AV_CODEC_ID_PCM_S16LE;
    // A second track with only a codec, so Holdable must come from completion.
    read.Audio << pcm;
    // Zero encoder codecs, the same value EncoderCodecId gives for no encoder, so completion must
    // fill them from the record.
    read.VideoEncoderCodec = read.AudioEncoderCodec = 0;
    TOutputOptions record = FittingRecord();
    // kAllAudioTracks keeps both tracks.
    TCopyFacts mp4 = CompleteCopyFacts(read, record, "/o/a.mp4", TRowEdits::kAllAudioTracks);
    QCOMPARE(mp4.Audio.size(), 2);
    QVERIFY(mp4.Video.Holdable && mp4.Audio[0].Holdable);
    QVERIFY(!mp4.Audio[1].Holdable);  // MP4 holds no PCM
    QCOMPARE(mp4.VideoEncoderCodec, int(AV_CODEC_ID_H264));
    QCOMPARE(mp4.AudioEncoderCodec, int(AV_CODEC_ID_AAC));
    // Track 2 keeps only the second track, the PCM one, so the track number counts from 1;
    // Matroska holds PCM.
    const TCopyFacts mkv = CompleteCopyFacts(read, record, "/o/a.mkv", 2);
    QCOMPARE(mkv.Audio.size(), 1);
    QCOMPARE(mkv.Audio[0].CodecId, int(AV_CODEC_ID_PCM_S16LE));
    QVERIFY(mkv.Audio[0].Holdable);
    // A track number past the two tracks keeps none.
    QCOMPARE(CompleteCopyFacts(read, record, "/o/a.mkv", 3).Audio.size(), 0);
    // MPEG-TS does not say what it holds: H.264 and AAC are what its players take.
    const TCopyFacts ts = CompleteCopyFacts(read, record, "/o/a.ts", TRowEdits::kAllAudioTracks);
    QVERIFY(ts.Video.Holdable && ts.Audio[0].Holdable && !ts.Audio[1].Holdable);
    // A format naming no encoder makes the container's own codec; "libfaac" is AAC.
    record.VideoCodec.clear();
    record.AudioCodec = "libfaac";
    const TCopyFacts avi = CompleteCopyFacts(read, record, "/o/a.avi", 1);
    QCOMPARE(avi.VideoEncoderCodec, int(AV_CODEC_ID_MPEG4));
    QCOMPARE(avi.AudioEncoderCodec, int(AV_CODEC_ID_AAC));
    // Both "copy" and an unknown name give 0, so there is no encoder codec to compare with.
    QCOMPARE(EncoderCodecId("copy"), 0);
    QCOMPARE(EncoderCodecId("no such encoder"), 0);
  }
};

// Runs the test without a GUI application.
QTEST_GUILESS_MAIN(StreamCopyPlanTest)
#include "stream_copy_plan_test.moc"
