// An output name is made free whenever it changes and again at the start: a row's new format,
// a rename, a conversion again never lead a run onto a file the user did not ask to replace
// (with "自动重命名输出文件", the default), nor onto another row's output.
#include <QCryptographicHash>
#include <QLineEdit>

#include "app/media_fixtures.h"
#include "app/row_gestures.h"

namespace {

QByteArray Hash(const QString& APath) {
  QFile file(APath);
  if (!file.open(QIODevice::ReadOnly))
    return {};
  return QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256);
}

bool Plant(const QString& APath) { return WriteText(APath, "a file of the user's\n"); }

}  // namespace

class OutputNamesTest : public QObject {
  Q_OBJECT

private slots:
  void namesStayFreeAsTheyChange() {
    TWindowFixture f;
    const QString out = f.env.home.path() + "/out";
    QVERIFY(QDir().mkpath(out));
    f.w->SetOutputFolderForRun(out);
    QVERIFY(MakeTone(f.Media("tone.wav"), 1.0));
    QVERIFY(Plant(out + "/tone.mp4"));
    const QByteArray planted = Hash(out + "/tone.mp4");

    // Added as AVI, then the row's format changed to MP4: tone.mp4 is the user's.
    QVERIFY(ChooseInList(f.w->bsSkinOfficeComboBox2, "常用视频"));
    QVERIFY(ChooseInList(f.w->bsSkinOfficeComboBox1, "AVI - 音频视频交错格式(*.avi)"));
    f.Add({"tone.wav"});
    QCOMPARE(f.Text(0, fcOutputFile), QString("tone.avi"));
    ClickRow(*f.w, 0);
    QVERIFY(ChooseInList(f.w->bsSkinOfficeComboBox2, "MP4视频"));
    QVERIFY(ChooseInList(f.w->bsSkinOfficeComboBox1, "MP4 H264编码视频(*.mp4)"));
    QCOMPARE(f.Text(0, fcOutputFile), QString("tone_1.mp4"));
    QVERIFY(f.Run());
    QCOMPARE(f.w->filesModel->Status(0).State, TRowState::Finished);
    QCOMPARE(Hash(out + "/tone.mp4"), planted);
    const QByteArray first = Hash(out + "/tone_1.mp4");
    QVERIFY(!first.isEmpty());
    // The same format chosen again changes nothing: the finished row keeps its output's name.
    ClickRow(*f.w, 0);
    QVERIFY(ChooseInList(f.w->bsSkinOfficeComboBox1, "MP4 H264编码视频(*.mp4)"));
    QCOMPARE(f.Text(0, fcOutputFile), QString("tone_1.mp4"));
    QCOMPARE(f.w->filesModel->Status(0).State, TRowState::Finished);

    // The finished row takes another MP4 format: it is converted again beside its first output.
    ClickRow(*f.w, 0);
    QVERIFY(ChooseInList(f.w->bsSkinOfficeComboBox1, "MPEG-4视频高清晰视频(*.mp4)"));
    QCOMPARE(f.w->filesModel->Status(0).State, TRowState::Ready);
    QCOMPARE(f.Text(0, fcOutputFile), QString("tone_2.mp4"));
    QVERIFY(f.Run());
    QCOMPARE(Hash(out + "/tone_1.mp4"), first);
    QVERIFY(QFileInfo(out + "/tone_2.mp4").size() > 0);

    // "重新转换" of the finished row: a third output.
    QVERIFY(RowMenuEntry(*f.w, 0, "重新转换"));
    QCOMPARE(f.Text(0, fcOutputFile), QString("tone_3.mp4"));

    // A name typed that is a file's: the next free one.
    QVERIFY(RowMenuEntry(*f.w, 0, "重新命名"));
    QTRY_VERIFY(f.w->edtRename->isVisible());
    f.w->edtRename->selectAll();
    QTest::keyClicks(f.w->edtRename, "tone");
    QTest::keyClick(f.w->edtRename, Qt::Key_Return);
    QCOMPARE(f.Text(0, fcOutputFile), QString("tone_3.mp4"));

    // A file that came after the row got its name: the start gives the row another.
    QVERIFY(Plant(out + "/tone_3.mp4"));
    const QByteArray late = Hash(out + "/tone_3.mp4");
    QVERIFY(f.Run());
    QCOMPARE(Hash(out + "/tone_3.mp4"), late);
    QCOMPARE(f.Text(0, fcOutputFile), QString("tone_4.mp4"));
    QCOMPARE(f.w->filesModel->Status(0).State, TRowState::Finished);
    QVERIFY(QFileInfo(out + "/tone_4.mp4").size() > 0);
    QVERIFY2(f.warnings.isEmpty(), qPrintable(f.warnings.join('\n')));
  }

  // Two rows never share an output, whatever the settings: a row's format changed to that of
  // a row of the same name takes the next name.
  void rowsNeverShareAnOutput() {
    TWindowFixture f("After_Done=3\nOverwrite_File=0\n");
    const QString out = f.env.home.path() + "/out";
    QVERIFY(QDir().mkpath(out));
    f.w->SetOutputFolderForRun(out);
    QVERIFY(QDir().mkpath(f.Media("b")));
    QVERIFY(MakeTone(f.Media("a.wav")));
    QVERIFY(MakeTone(f.Media("b/a.wav")));
    QVERIFY(ChooseInList(f.w->bsSkinOfficeComboBox2, "常用音频"));
    QVERIFY(ChooseInList(f.w->bsSkinOfficeComboBox1, "MP3 - MPEG Layer-3音频格式(*.mp3)"));
    f.Add({"a.wav"});
    // Nothing selected (a click below the rows), so the list's choice is for the rows added.
    QWidget* rows = f.w->lvFiles->viewport();
    QTest::mouseClick(rows, Qt::LeftButton, {}, QPoint(20, rows->height() - 5));
    QVERIFY(f.w->SelectedRows().isEmpty());
    QVERIFY(ChooseInList(f.w->bsSkinOfficeComboBox1, "WAV - 波形音频格式(*.wav)"));
    f.Add({"b/a.wav"});
    QCOMPARE(f.Text(1, fcOutputFile), QString("a.wav"));
    ClickRow(*f.w, 1);
    QVERIFY(ChooseInList(f.w->bsSkinOfficeComboBox1, "MP3 - MPEG Layer-3音频格式(*.mp3)"));
    QCOMPARE(f.Text(0, fcOutputFile), QString("a.mp3"));
    QCOMPARE(f.Text(1, fcOutputFile), QString("a_1.mp3"));

    // With overwriting chosen, a file of the same name is replaced: the user asked for it.
    QVERIFY(Plant(out + "/a.mp3"));
    QVERIFY(f.Run());
    QCOMPARE(f.Text(0, fcOutputFile), QString("a.mp3"));
    QCOMPARE(ProbeCodecs(out + "/a.mp3"), QString("mp3"));
    QCOMPARE(ProbeCodecs(out + "/a_1.mp3"), QString("mp3"));
  }
};

QTEST_MAIN(OutputNamesTest)
#include "output_names_test.moc"
