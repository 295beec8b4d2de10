// What a row's edits make of its task: the option lines and filter texts the engine gets for
// each edit, from the edits and the probed input, and the edits an input cannot take.
#include <QtTest>

extern "C" {
#include <libavfilter/avfilter.h>
}

#include "app/core/edit_plan.h"

namespace {

// The plan's option lines as "name=value" joined by " | ".
QString Lines(const TEditPlan& APlan) {
  // Joins the plan's option pairs in their stored order, so each expected string below also checks
  // the order in which PlanEdits emits its lines.
  QStringList lines;
  for (const auto& [name, value] : APlan.Options)
    lines << QString::fromStdString(name + "=" + value);
  return lines.join(" | ");
}

// Builds the probed facts of an input, with a 320x240 picture unless given otherwise; an audio
// track count of -1 stands for an input that was not probed.
TInputFacts Facts(int AAudioTracks, int ARotation = 0, int AWidth = 320, int AHeight = 240) {
  TInputFacts f;
  f.AudioTracks = AAudioTracks;
  f.Rotation = ARotation;
  f.Width = AWidth;
  f.Height = AHeight;
  return f;
}

// Every row's plan has these first and last: the input's tags kept, automatic deinterlacing.
const QString kKeepTags = "map_meta_data=0:0";
// This is the last line while Deinterlace keeps its default. On and Off replace it with
// deinterlace=1 and deinterlace=0, and the volume and loudness lines follow it.
const QString kAutoDeinterlace = "deinterlace=auto";

}  // namespace

// Both types are declared as metatypes so that QTest::addColumn and QFETCH can carry them as data
// columns.
Q_DECLARE_METATYPE(TRowEdits)
Q_DECLARE_METATYPE(TInputFacts)

