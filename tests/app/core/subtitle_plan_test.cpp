// What a row's subtitle choice asks of its task, for the inputs and outputs it meets: which
// subtitle stream the output carries and from where, what is drawn into the pictures, and what
// the log is told when the output cannot do it; the file beside an input offered at once.
#include <QTemporaryDir>
#include <QtTest>

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavutil/opt.h>
}

#include "app/core/subtitle_plan.h"
#include "media/engine/option_records.h"

// Lets the enum be a QTest column type.
Q_DECLARE_METATYPE(TSubtitleMode)

namespace {

// "2:subrip,3:dvd_subtitle*,4:x?": stream index, codec, * for pictures, ? for one without a
// decoder.
QList<TSubtitleTrackFact> Tracks(const QString& ASpec) {
  // The '?' is stripped before the '*', so a spec is written codec*? for an undecodable picture
  // track. "x?*" would instead give a decodable bitmap codec named "x?".
  QList<TSubtitleTrackFact> tracks;
  for (const QString& item : ASpec.split(',', Qt::SkipEmptyParts)) {
    TSubtitleTrackFact t;
    // Text before the first ':' is the stream index, and everything after it is the codec with its
    // marks.
    t.StreamIndex = item.section(':', 0, 0).toInt();
    t.Codec = item.section(':', 1);
    t.Decodable = !t.Codec.endsWith('?');
    if (!t.Decodable)
      t.Codec.chop(1);
    t.Bitmap = t.Codec.endsWith('*');
    if (t.Bitmap)
      t.Codec.chop(1);
    tracks << t;
  }
  return tracks;
}

// kStyle is the force_style text expected in burn filters when FontFamily is kFont.
const QString kFont = "WenQuanYi Micro Hei";
const QString kStyle = "force_style=FontName=WenQuanYi Micro Hei";

}  // namespace

