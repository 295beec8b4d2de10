// The catalogue lists and option lists of the main window, and how a format or option change
// rewrites the selected row.
#include <QComboBox>
#include <QItemSelectionModel>
#include <QStandardItemModel>
#include <QTest>
#include <QTreeView>

#include "app/app_test_env.h"
#include "app/file_list_model.h"
#include "presets/option_code.h"

namespace {

// Collects every entry text of a combo box in display order, so a whole list can be compared in
// one QCOMPARE; a list with no entries gives an empty QStringList.
QStringList Items(QComboBox* list) {
  QStringList items;
  for (int i = 0; i < list->count(); ++i)
    items << list->itemText(i);
  return items;
}

// Adds a row for the format and option entries the window shows, and selects it (which
// restores those same choices).
int AddSelectedRow(TForm1& w, const QString& outputName) {
  // Fills every column with an empty string first, so texts holds fcColumnCount entries and the
  // column constants used below index within range.
  QStringList texts;
  for (int c = 0; c < fcColumnCount; ++c)
    texts << QString();
  texts[fcInputFile] = "/music/a.wav";
  texts[fcOutputFile] = outputName;
  // The code comes from the window's current category and format index; the tests below expect 100
  // * (category + 1) + index, so category 0 with format 6 gives "106".
  texts[fcFormatCode] = QString::number(FormatCode(w.CategoryIndex(), w.FormatIndex()));
  // Reads each option list's current index in list order; the tests read the encoded result as two
  // digits per list, resolution at the start, frame rate at offset 8 and sample rate at the end.
  TOptionIndexes indexes;
  for (int l = 0; l < kOptionListCount; ++l)
    indexes[l] = w.OptionListControl(TOptionList(l))->currentIndex();
  texts[fcOptionCode] = QString::fromStdString(EncodeOptionCode(indexes));
  // The row starts with the window's own choices, so selecting it changes no list before the test
  // makes its own change.
  const int row = w.filesModel->AppendRow(texts);
  // ClearAndSelect with Rows leaves this as the only selected row; the window's format and option
  // changes act on the selected row, which is what the tests observe.
  w.lvFiles->selectionModel()->select(
      w.filesModel->index(row, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  return row;
}

}  // namespace

// Each test builds its own TTestHome before its TForm1, and both end with that test, so no choice
// made in one test reaches the next.
class CatalogueListsTest : public QObject {
  Q_OBJECT

private slots:
  // The first category and its first format, MP3, are current at start-up, and the lists follow
  // that audio format.
  void startUpShowsTheFirstCategoryAndFormat() {
    TTestHome env;
    TForm1 w;
    QCOMPARE(Items(w.bsSkinOfficeComboBox2), QStringList({"常用音频", "常用视频", "MP4视频",
                                                          "iPod视频", "新一代格式", "我的预设"}));
    QCOMPARE(w.bsSkinOfficeComboBox2->currentIndex(), 0);
    // The first category holds thirteen formats.
    QCOMPARE(w.bsSkinOfficeComboBox1->count(), 13);
    QCOMPARE(w.bsSkinOfficeComboBox1->currentText(), QString("MP3 - MPEG Layer-3音频格式(*.mp3)"));
    // An audio format: the four video lists hold one entry each and are disabled.
    QCOMPARE(Items(w.bsSkinComboBox1), QStringList({"该格式无视频"}));
    // The three other video lists each hold "无视频", while the resolution list holds its own text,
    // "该格式无视频".
    for (QComboBox* l : {w.bsSkinComboBox2, w.bsSkinComboBox9, w.bsSkinComboBox4})
      QCOMPARE(Items(l), QStringList({"无视频"}));
    for (QComboBox* l :
         {w.bsSkinComboBox1, w.bsSkinComboBox2, w.bsSkinComboBox9, w.bsSkinComboBox4})
      QVERIFY(!l->isEnabled());
    // The two audio lists stay enabled and show their defaults, 128 kbps and 44100 Hz.
    QCOMPARE(w.bsSkinComboBox3->currentText(), QString("128 kbps"));
    QCOMPARE(w.bsSkinComboBox10->currentText(), QString("44100"));
    QVERIFY(w.bsSkinComboBox3->isEnabled());
    QVERIFY(w.bsSkinComboBox10->isEnabled());
  }

  void choosingACategoryRefillsFormatsAndOptions() {
    TTestHome env;
    TForm1 w;
    // Index 3 is the fourth category, "iPod视频"; choosing it resets the format list to its first
    // entry.
    w.SelectCategory(3);
    QCOMPARE(w.bsSkinOfficeComboBox1->count(), 14);
    QCOMPARE(w.bsSkinOfficeComboBox1->currentIndex(), 0);
    QCOMPARE(w.bsSkinOfficeComboBox1->currentText(), QString("iPod (320X240) 高清晰视频(*.mp4)"));
    for (int l = 0; l < kOptionListCount; ++l)
      QVERIFY(w.OptionListControl(TOptionList(l))->isEnabled());  // a video format again
    // More than one entry shows the resolution list was refilled for a video format rather than
    // left holding its single audio placeholder.
    QVERIFY(w.bsSkinComboBox1->count() > 1);
  }

  void todaysFormatsShowWhatTheirOutputsHave() {
    TTestHome env;
    TForm1 w;
    // Index 4 is "新一代格式", whose twelve formats are compared in full below.
    w.SelectCategory(4);
    QCOMPARE(
        Items(w.bsSkinOfficeComboBox1),
        QStringList({"MP4 - H.265/HEVC高效视频格式(*.mp4)", "MKV - H.265/HEVC高效视频格式(*.mkv)",
                     "MP4 - AV1视频格式(*.mp4)", "WebM - VP9网页视频格式(*.webm)",
                     "WebM - AV1网页视频格式(*.webm)", "MP4 - H.264 1080P高清视频格式(*.mp4)",
                     "Opus音频格式(*.opus)", "GIF动画格式(*.gif)",
                     "MP4 - 仅换容器，不重新编码(*.mp4)", "MKV - 仅换容器，不重新编码(*.mkv)",
                     "MOV - 仅换容器，不重新编码(*.mov)", "TS - 仅换容器，不重新编码(*.ts)"}));
    QCOMPARE(w.bsSkinOfficeComboBox1->currentIndex(), 0);
    // The resolution list runs from keeping the input's size up to 3840*2160.
    QCOMPARE(w.bsSkinComboBox1->itemText(0), QString("保持原分辨率"));
    QCOMPARE(w.bsSkinComboBox1->itemText(w.bsSkinComboBox1->count() - 1), QString("3840*2160"));
    // This category's video bitrate list starts on a constant quality setting and ends at 20000
    // kbps.
    QCOMPARE(w.bsSkinComboBox2->currentText(), QString("恒定质量(CRF 28)"));
    QCOMPARE(w.bsSkinComboBox2->itemText(w.bsSkinComboBox2->count() - 1), QString("20000 kbps"));
    QCOMPARE(w.bsSkinComboBox9->itemText(w.bsSkinComboBox9->count() - 1), QString("60.00"));
    for (int l = 0; l < kOptionListCount; ++l)
      QVERIFY(w.OptionListControl(TOptionList(l))->isEnabled());
    // Opus: no picture, the four video lists disabled; 32 to 256 kbps at 48000 Hz.
    w.SelectFormat(6);
    for (QComboBox* l :
         {w.bsSkinComboBox1, w.bsSkinComboBox2, w.bsSkinComboBox9, w.bsSkinComboBox4})
      QVERIFY(!l->isEnabled());
    QVERIFY(w.bsSkinComboBox3->isEnabled());
    QCOMPARE(w.bsSkinComboBox3->itemText(0), QString("32 kbps"));
    QCOMPARE(w.bsSkinComboBox3->itemText(w.bsSkinComboBox3->count() - 1), QString("256 kbps"));
    // Opus offers 48000 Hz as its only sample rate.
    QCOMPARE(Items(w.bsSkinComboBox10), QStringList({"48000"}));
    // GIF: no sound, the two audio lists disabled; 480 wide at 10 pictures a second.
    w.SelectFormat(7);
    QVERIFY(!w.bsSkinComboBox3->isEnabled());
    QVERIFY(!w.bsSkinComboBox10->isEnabled());
    QCOMPARE(w.bsSkinComboBox3->currentText(), QString("无音频"));
    for (QComboBox* l : {w.bsSkinComboBox1, w.bsSkinComboBox2, w.bsSkinComboBox9})
      QVERIFY(l->isEnabled());
    QCOMPARE(w.bsSkinComboBox1->currentText(), QString("480*等比例"));
    QCOMPARE(w.bsSkinComboBox9->currentText(), QString("10.00"));
    // The container only: each list keeps the input's value, and nothing else.
    w.SelectFormat(8);
    // One text per option list, in list order: resolution, video bitrate, frame rate, audio
    // bitrate, sample rate, video mode; "保持原比特率" appears twice because both bitrate lists use it.
    const QStringList keep = {"保持原分辨率", "保持原比特率", "保持原帧速率",
                              "保持原比特率", "保持原采样率", "保持原视频模式"};
    for (int l = 0; l < kOptionListCount; ++l) {
      QComboBox* list = w.OptionListControl(TOptionList(l));
      QVERIFY(list->isEnabled());
      QCOMPARE(Items(list), QStringList{keep[l]});
    }
    // Back to a classic video format: every list enabled again.
    w.SelectCategory(1);
    for (int l = 0; l < kOptionListCount; ++l)
      QVERIFY(w.OptionListControl(TOptionList(l))->isEnabled());
  }

  void todaysCategoryHasAPictureOfItsOwn() {
    TTestHome env;
    TForm1 w;
    // The category's icon is drawn at 16 by 16; the != on QImage compares pixels, so each of the
    // first four categories must look different from it.
    const QImage own = w.bsSkinOfficeComboBox2->itemIcon(4).pixmap(16, 16).toImage();
    QVERIFY(!own.isNull());
    for (int c = 0; c < 4; ++c)
      QVERIFY(w.bsSkinOfficeComboBox2->itemIcon(c).pixmap(16, 16).toImage() != own);
  }

  void aFormatWhoseEncoderIsMissingIsGreyedOut() {
    TTestHome env;
    TMainWindowServices services;
    // Only libx265 and libopus are reported missing; every other encoder name counts as present.
    services.hasEncoder = [](const std::string& AName) {
      return AName != "libx265" && AName != "libopus";
    };
    {
      TForm1 w(services);
      w.SelectCategory(4);
      auto* model = qobject_cast<QStandardItemModel*>(w.bsSkinOfficeComboBox1->model());
      QVERIFY(model);
      // One tooltip for each of the category's first eight formats; an empty tooltip means the
      // format stays enabled, and the loop checks the enabled state and the tooltip together.
      const QStringList tips = {"缺少编码器：libx265",
                                "缺少编码器：libx265",
                                "",
                                "缺少编码器：libopus",
                                "缺少编码器：libopus",
                                "",
                                "缺少编码器：libopus",
                                ""};
      for (int f = 0; f < tips.size(); ++f) {
        QCOMPARE(model->item(f)->isEnabled(), tips[f].isEmpty());
        QCOMPARE(w.bsSkinOfficeComboBox1->itemData(f, Qt::ToolTipRole).toString(), tips[f]);
      }
      // The first format that converts is chosen.
      QCOMPARE(w.bsSkinOfficeComboBox1->currentText(), QString("MP4 - AV1视频格式(*.mp4)"));
    }
    // The classic formats are never greyed.
    TMainWindowServices none;
    // Every encoder is reported missing, yet all of category 1's formats stay enabled and index 0
    // stays current; the braces above end the first window before this one is built.
    none.hasEncoder = [](const std::string&) { return false; };
    TForm1 classic(none);
    classic.SelectCategory(1);
    auto* classicModel = qobject_cast<QStandardItemModel*>(classic.bsSkinOfficeComboBox1->model());
    for (int f = 0; f < classic.bsSkinOfficeComboBox1->count(); ++f)
      QVERIFY(classicModel->item(f)->isEnabled());
    QCOMPARE(classic.bsSkinOfficeComboBox1->currentIndex(), 0);
  }

  void formatDefaults_data() {
    QTest::addColumn<int>("category");
    QTest::addColumn<QString>("format");
    // Only as many lists are checked as a row gives values for, and an empty value skips its list,
    // so the iPod row checks resolution and aspect only.
    QTest::addColumn<QStringList>("shown");  // resolution, video bitrate, frame rate, aspect
    // The disc formats show the standard's values (PAL), which their outputs take.
    QTest::newRow("DVD") << 1 << "DVD - 视频格式(*.mpg)"
                         << QStringList({"720*576", "6000 kbps", "25.00"});
    QTest::newRow("SVCD") << 1 << "SVCD - 视频格式(*.mpg)"
                          << QStringList({"480*576", "2040 kbps", "25.00"});
    QTest::newRow("VCD") << 1 << "VCD - 视频格式(*.mpg)"
                         << QStringList({"352*288", "1150 kbps", "25.00"});
    QTest::newRow("iPod touch wide") << 3 << "iPod touch MPEG-4 480P宽屏视频(*.mp4)"
                                     << QStringList({"640*272", "", "", "宽屏视频16:9模式"});
  }

  void formatDefaults() {
    QFETCH(int, category);
    QFETCH(QString, format);
    QFETCH(QStringList, shown);
    TTestHome env;
    TForm1 w;
    w.SelectCategory(category);
    // indexOf gives -1 for a text not in the list; QVERIFY2 stops the row before SelectFormat
    // could get -1.
    const int index = Items(w.bsSkinOfficeComboBox1).indexOf(format);
    QVERIFY2(index >= 0, qPrintable(format));
    w.SelectFormat(index);
    // The lists are in the same order as the shown column: resolution, video bitrate, frame rate,
    // aspect.
    QComboBox* lists[] = {w.bsSkinComboBox1, w.bsSkinComboBox2, w.bsSkinComboBox9,
                          w.bsSkinComboBox4};
    for (int i = 0; i < shown.size(); ++i)
      if (!shown[i].isEmpty())
        QCOMPARE(lists[i]->currentText(), shown[i]);
  }

  void amrOffersItsOwnLists() {
    TTestHome env;
    TForm1 w;
    // AMR is looked up in the start-up category, so no SelectCategory call is needed.
    const int amr = Items(w.bsSkinOfficeComboBox1).indexOf("AMR-手机音频格式(*.amr)");
    QVERIFY(amr >= 0);
    w.SelectFormat(amr);
    QCOMPARE(w.bsSkinComboBox3->itemText(0), QString("4.75 kbps"));
    QCOMPARE(w.bsSkinComboBox3->itemText(w.bsSkinComboBox3->count() - 1), QString("12.2 kbps"));
    QCOMPARE(w.bsSkinComboBox3->currentText(), QString("7.4 kbps"));
    // AMR's sample rate list holds 8000 Hz alone.
    QCOMPARE(Items(w.bsSkinComboBox10), QStringList({"8000"}));
  }

  void formatChangeWithoutSelectedRowChangesNoRow() {
    TTestHome env;
    TForm1 w;
    AddSelectedRow(w, "a.mp3");
    // With the selection cleared, the category change below must leave row 0's format code and
    // output name exactly as AddSelectedRow wrote them.
    w.lvFiles->selectionModel()->clearSelection();
    const QString before =
        w.filesModel->Text(0, fcFormatCode) + w.filesModel->Text(0, fcOutputFile);
    w.SelectCategory(1);
    QCOMPARE(w.filesModel->Text(0, fcFormatCode) + w.filesModel->Text(0, fcOutputFile), before);
    // fcVideoCodec stays empty, as AddSelectedRow left it, so no part of the format's parameter
    // set was written either.
    QVERIFY(w.filesModel->Text(0, fcVideoCodec).isEmpty());
  }

  void formatChangeRewritesTheSelectedRow_data() {
    QTest::addColumn<int>("category");
    QTest::addColumn<QString>("format");
    QTest::addColumn<QString>("outputName");
    QTest::addColumn<QString>("code");
    // An empty output name or code skips that check; FLAC gives no code, so only the formula below
    // checks it.
    QTest::newRow("RA") << 0 << "RA - RealAudio音频格式(*.ra)"
                        << "a.ra"
                        << "106";
    QTest::newRow("FLAC") << 0 << "FLAC-音频格式(*.flac)"
                          << "a.flac"
                          << "";
    // An empty format text means index 3, the fourth format of category 1, whose code 100 * (1 +
    // 1) + 3 gives "203".
    QTest::newRow("fourth video format") << 1 << ""
                                         << ""
                                         << "203";
  }

  void formatChangeRewritesTheSelectedRow() {
    QFETCH(int, category);
    QFETCH(QString, format);
    QFETCH(QString, outputName);
    QFETCH(QString, code);
    TTestHome env;
    TForm1 w;
    const int row = AddSelectedRow(w, "a.mp3");
    w.SelectCategory(category);
    const int index = format.isEmpty() ? 3 : Items(w.bsSkinOfficeComboBox1).indexOf(format);
    QVERIFY(index >= 0);
    w.SelectFormat(index);
    if (!outputName.isEmpty())
      QCOMPARE(w.filesModel->Text(row, fcOutputFile), outputName);
    // The format code follows the category and index actually chosen, not the one AddSelectedRow
    // recorded.
    QCOMPARE(w.filesModel->Text(row, fcFormatCode).toInt(), 100 * (category + 1) + index);
    if (!code.isEmpty())
      QCOMPARE(w.filesModel->Text(row, fcFormatCode), code);
    // Columns 11 to 24 come from the format's parameter set: "True"/"False" for no video.
    QCOMPARE(w.filesModel->Text(row, fcNoVideo),
             category == 0 ? QString("True") : QString("False"));
    // A change of format rewrites the option code too, and it always keeps twelve characters.
    QCOMPARE(w.filesModel->Text(row, fcOptionCode).size(), 12);
  }

  void dvdRowGetsTargetAndNorm() {
    TTestHome env;
    TForm1 w;
    const int row = AddSelectedRow(w, "a.mp3");
    w.SelectCategory(1);
    w.SelectFormat(Items(w.bsSkinOfficeComboBox1).indexOf("DVD - 视频格式(*.mpg)"));
    // A DVD row gets the "dvd" target type and the PAL norm, an empty file extension, and an
    // output name ending in .mpg.
    QCOMPARE(w.filesModel->Text(row, fcTargetType), QString("dvd"));
    QCOMPARE(w.filesModel->Text(row, fcNormType), QString("PAL"));
    QCOMPARE(w.filesModel->Text(row, fcFileExt), QString());
    QCOMPARE(w.filesModel->Text(row, fcNoVideo), QString("False"));
    QCOMPARE(w.filesModel->Text(row, fcOutputFile), QString("a.mpg"));
  }

  void optionChangeRewritesItsPairAndColumn() {
    TTestHome env;
    TForm1 w;
    w.SelectCategory(1);  // a video format, all lists enabled
    const int row = AddSelectedRow(w, "a.avi");
    w.SelectFormat(0);
    const QString code = w.filesModel->Text(row, fcOptionCode);
    w.SetOptionIndex(olFrameRate, 10);  // "29.97"
    // The frame rate's index sits at offsets 8 and 9 as two digits, so index 10 reads "10" and
    // index 3 reads "03".
    QCOMPARE(w.filesModel->Text(row, fcOptionCode).mid(8, 2), QString("10"));
    QCOMPARE(w.filesModel->Text(row, fcFrameRate), QString("29.97"));
    w.SetOptionIndex(olFrameRate, 3);
    QCOMPARE(w.filesModel->Text(row, fcOptionCode).mid(8, 2), QString("03"));
    // Only the frame rate's pair changes; the eight characters before it keep the other lists'
    // indexes.
    QCOMPARE(w.filesModel->Text(row, fcOptionCode).left(8), code.left(8));
    w.SetOptionIndex(olVideoBitrate, 3);
    // The bitrate column holds the list's number times 1000, so a list text of "1000 kbps" would
    // give "1000000".
    QCOMPARE(w.filesModel->Text(row, fcVideoBitrate),
             QString::number(w.bsSkinComboBox2->currentText().section(' ', 0, 0).toInt() * 1000));
  }

  void optionChangeWithTheSameTextRaisesNothing() {
    TTestHome env;
    TForm1 w;
    w.SelectCategory(1);
    const int row = AddSelectedRow(w, "a.avi");
    w.SelectFormat(0);
    w.SetOptionIndex(olResolution, 24);
    QCOMPARE(w.filesModel->Text(row, fcOptionCode).left(2), QString("24"));
    w.SetOptionIndex(olResolution, 25);  // "1920*1200" again: no change handling
    QCOMPARE(w.bsSkinComboBox1->currentIndex(), 25);
    // The row still reads 24: the move to index 25 left the option code as it was, even though the
    // list now shows index 25.
    QCOMPARE(w.filesModel->Text(row, fcOptionCode).left(2), QString("24"));
  }

  void userChoiceOfAnOptionIsRecorded() {
    TTestHome env;
    TForm1 w;
    w.SelectCategory(1);
    const int row = AddSelectedRow(w, "a.avi");
    w.SelectFormat(0);
    // Setting the combo box directly, instead of calling SetOptionIndex, still rewrites the row's
    // sample rate and its last two code digits.
    w.bsSkinComboBox10->setCurrentIndex(0);  // as the user's choice does
    QCOMPARE(w.filesModel->Text(row, fcSampleRate), w.bsSkinComboBox10->itemText(0));
    QCOMPARE(w.filesModel->Text(row, fcOptionCode).right(2), QString("00"));
  }

  void optionChangeWithoutSelectedRowChangesNothing() {
    TTestHome env;
    TForm1 w;
    w.SelectCategory(1);
    // Params() is copied before the change, so its frame rate can be compared afterwards.
    const TParameterSet before = w.Params();
    w.SetOptionIndex(olFrameRate, 2);
    // With no row selected, changing the frame rate list leaves Params()' frame rate as it was.
    QCOMPARE(w.Params().Video_FrameRate, before.Video_FrameRate);
  }

  void selectingTheSameCategoryAgainRefills() {
    TTestHome env;
    TForm1 w;
    w.SelectCategory(1);
    w.SelectFormat(5);
    // Choosing category 1 again refills its fifteen formats and resets the current format from 5
    // back to 0.
    w.SelectCategory(1);
    QCOMPARE(w.bsSkinOfficeComboBox1->currentIndex(), 0);
    QCOMPARE(w.bsSkinOfficeComboBox1->count(), 15);
  }
};

// QTEST_MAIN creates the application object and runs each private slot in turn, running a slot
// once for each row of its _data slot; the .moc include is needed because a Q_OBJECT class is
// declared in this .cpp file.
QTEST_MAIN(CatalogueListsTest)
#include "catalogue_lists_test.moc"