class EditPlanTest : public QObject {
  Q_OBJECT

private slots:
  // Each edit's lines, between the lines every plan has.
  void optionLines_data() {
    QTest::addColumn<TRowEdits>("edits");
    QTest::addColumn<TInputFacts>("facts");
    QTest::addColumn<QString>("lines");  // between kKeepTags and the deinterlace line
    QTest::addColumn<QString>("deinterlace");
    TRowEdits e;
    // With zero or one audio track and no track chosen, the plan has no atrack line at all.
    QTest::newRow("nothing edited, one audio track") << e << Facts(1) << "" << kAutoDeinterlace;
    QTest::newRow("no audio at all") << e << Facts(0) << "" << kAutoDeinterlace;
    // With two tracks the default choice is written out as atrack=1 instead of being left
    // implicit.
    QTest::newRow("the first of two tracks, named")
        << e << Facts(2) << "atrack=1" << kAutoDeinterlace;
    e.AudioTrack = 3;
    QTest::newRow("the third track") << e << Facts(3) << "atrack=3" << kAutoDeinterlace;
    // An unknown track count (-1) is not checked against the chosen track, so atrack=3 passes
    // here, while it is refused against a count of 2.
    QTest::newRow("a track of an input not probed")
        << e << Facts(-1) << "atrack=3" << kAutoDeinterlace;
    e.AudioTrack = TRowEdits::kAllAudioTracks;
    QTest::newRow("all tracks") << e << Facts(1) << "atrack=all" << kAutoDeinterlace;

    e = TRowEdits{};
    e.CropTop = 10;
    e.CropBottom = 20;
    e.CropLeft = 4;
    e.CropRight = 6;
    // Top 10 plus bottom 20 gives h=ih-30 and y=10; left 4 plus right 6 gives w=iw-10 and x=4.
    QTest::newRow("margins cropped, in pixels of the input")
        << e << Facts(1) << "vfin=crop=w=iw-10:h=ih-30:x=4:y=10:exact=1" << kAutoDeinterlace;
    // AutoCrop replaces the margins line with autocrop=1, even though the margins above are still
    // set.
    e.AutoCrop = true;
    QTest::newRow("the borders found instead of the margins")
        << e << Facts(1) << "autocrop=1" << kAutoDeinterlace;

    e = TRowEdits{};
    e.Rotate = 90;
    QTest::newRow("a quarter turn clockwise")
        << e << Facts(1) << "vfin=transpose=clock" << kAutoDeinterlace;
    e.Rotate = 180;
    QTest::newRow("a half turn") << e << Facts(1) << "vfin=hflip,vflip" << kAutoDeinterlace;
    e.Rotate = 270;
    QTest::newRow("three quarters") << e << Facts(1) << "vfin=transpose=cclock" << kAutoDeinterlace;
    e.Rotate = 0;
    QTest::newRow("a phone clip turned upright")
        << e << Facts(1, 90) << "vfin=transpose=clock" << kAutoDeinterlace;
    // The tag's 90 plus the asked 270 makes a full turn, so no transpose line is emitted.
    e.Rotate = 270;
    QTest::newRow("upright, then turned as asked: the two add up")
        << e << Facts(1, 90) << "" << kAutoDeinterlace;
    // With AutoRotate off only the asked 270 counts, giving the counter-clockwise transpose.
    e.AutoRotate = false;
    QTest::newRow("the rotation tag not followed")
        << e << Facts(1, 90) << "vfin=transpose=cclock" << kAutoDeinterlace;

    e = TRowEdits{};
    e.FlipHorizontal = true;
    QTest::newRow("mirrored") << e << Facts(1) << "vfin=hflip" << kAutoDeinterlace;
    e.FlipVertical = true;
    e.Rotate = 90;
    e.CropTop = 2;
    // The crop with only CropTop=2 still writes the zero margins (iw-0, x=0), and the flips come
    // after the turn.
    QTest::newRow("crop, turn, then the flips, in that order")
        << e << Facts(1) << "vfin=crop=w=iw-0:h=ih-2:x=0:y=2:exact=1,transpose=clock,hflip,vflip"
        << kAutoDeinterlace;

    e = TRowEdits{};
    e.Deinterlace = TDeinterlace::On;
    QTest::newRow("every picture deinterlaced") << e << Facts(1) << ""
                                                << "deinterlace=1";
    e.Deinterlace = TDeinterlace::Off;
    QTest::newRow("none deinterlaced") << e << Facts(1) << ""
                                       << "deinterlace=0";

    e = TRowEdits{};
    e.VolumeDb = -3.5;
    e.LoudnessLufs = -16;
    // The volume line comes before loudness, and both follow the deinterlace line.
    QTest::newRow("volume, then loudness")
        << e << Facts(1) << "" << kAutoDeinterlace + " | af=volume=-3.5dB | loudnorm=-16";

    e = TRowEdits{};
    e.Title = "新\n标题";
    e.Album = "专辑<CRLF>二";
    // Both the newline and the literal <CRLF> text are expected to become a single space, so each
    // tag stays on one option line.
    QTest::newRow("tags given, each on one line")
        << e << Facts(1) << "metadata=title=新 标题 | metadata=album=专辑 二" << kAutoDeinterlace;
  }
  void optionLines() {
    QFETCH(TRowEdits, edits);
    QFETCH(TInputFacts, facts);
    QFETCH(QString, lines);
    QFETCH(QString, deinterlace);
    // Empty format filters and no watermark leave VideoFilters empty, because crop and turn travel
    // as vfin option lines.
    const TEditPlan plan = PlanEdits(edits, facts, "");
    QVERIFY2(plan.Error.isEmpty(), qPrintable(plan.Error));
    QStringList expected{kKeepTags};
    if (!lines.isEmpty())
      expected << lines;
    expected << deinterlace;
    QCOMPARE(Lines(plan), expected.join(" | "));
    QVERIFY(plan.VideoFilters.empty());
  }