class SubtitlePlanTest : public QObject {
  Q_OBJECT

private slots:
  // Each row gives a row's choice and the input/output facts, then the expected plan. An empty
  // codec and source mean no subtitle stream, and a note beginning *** is a log warning.
  void plans_data() {
    QTest::addColumn<TSubtitleMode>("mode");
    QTest::addColumn<QString>("file");  // the subtitle file chosen
    QTest::addColumn<int>("track");     // or the input's track
    QTest::addColumn<int>("size");
    QTest::addColumn<QString>("tracks");  // the input's subtitle tracks
    QTest::addColumn<QString>("output");
    QTest::addColumn<qint64>("trim");       // microseconds
    QTest::addColumn<qint64>("firstTime");  // the input's first time, microseconds
    QTest::addColumn<bool>("pictures");     // the output has pictures
    // The plan: the codec and source of the output's subtitle stream ("F.S"), no stream at all,
    // the filter, the stream drawn as pictures, the second input, and the start of the note.
    QTest::addColumn<QString>("codec");
    QTest::addColumn<QString>("source");
    QTest::addColumn<bool>("disable");
    QTest::addColumn<QString>("filter");
    QTest::addColumn<int>("burnStream");
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("note");

    // None means nothing chosen, Soft keeps a stream, Burn draws into the pictures.
    const auto None = TSubtitleMode::None, Soft = TSubtitleMode::Soft, Burn = TSubtitleMode::Burn;
    // The containers are chosen by the outputs' extensions.
    const QString noFile, mkv = "/out/a.mkv", mp4 = "/out/a.mp4", avi = "/out/a.avi";
    // Nothing chosen: the input's first track where the output holds it.
    QTest::newRow("MKV keeps text as it is")
        << None << noFile << 0 << 0 << "2:subrip,3:ass" << mkv << 0LL << 0LL << true << "copy"
        << "0.2" << false << "" << -1 << ""
        << "";
    // A bitmap track copies into MKV as readily as text.
    QTest::newRow("MKV keeps pictures as they are")
        << None << noFile << 0 << 0 << "1:dvd_subtitle*" << mkv << 0LL << 0LL << true << "copy"
        << "0.1" << false << "" << -1 << ""
        << "";
    // mov_text is not copied into Matroska but converted to ass.
    QTest::newRow("MKV writes MP4 text as ASS")
        << None << noFile << 0 << 0 << "2:mov_text" << mkv << 0LL << 0LL << true << "ass"
        << "0.2" << false << "" << -1 << ""
        << "";
    // The first text track, stream 3, is chosen, passing over the bitmap at stream 2.
    QTest::newRow("MP4 keeps the first text track as mov_text")
        << None << noFile << 0 << 0 << "2:dvd_subtitle*,3:subrip" << mp4 << 0LL << 0LL << true
        << "mov_text"
        << "0.3" << false << "" << -1 << ""
        << "";
    // With nothing chosen, a bitmap-only input into MP4 just keeps no stream, with no note and no
    // disable.
    QTest::newRow("MP4 has nothing to keep of pictures")
        << None << noFile << 0 << 0 << "2:hdmv_pgs_subtitle*" << mp4 << 0LL << 0LL << true << ""
        << "" << false << "" << -1 << ""
        << "";
    // An undecodable track is passed over in favour of the next readable one.
    QTest::newRow("MP4 passes by a track it cannot read")
        << None << noFile << 0 << 0 << "2:bin_data?,3:subrip" << mp4 << 0LL << 0LL << true
        << "mov_text"
        << "0.3" << false << "" << -1 << ""
        << "";
    // A track asked for that cannot be read disables subtitles and adds a note. The two rows
    // differ only in "kept" and "drawn".
    QTest::newRow("a track that cannot be read, asked for")
        << Soft << noFile << 1 << 0 << "2:bin_data?" << mkv << 0LL << 0LL << true << ""
        << "" << true << "" << -1 << ""
        << "***Subtitles not kept: the track's codec cannot be read: bin_data";
    QTest::newRow("a track that cannot be read, to draw")
        << Burn << noFile << 1 << 0 << "2:bin_data?" << mp4 << 0LL << 0LL << true << ""
        << "" << true << "" << -1 << ""
        << "***Subtitles not drawn: the track's codec cannot be read: bin_data";
    // Nothing chosen, so AVI silently keeps none and does not disable.
    QTest::newRow("AVI keeps none and says nothing")
        << None << noFile << 0 << 0 << "2:subrip" << avi << 0LL << 0LL << true << ""
        << "" << false << "" << -1 << ""
        << "";
    QTest::newRow("an input without tracks")
        << None << noFile << 0 << 0 << "" << mkv << 0LL << 0LL << true << ""
        << "" << false << "" << -1 << ""
        << "";
    // Kept as a subtitle stream.
    QTest::newRow("the second track into MKV")
        << Soft << noFile << 2 << 0 << "2:subrip,3:ass" << mkv << 0LL << 0LL << true << "copy"
        << "0.3" << false << "" << -1 << ""
        << "";
    QTest::newRow("the second track into MP4")
        << Soft << noFile << 2 << 0 << "2:subrip,3:ass" << mp4 << 0LL << 0LL << true << "mov_text"
        << "0.3" << false << "" << -1 << ""
        << "";
    // Track 3 of two: no stream and no disable, only a note.
    QTest::newRow("a track the input lacks")
        << Soft << noFile << 3 << 0 << "2:subrip,3:ass" << mkv << 0LL << 0LL << true << ""
        << "" << false << "" << -1 << ""
        << "***Subtitles: the input has no subtitle track 3";
    // Soft mode with a container that cannot hold the track disables subtitles and says why.
    QTest::newRow("pictures cannot go into MP4")
        << Soft << noFile << 1 << 0 << "2:dvd_subtitle*" << mp4 << 0LL << 0LL << true << ""
        << "" << true << "" << -1 << ""
        << "***Subtitles not kept: the output format holds no picture subtitles";
    QTest::newRow("a track cannot go into AVI")
        << Soft << noFile << 1 << 0 << "2:subrip" << avi << 0LL << 0LL << true << ""
        << "" << true << "" << -1 << ""
        << "***Subtitles not kept: the output format holds no subtitles";
    // A chosen file becomes input 1, stream 0. The trim given becomes that input's start, which
    // plans() checks.
    QTest::newRow("a file into MP4") << Soft << "/s/片名.srt" << 0 << 0 << "2:subrip" << mp4
                                     << 5000000LL << 0LL << true << "mov_text"
                                     << "1.0" << false << "" << -1 << "/s/片名.srt"
                                     << "";
    // Into Matroska, a file keeps its format by extension: srt here, ass below. The extension is
    // matched in any case.
    QTest::newRow("an .srt file into MKV")
        << Soft << "/s/a.srt" << 0 << 0 << "" << mkv << 0LL << 0LL << true << "srt"
        << "1.0" << false << "" << -1 << "/s/a.srt"
        << "";
    QTest::newRow("an .ass file into MKV")
        << Soft << "/s/a.ASS" << 0 << 0 << "" << mkv << 0LL << 0LL << true << "ass"
        << "1.0" << false << "" << -1 << "/s/a.ASS"
        << "";
    // A file cannot go into AVI either, so subtitles are disabled with the same note as for a
    // track.
    QTest::newRow("a file cannot go into AVI")
        << Soft << "/s/a.srt" << 0 << 0 << "" << avi << 0LL << 0LL << true << ""
        << "" << true << "" << -1 << ""
        << "***Subtitles not kept: the output format holds no subtitles";
    // Drawn into the pictures.
    QTest::newRow("a file drawn, its encoding and size")
        << Burn << "/s/a b.srt" << 0 << 30 << "2:subrip" << avi << 0LL << 0LL << true << ""
        << "" << true
        << "subtitles=filename=/s/a b.srt:charenc=GB18030:" + kStyle + "\\,FontSize=30" << -1 << ""
        << "";
    // A 12500000 microsecond trim gives a shift of 12.500000 seconds: PTS is moved forward before
    // the filter and back after it, so subtitles are drawn at the source's times.
    QTest::newRow("a file drawn in a trimmed part")
        << Burn << "/s/a.srt" << 0 << 0 << "" << mp4 << 12500000LL << 0LL << true << ""
        << "" << true
        << "setpts=round(PTS+12.500000/TB),subtitles=filename=/s/a.srt:charenc=GB18030:" + kStyle +
               ",setpts=round(PTS-12.500000/TB)"
        << -1 << ""
        << "";
    // The shift adds trim and first time: 1000000 + 400000 = 1.4 s. stream_index=1 counts among
    // subtitle tracks (the second), while the stream index is 3.
    QTest::newRow("a text track drawn at the input's times")
        << Burn << noFile << 2 << 0 << "2:subrip,3:ass" << mp4 << 1000000LL << 400000LL << true
        << ""
        << "" << true
        << "setpts=round(PTS+1.400000/TB),subtitles=filename=/in/movie.mkv:stream_index=1:" +
               kStyle + ",setpts=round(PTS-1.400000/TB)"
        << -1 << ""
        << "";
    // A bitmap track gets no filter; BurnStream carries its stream index, 3, for the engine.
    QTest::newRow("a picture track drawn by the engine")
        << Burn << noFile << 1 << 0 << "3:dvd_subtitle*" << mkv << 0LL << 0LL << true << ""
        << "" << true << "" << 3 << ""
        << "";
    // An output with no pictures cannot be drawn into, so subtitles are disabled with a note.
    QTest::newRow("nothing to draw into") << Burn << "/s/a.srt" << 0 << 0 << ""
                                          << "/out/a.mp3" << 0LL << 0LL << false << ""
                                          << "" << true << "" << -1 << ""
                                          << "***Subtitles not drawn: the output has no pictures";
  }
  // Builds the row's edits and facts from the columns and checks every field of the plan.
  void plans() {
    QFETCH(TSubtitleMode, mode);
    QFETCH(QString, file);
    QFETCH(int, track);
    QFETCH(int, size);
    QFETCH(QString, tracks);
    QFETCH(QString, output);
    QFETCH(qint64, trim);
    QFETCH(qint64, firstTime);
    QFETCH(bool, pictures);
    TRowEdits edits;
    edits.SubtitleMode = mode;
    edits.SubtitleFile = file;
    edits.SubtitleTrack = track;
    edits.SubtitleSize = size;
    TSubtitleFacts facts;
    facts.Tracks = Tracks(tracks);
    facts.InputFile = "/in/movie.mkv";
    facts.InputStartTime = firstTime;
    facts.HasPictures = pictures;
    facts.OutputFile = output;
    facts.TrimStart = trim;
    // A charset is given only when a file is chosen, matching the charenc in the burn rows.
    facts.FileCharset = file.isEmpty() ? QString() : "GB18030";
    facts.FontFamily = kFont;
    const TSubtitlePlan plan = PlanSubtitles(edits, facts);

    QTEST(plan.Codec, "codec");
    // The source is shown as "F.S", or empty when SourceFile is negative.
    QTEST(plan.SourceFile < 0 ? QString()
                              : QString("%1.%2").arg(plan.SourceFile).arg(plan.SourceStream),
          "source");
    QTEST(plan.DisableSubtitles, "disable");
    QTEST(plan.VideoFilter, "filter");
    QTEST(plan.BurnStream, "burnStream");
    QTEST(plan.InputFile, "input");
    QFETCH(QString, note);
    QCOMPARE(plan.Note, note);
    // Only a second input carries a start and charset: the trim, and the FileCharset set above.
    if (!plan.InputFile.isEmpty()) {
      QCOMPARE(plan.InputStart, trim);
      QCOMPARE(plan.InputCharset, QString("GB18030"));
    }
  }

  // A named format overrides the extension, and extensions are matched in any case.
  void theContainerByFormatOrName_data() {
    QTest::addColumn<QString>("format");
    QTest::addColumn<QString>("file");
    QTest::addColumn<int>("holder");
    QTest::newRow("mp4") << ""
                         << "/o/a.MP4" << int(TSubtitleHolder::MovText);
    QTest::newRow("mov") << ""
                         << "/o/a.mov" << int(TSubtitleHolder::MovText);
    QTest::newRow("3gp") << ""
                         << "/o/a.3gp" << int(TSubtitleHolder::MovText);
    QTest::newRow("mkv") << ""
                         << "/o/a.mkv" << int(TSubtitleHolder::Matroska);
    QTest::newRow("avi") << ""
                         << "/o/a.avi" << int(TSubtitleHolder::None);
    QTest::newRow("flv") << ""
                         << "/o/a.flv" << int(TSubtitleHolder::None);
    QTest::newRow("forced ipod") << "ipod"
                                 << "/o/a.m4v" << int(TSubtitleHolder::MovText);
    QTest::newRow("forced matroska") << "matroska"
                                     << "/o/a.x" << int(TSubtitleHolder::Matroska);
    QTest::newRow("forced avi over .mp4") << "avi"
                                          << "/o/a.mp4" << int(TSubtitleHolder::None);
  }
  // Compares the holder found for a format and file name with the expected one.
  void theContainerByFormatOrName() {
    QFETCH(QString, format);
    QFETCH(QString, file);
    QFETCH(int, holder);
    QCOMPARE(int(SubtitleHolderOf(format, file)), holder);
  }