  // The watermark at the output's size: a text, a picture, both, and before the format's own
  // filters (which then take its output).
  void watermark_data() {
    QTest::addColumn<TRowEdits>("edits");
    QTest::addColumn<QString>("formatFilters");
    QTest::addColumn<QString>("filters");
    TRowEdits e;
    QTest::newRow("none, the format's filters stay") << e << "scale=480:-2"
                                                     << "scale=480:-2";
    e.WatermarkText = "水印";
    // Defaults as expected here: a 24-point white text at opacity 1.00, 10 pixels in from the
    // bottom right corner.
    QTest::newRow("a text in the bottom right corner")
        << e << ""
        << "[in]drawtext=font=WenQuanYi Micro Hei:text=水印:expansion=none:fontsize=24:"
           "fontcolor=#ffffff@1.00:x=w-text_w-10:y=h-text_h-10[out]";
    e.WatermarkText = "a:b,c'd";
    e.WatermarkFont = "DejaVu Sans";
    e.WatermarkCorner = TCorner::TopLeft;
    e.WatermarkMargin = 4;
    e.WatermarkOpacity = 50;
    e.WatermarkColor = "#ff0000";
    // Margin 4 in the top left gives x=4:y=4, and opacity 50 gives @0.50; the colon, comma and
    // quote of the text come out escaped.
    QTest::newRow("escaped text, top left, half opaque")
        << e << ""
        << "[in]drawtext=font=DejaVu Sans:text=a\\\\:b\\,c\\\\\\'d:expansion=none:fontsize=24:"
           "fontcolor=#ff0000@0.50:x=4:y=4[out]";
    e = TRowEdits{};
    e.WatermarkImage = "/媒体/logo [1].png";
    e.WatermarkCorner = TCorner::TopRight;
    // The brackets in the picture's path are escaped for the movie source, and the top right
    // corner gives x=W-w-10:y=10.
    QTest::newRow("a picture in the top right corner")
        << e << ""
        << "movie=/媒体/logo \\[1\\].png,format=rgba,colorchannelmixer=aa=1.00[vwm];"
           "[in][vwm]overlay=x=W-w-10:y=10[out]";
    e.WatermarkText = "T";
    e.WatermarkCorner = TCorner::BottomLeft;
    // The picture is overlaid first, then the text is drawn on it; the result is labelled [vwmout]
    // and fed into the format's own graph.
    QTest::newRow("both, before the format's filters")
        << e << "split[a][b];[a]palettegen[p];[b][p]paletteuse"
        << "movie=/媒体/logo \\[1\\].png,format=rgba,colorchannelmixer=aa=1.00[vwm];"
           "[in][vwm]overlay=x=10:y=H-h-10,drawtext=font=WenQuanYi Micro Hei:text=T:"
           "expansion=none:fontsize=24:fontcolor=#ffffff@1.00:x=10:y=h-text_h-10[vwmout];"
           "[vwmout]split[a][b];[a]palettegen[p];[b][p]paletteuse";
  }
  void watermark() {
    QFETCH(TRowEdits, edits);
    QFETCH(QString, formatFilters);
    QFETCH(QString, filters);
    const TEditPlan plan = PlanEdits(edits, Facts(1), formatFilters.toStdString());
    QCOMPARE(QString::fromStdString(plan.VideoFilters), filters);
  }

  // Edits the input cannot take fail the row with a reason.
  void refused_data() {
    QTest::addColumn<TRowEdits>("edits");
    QTest::addColumn<TInputFacts>("facts");
    QTest::addColumn<QString>("error");
    TRowEdits e;
    e.AudioTrack = 3;
    // The refusal states the input's track count, including zero for an input without sound.
    QTest::newRow("a track beyond the input's") << e << Facts(2) << "只有 2 条音轨";
    QTest::newRow("a track of an input without sound") << e << Facts(0) << "只有 0 条音轨";
    e = TRowEdits{};
    e.CropLeft = 200;
    e.CropRight = 120;
    // A left margin of 200 plus a right margin of 120 equals the width of 320, leaving no picture,
    // so the error names the 320x240 size.
    QTest::newRow("margins as wide as the picture") << e << Facts(1) << "(320x240)";
    e = TRowEdits{};
    e.CropTop = 240;
    QTest::newRow("a margin as high as the picture") << e << Facts(1) << "(320x240)";
    e = TRowEdits{};
    e.LoudnessLufs = -80;
    QTest::newRow("a loudness no one hears") << e << Facts(1) << "LUFS";
  }
  void refused() {
    QFETCH(TRowEdits, edits);
    QFETCH(TInputFacts, facts);
    QFETCH(QString, error);
    const TEditPlan plan = PlanEdits(edits, facts, "");
    QVERIFY2(plan.Error.contains(error), qPrintable(plan.Error));
  }