  // The filter text survives the graph parser with the name of a file that has quotes,
  // brackets, commas, colons and backslashes: the subtitles filter opens that very file.
  void aBurnFilterOpensAFileOfAnyName() {
    // The directory and the file are removed when the test ends.
    QTemporaryDir dir;
    // Holds each character the filter graph syntax treats specially.
    const QString name = dir.filePath("it's [1],a:b;c\\d 字幕.srt");
    QFile f(name);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("1\n00:00:00,000 --> 00:00:01,000\n你好\n");
    f.close();
    TRowEdits edits;
    edits.SubtitleMode = TSubtitleMode::Burn;
    edits.SubtitleFile = name;
    TSubtitleFacts facts;
    facts.OutputFile = "/o/a.mp4";
    facts.FontFamily = kFont;
    // A nonzero trim wraps the filter in setpts, so the whole chain is parsed, not just the
    // subtitles part.
    facts.TrimStart = 2000000;
    const TSubtitlePlan plan = PlanSubtitles(edits, facts);

    // avfilter_graph_parse2 only parses; unlinked pads come back in inputs and outputs, which must
    // be freed.
    AVFilterGraph* graph = avfilter_graph_alloc();
    AVFilterInOut* inputs = nullptr;
    AVFilterInOut* outputs = nullptr;
    const int ret =
        avfilter_graph_parse2(graph, plan.VideoFilter.toUtf8().constData(), &inputs, &outputs);
    QVERIFY2(ret >= 0, qPrintable(plan.VideoFilter));
    const AVFilterContext* subtitles = nullptr;
    // Finds the one subtitles instance among the parsed filters.
    for (unsigned i = 0; i < graph->nb_filters; ++i)
      if (QByteArray(graph->filters[i]->filter->name) == "subtitles")
        subtitles = graph->filters[i];
    QVERIFY(subtitles);
    uint8_t* opened = nullptr;
    // av_opt_get allocates the returned string, which is freed with av_free below.
    QVERIFY(av_opt_get(subtitles->priv, "filename", 0, &opened) >= 0);
    QCOMPARE(QString::fromUtf8(reinterpret_cast<char*>(opened)), name);
    av_free(opened);
    avfilter_inout_free(&inputs);
    avfilter_inout_free(&outputs);
    avfilter_graph_free(&graph);
  }

  // ApplySubtitlePlan has forms for the output record and for the second input's record.
  void thePlanGoesIntoTheRecords() {
    TSubtitlePlan plan;
    plan.Codec = "mov_text";
    plan.SourceFile = 1;
    plan.SourceStream = 0;
    plan.InputFile = "/s/a.srt";
    plan.InputStart = 3000000;
    plan.InputCharset = "BIG5";
    plan.VideoFilter = "subtitles=filename=x";
    TOutputOptions out;
    out.Reset();
    out.VideoFilters = "hflip";
    out.ExtOptions = "async=1";
    ApplySubtitlePlan(plan, out);
    QCOMPARE(out.SubtitleCodec, std::string("mov_text"));
    // The source is appended as an ssource=F.S line after the existing ExtOptions.
    QCOMPARE(out.ExtOptions, std::string("async=1\nssource=1.0\n"));
    // The subtitle filter is appended after the record's own filters with a comma.
    QCOMPARE(out.VideoFilters, std::string("hflip,subtitles=filename=x"));
    QVERIFY(!out.DisableSubtitle);
    TInputOptions in;
    in.Reset();
    ApplySubtitlePlan(plan, in);
    QCOMPARE(in.FileName, std::string("/s/a.srt"));
    QCOMPARE(in.TimeStart, int64_t{3000000});
    // The charset goes to the input as a sub_charenc line.
    QCOMPARE(in.ExtOptions, std::string("sub_charenc=BIG5\n"));

    // A bitmap burn writes sburn=0.4 (input 0, stream 4) and sets no codec.
    TSubtitlePlan burn;
    burn.BurnStream = 4;
    burn.DisableSubtitles = true;
    TOutputOptions drawn;
    drawn.Reset();
    ApplySubtitlePlan(burn, drawn);
    QVERIFY(drawn.DisableSubtitle);
    QCOMPARE(drawn.ExtOptions, std::string("sburn=0.4\n"));
    QCOMPARE(drawn.SubtitleCodec, std::string());
  }

  // A match needs the input's exact base name, so a name with .part before the extension does not
  // count. Across these calls, .srt is preferred over .ass, and .ass over .SSA, in any case.
  void theFileBesideTheInput() {
    QTemporaryDir dir;
    auto touch = [&](const QString& AName) {
      QFile f(dir.filePath(AName));
      return f.open(QIODevice::WriteOnly);
    };
    QVERIFY(touch("电影.mkv"));
    QCOMPARE(SubtitleFileBeside(dir.filePath("电影.mkv")), QString());
    QVERIFY(touch("电影.part.srt"));
    QVERIFY(touch("其他.srt"));
    QCOMPARE(SubtitleFileBeside(dir.filePath("电影.mkv")), QString());
    QVERIFY(touch("电影.SSA"));
    QCOMPARE(SubtitleFileBeside(dir.filePath("电影.mkv")), dir.filePath("电影.SSA"));
    QVERIFY(touch("电影.ass"));
    QCOMPARE(SubtitleFileBeside(dir.filePath("电影.mkv")), dir.filePath("电影.ass"));
    QVERIFY(touch("电影.Srt"));
    QCOMPARE(SubtitleFileBeside(dir.filePath("电影.mkv")), dir.filePath("电影.Srt"));
  }

  // Passes only on a machine with such a font installed.
  void aFontWithChineseGlyphs() {
    // Debian's WenQuanYi Micro Hei (set up with the project) or another family with them.
    QVERIFY(!ChineseFontFamily().isEmpty());
  }
};

// Runs the test without a GUI application.
QTEST_GUILESS_MAIN(SubtitlePlanTest)
#include "subtitle_plan_test.moc"