  // The preview's filters: the picture edits as one graph from "in" to "out", in the run's
  // order (deinterlacing, crop, turn, flips, watermark); the graph parses.
  void previewFilters_data() {
    QTest::addColumn<TRowEdits>("edits");
    QTest::addColumn<int>("rotation");
    QTest::addColumn<QString>("filters");
    TRowEdits e;
    e.Deinterlace = TDeinterlace::Off;
    // Deinterlace set to Off with nothing else edited gives an empty graph, which the test below
    // does not parse.
    QTest::newRow("none") << e << 0 << "";
    QTest::newRow("the input's turn") << e << 90 << "transpose=clock";
    e.AutoRotate = false;
    QTest::newRow("the input's turn not followed") << e << 90 << "";
    e = TRowEdits{};
    // The default deinterlace mode previews as yadif limited to frames flagged interlaced; On
    // gives plain yadif.
    QTest::newRow("interlaced pictures only") << e << 0 << "yadif=deint=interlaced";
    e.Deinterlace = TDeinterlace::On;
    e.CropTop = 8;
    e.FlipHorizontal = true;
    e.Rotate = 180;
    // The half turn previews as hflip,vflip, and the horizontal flip adds one more hflip after it.
    QTest::newRow("every picture, crop, turn, flip")
        << e << 0 << "yadif,crop=w=iw-0:h=ih-8:x=0:y=8:exact=1,hflip,vflip,hflip";
    e = TRowEdits{};
    e.Deinterlace = TDeinterlace::Off;
    e.WatermarkText = "T";
    const QString text =
        "drawtext=font=WenQuanYi Micro Hei:text=T:expansion=none:fontsize=24:"
        "fontcolor=#ffffff@1.00:x=w-text_w-10:y=h-text_h-10[out]";
    QTest::newRow("a watermark alone") << e << 0 << "[in]" + text;
    e.FlipVertical = true;
    // A picture edit before the watermark ends in [vedit], which the text then takes as its input.
    QTest::newRow("a flip, then the watermark") << e << 0 << "[in]vflip[vedit];[vedit]" + text;
  }
  void previewFilters() {
    QFETCH(TRowEdits, edits);
    QFETCH(int, rotation);
    QFETCH(QString, filters);
    TInputFacts facts = Facts(1);
    facts.Rotation = rotation;
    const std::string graph = PreviewFilters(edits, facts);
    QCOMPARE(QString::fromStdString(graph), filters);
    if (graph.empty())
      return;
    // The parse leaves the graph's open in and out labels in inputs and outputs; both lists and
    // the graph are freed before the result is checked, so a failing row does not leak them.
    AVFilterGraph* g = avfilter_graph_alloc();
    AVFilterInOut* inputs = nullptr;
    AVFilterInOut* outputs = nullptr;
    const int r = avfilter_graph_parse2(g, graph.c_str(), &inputs, &outputs);
    avfilter_inout_free(&inputs);
    avfilter_inout_free(&outputs);
    avfilter_graph_free(&g);
    QVERIFY2(r >= 0, graph.c_str());
  }

  // The plan goes after the format's option text, and its filters replace the record's.
  void appliedToTheRecord() {
    TOutputOptions oo;
    oo.ExtOptions = "threads=2";
    oo.VideoFilters = "scale=480:-2";
    TRowEdits e;
    e.Rotate = 90;
    // The plan's lines are appended after the format's ExtOptions, one per line, each ending in a
    // newline. VideoFilters keeps the format's scale because there is no watermark to put before
    // it.
    ApplyEditPlan(PlanEdits(e, Facts(1), oo.VideoFilters), oo);
    QCOMPARE(QString::fromStdString(oo.ExtOptions),
             QString("threads=2\nmap_meta_data=0:0\nvfin=transpose=clock\ndeinterlace=auto\n"));
    QCOMPARE(QString::fromStdString(oo.VideoFilters), QString("scale=480:-2"));
  }
};

QTEST_GUILESS_MAIN(EditPlanTest)
#include "edit_plan_test.moc"
