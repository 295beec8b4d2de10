// The file list: the add commands, selection, moving, removing, clearing and renaming.
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QSlider>
#include <QTest>
#include <QToolButton>
#include <QTreeView>

#include <QDropEvent>
#include <QMimeData>
#include <QWindow>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include <atomic>
#include <chrono>
#include <thread>
#include "app/app_test_env.h"
#include "app/core/list_texts.h"
#include "app/file_list_model.h"
#include "app/media_fixtures.h"
#include "app/open_files.h"
#include "app/progress_delegate.h"
#include "app/row_gestures.h"

namespace {

// A window whose dialogs answer from the test and whose message boxes are recorded.
struct TFixture {
  TTestHome env;
  TRecordingShell shell;
  QStringList files;     // what the open dialogs return
  QString folder;        // what the folder dialog returns
  QStringList warnings;  // "caption|text" of each message box
  std::unique_ptr<TForm1> w;

  TFixture() {
    TMainWindowServices s;
    s.shell = &shell;
    s.chooseOpenFile = [this](QFileDialog*) { return files.value(0); };
    s.chooseOpenFiles = [this](QFileDialog*) { return files; };
    s.chooseFolder = [this](QWidget*, const QString&, const QString&) { return folder; };
    s.showWarning = [this](QWidget*, const QString& c, const QString& t) {
      warnings << c + "|" + t;
    };
    s.powerOff = [] {};
    s.playSound = [](const QString&) {};
    w = std::make_unique<TForm1>(s);
  }
  QString Media(const QString& name) const { return env.home.path() + "/" + name; }
  int Rows() const { return w->filesModel->rowCount(); }
  QString Text(int row, int column) const { return w->filesModel->Text(row, column); }
  QStringList Column(int column) const {
    QStringList texts;
    for (int r = 0; r < Rows(); ++r)
      texts << Text(r, column);
    return texts;
  }
};

}  // namespace

class FileListTest : public QObject {
  Q_OBJECT

private slots:
  void secToDate_data() {
    QTest::addColumn<qint64>("seconds");
    QTest::addColumn<QString>("text");
    QTest::newRow("zero") << qint64(0) << "00:00:00";
    QTest::newRow("one of each") << qint64(3661) << "01:01:01";
    QTest::newRow("hours wrap at 24") << qint64(25 * 3600 + 61) << "01:01:01";
    QTest::newRow("last second of a day") << qint64(86399) << "23:59:59";
  }

  void secToDate() {
    QFETCH(qint64, seconds);
    QFETCH(QString, text);
    QCOMPARE(SecToDate(seconds), text);
  }

  void sizeToMBText_data() {
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<QString>("text");
    QTest::newRow("zero") << qint64(0) << "0MB";
    QTest::newRow("one and a half") << qint64(1572864) << "1.5MB";
    QTest::newRow("whole") << qint64(10485760) << "10MB";
    QTest::newRow("hundredths") << qint64(12939428) << "12.34MB";
    QTest::newRow("rounds up") << qint64(1043334) << "1MB";
  }

  void sizeToMBText() {
    QFETCH(qint64, bytes);
    QFETCH(QString, text);
    QCOMPARE(SizeToMBText(bytes), text);
  }

  void addOneFile() {
    TFixture f;
    QVERIFY(MakeClip(f.Media("clip.avi"), 2));
    f.files = {f.Media("clip.avi")};
    f.w->btnAddClick();
    QCOMPARE(f.Rows(), 1);
    QCOMPARE(f.Text(0, fcInputFile), f.Media("clip.avi"));
    QCOMPARE(f.Text(0, fcDuration), QString("00:00:02"));
    QVERIFY(f.Text(0, fcSize).endsWith("MB"));
    QCOMPARE(f.Text(0, fcOutputFile), QString("clip.mp3"));  // the first format is MP3
    QCOMPARE(f.Text(0, fcTaskNumber), QString("1"));
    QCOMPARE(f.Text(0, fcFormatCode), QString("100"));
    QCOMPARE(f.Text(0, fcOptionCode).size(), 12);
    QCOMPARE(f.Text(0, fcAudioCodec), QString("libmp3lame"));
    QCOMPARE(f.Text(0, fcNoVideo), QString("True"));  // a sound format: the run drops the video
    QCOMPARE(f.w->SelectedRow(), 0);
    // The row holds no task and no open file (the preview plays the selected row's input);
    // nothing was made under the output's name.
    QCOMPARE(f.w->TaskMgr().TasksCount(), 0);
    QVERIFY(OpenFilesUnder(f.Media("")).count(f.Media("clip.avi")) <= 1);
    QVERIFY(!QFileInfo::exists(f.w->RowOutputPath(0)));
    QVERIFY(f.w->mmoLog().contains("***Can do convert."));
    // The file's description from its task's input probe went to the log before the verdict.
    const QStringList& log = f.w->mmoLog();
    qsizetype described = -1;
    for (qsizetype i = 0; i < log.size() && described < 0; ++i)
      if (log[i].startsWith("File Name: " + f.Media("clip.avi")))
        described = i;
    QVERIFY(described >= 0);
    QVERIFY(described < log.indexOf("***Can do convert."));
    QVERIFY(f.w->btnRemove->isEnabled());
    QVERIFY(f.w->btnStart->isEnabled());
    QVERIFY(!f.w->pnlEmptyList->isVisible());
    QCOMPARE(f.w->T_Movie_PLayer_FileName, f.Media("clip.avi"));
  }

  void textFileIsRefusedWithALogLine() {
    TFixture f;
    QVERIFY(WriteText(f.Media("notes.txt")));
    f.files = {f.Media("notes.txt")};
    f.w->btnAddClick();
    QCOMPARE(f.Rows(), 0);
    bool logged = false;
    for (const QString& line : f.w->mmoLog())
      logged |= line.startsWith("***File load error: ");
    QVERIFY(logged);
    QVERIFY(f.warnings.isEmpty());
    QVERIFY(f.w->lblStatus->text().startsWith("已添加 0 个文件；未能添加：File load error: "));
  }

  // An output folder that cannot be made (a file stands in its path): the add says why in the
  // status line instead of doing nothing; a later add with a good folder says nothing of it.
  void anOutputFolderThatCannotBeWrittenIsNamed() {
    TFixture f;
    QVERIFY(MakeClip(f.Media("a.avi")));
    QVERIFY(WriteText(f.Media("blocker")));
    QFile ini(f.env.IniPath());
    QVERIFY(ini.open(QIODevice::WriteOnly));
    ini.write(("[OutPath]\nOutPath=" + f.Media("blocker/out") + "\n").toUtf8());
    ini.close();
    f.w->LoadOutputFolder();
    f.files = {f.Media("a.avi")};
    f.w->btnAddClick();
    QCOMPARE(f.Rows(), 0);
    const QString status = f.w->lblStatus->text();
    QVERIFY2(status.startsWith("已添加 0 个文件；未能添加：") && status.contains("blocker"),
             qPrintable(status));
    QVERIFY(ini.open(QIODevice::WriteOnly));
    ini.write(("[OutPath]\nOutPath=" + f.Media("out") + "\n").toUtf8());
    ini.close();
    f.w->LoadOutputFolder();
    f.w->btnAddClick();
    QCOMPARE(f.Rows(), 1);
    QCOMPARE(f.w->lblStatus->text(), QString("已添加 1 个文件"));
  }

  // The input column shows the file's name (rows of one folder differ where their names do);
  // its tool tip has the whole path.
  void theInputColumnShowsTheName() {
    TFixture f;
    QVERIFY(QDir().mkpath(f.Media("a long folder name")));
    QVERIFY(MakeClip(f.Media("a long folder name/clip.avi")));
    f.files = {f.Media("a long folder name/clip.avi")};
    f.w->btnAddClick();
    QCOMPARE(f.Rows(), 1);
    const QModelIndex input = f.w->lvFiles->model()->index(0, fcInputFile);
    QCOMPARE(input.data(Qt::DisplayRole).toString(), QString("clip.avi"));
    QCOMPARE(input.data(Qt::ToolTipRole).toString(), f.Media("a long folder name/clip.avi"));
    QCOMPARE(f.Text(0, fcInputFile), f.Media("a long folder name/clip.avi"));
  }

  void severalFilesAreAddedInReverseOrder() {
    TFixture f;
    for (const char* name : {"a.avi", "b.avi", "c.avi"})
      QVERIFY(MakeClip(f.Media(name)));
    f.files = {f.Media("a.avi"), f.Media("b.avi"), f.Media("c.avi")};
    f.w->AddMultipleFiles();
    QCOMPARE(f.Column(fcInputFile),
             QStringList({f.Media("c.avi"), f.Media("b.avi"), f.Media("a.avi")}));
    QCOMPARE(f.Column(fcTaskNumber), QStringList({"1", "2", "3"}));
    QCOMPARE(f.w->SelectedRow(), 2);
  }

  void folderAddTakesOnlyItsOwnMediaFiles() {
    TFixture f;
    QDir(f.env.home.path()).mkpath("in/sub");
    QVERIFY(MakeClip(f.Media("in/one.avi")));
    QVERIFY(MakeTone(f.Media("in/two.wav")));
    QVERIFY(WriteText(f.Media("in/readme.txt")));
    QVERIFY(MakeClip(f.Media("in/sub/deep.avi")));
    f.folder = f.Media("in");
    f.w->AddFolder();
    QStringList inputs = f.Column(fcInputFile);
    inputs.sort();
    QCOMPARE(inputs, QStringList({f.Media("in/one.avi"), f.Media("in/two.wav")}));
    QVERIFY(f.warnings.isEmpty());
  }

  // Subtitles beside a video in a dropped folder are no row of their own (an .srt row took the
  // video's output name); given alone, a subtitle file is refused with its reason.
  void subtitleFilesAreNoRows() {
    TFixture f;
    f.w->show();
    QVERIFY(QTest::qWaitForWindowExposed(f.w.get()));
    QDir(f.env.home.path()).mkpath("film");
    QVERIFY(MakeClip(f.Media("film/movie.avi")));
    for (const char* name : {"film/movie.srt", "film/movie.ASS", "film/movie.ssa"})
      QVERIFY(WriteText(f.Media(name), "1\n00:00:00,000 --> 00:00:00,500\nHello\n\n"));
    QVERIFY(DropAtTheList(*f.w, {f.Media("film")}));
    QCOMPARE(f.Column(fcInputFile), QStringList{f.Media("film/movie.avi")});
    QCOMPARE(f.Text(0, fcOutputFile), QString("movie.mp3"));
    QCOMPARE(f.w->lblStatus->text(), QString("已添加 1 个文件"));
    f.files = {f.Media("film/movie.srt")};
    f.w->btnAddClick();
    QCOMPARE(f.Rows(), 1);
    QCOMPARE(f.w->lblStatus->text(),
             "已添加 0 个文件；未能添加：File load error: " + f.Media("film/movie.srt") +
                 ": no pictures or sound to convert");
  }

  // Of several files given at once, every one that gives no row is named with its reason,
  // wherever it stands among them.
  void everyRefusedFileIsNamed() {
    TFixture f;
    f.w->show();
    QVERIFY(QTest::qWaitForWindowExposed(f.w.get()));
    QVERIFY(MakeClip(f.Media("a.avi")));
    QVERIFY(WriteText(f.Media("b.bin"), QByteArray(4096, '\x5a')));
    QVERIFY(MakeClip(f.Media("c.avi")));
    QVERIFY(WriteText(f.Media("d.txt")));
    QVERIFY(DropAtTheList(
        *f.w, {f.Media("a.avi"), f.Media("b.bin"), f.Media("c.avi"), f.Media("d.txt")}));
    QCOMPARE(f.Rows(), 2);
    const QString status = f.w->lblStatus->text();
    QVERIFY2(status.startsWith("已添加 2 个文件；2 个文件未能添加：File load error: ") &&
                 status.contains(f.Media("b.bin")) && status.contains(f.Media("d.txt")),
             qPrintable(status));
  }

  void folderWithoutMediaSaysSo() {
    TFixture f;
    QDir(f.env.home.path()).mkpath("empty");
    QVERIFY(WriteText(f.Media("empty/a.txt")));
    f.folder = f.Media("empty");
    f.w->AddFolder();
    QCOMPARE(f.Rows(), 0);
    QCOMPARE(f.warnings, QStringList({"提示|在该目录没有发现可以用的视频或音频文件！"}));
  }

  void sameBaseNamesGetDistinctOutputs() {
    TFixture f;
    QVERIFY(MakeClip(f.Media("a.avi")));
    QVERIFY(MakeClip(f.Media("a.mp4")));
    f.files = {f.Media("a.mp4"), f.Media("a.avi")};
    f.w->AddMultipleFiles();
    QCOMPARE(f.Column(fcOutputFile), QStringList({"a.mp3", "a_1.mp3"}));
  }

  void removingTheSecondOfFourRenumbersTheTasks() {
    TFixture f;
    for (const char* name : {"a.avi", "b.avi", "c.avi", "d.avi"})
      QVERIFY(MakeClip(f.Media(name)));
    f.files = {f.Media("d.avi"), f.Media("c.avi"), f.Media("b.avi"), f.Media("a.avi")};
    f.w->AddMultipleFiles();
    QCOMPARE(f.Column(fcInputFile).first(), f.Media("a.avi"));
    f.w->SelectRow(1);
    f.w->btnRemoveClick();
    QCOMPARE(f.Column(fcInputFile),
             QStringList({f.Media("a.avi"), f.Media("c.avi"), f.Media("d.avi")}));
    QCOMPARE(f.Column(fcTaskNumber), QStringList({"1", "2", "3"}));
    // No row holds a task or its file open (but the one the preview plays).
    QCOMPARE(f.w->TaskMgr().TasksCount(), 0);
    QVERIFY(OpenFilesUnder(f.Media("")).size() <= 1);
    // Each remaining row's input record is its own file's.
    for (int r = 0; r < 3; ++r)
      QCOMPARE(QString::fromStdString(f.w->IO1(r).FileName), f.Text(r, fcInputFile));
    QCOMPARE(f.w->SelectedRow(), 0);
  }

  void removingWithoutSelectionSaysSo() {
    TFixture f;
    f.w->btnRemoveClick();
    QCOMPARE(f.warnings, QStringList({"提示|请先选择您需要删除的项目！"}));
    f.w->StartRename();
    QCOMPARE(f.warnings.last(), QString("提示|请先选中您需要重命名的项目！"));
    f.w->StartRename(true);  // a double click says nothing
    QCOMPARE(f.warnings.size(), 2);
  }

  void removingTheLastRowEmptiesTheList() {
    TFixture f;
    QVERIFY(MakeClip(f.Media("a.avi")));
    f.files = {f.Media("a.avi")};
    f.w->btnAddClick();
    f.w->bsSkinSlider1->setValue(50);
    f.w->btnRemoveClick();
    QCOMPARE(f.Rows(), 0);
    QCOMPARE(f.w->bsSkinSlider1->value(), 0);
    QVERIFY(!f.w->btnRemove->isEnabled());
    QVERIFY(!f.w->btnStart->isEnabled());
  }

  void movingARowTakesItsRecordsAlong() {
    TFixture f;
    QVERIFY(MakeClip(f.Media("a.avi")));
    QVERIFY(MakeClip(f.Media("b.avi")));
    f.files = {f.Media("a.avi")};
    f.w->btnAddClick();
    f.w->SelectCategory(1);  // a video format for the second file
    f.files = {f.Media("b.avi")};
    f.w->btnAddClick();
    const QString codeOfB = f.Text(1, fcFormatCode);
    f.w->SelectRow(1);
    f.w->MoveRowUp();
    QCOMPARE(f.Text(0, fcInputFile), f.Media("b.avi"));
    QCOMPARE(f.Text(0, fcFormatCode), codeOfB);
    QCOMPARE(f.Text(0, fcTaskNumber), QString("2"));  // the task number stays with its file
    QCOMPARE(QString::fromStdString(f.w->IO1(0).FileName), f.Media("b.avi"));
    QCOMPARE(f.w->SelectedRow(), 0);
    f.w->MoveRowUp();  // already first: nothing
    QCOMPARE(f.Text(0, fcInputFile), f.Media("b.avi"));
    f.w->MoveRowDown();
    QCOMPARE(f.Text(1, fcInputFile), f.Media("b.avi"));
    QCOMPARE(f.w->SelectedRow(), 1);
  }

  void selectingARowRestoresItsChoices() {
    TFixture f;
    QVERIFY(MakeClip(f.Media("a.avi")));
    QVERIFY(MakeClip(f.Media("b.avi")));
    f.files = {f.Media("a.avi")};
    f.w->btnAddClick();                                // MP3
    f.w->lvFiles->selectionModel()->clearSelection();  // so the format change leaves it alone
    f.w->SelectCategory(3);
    f.w->SelectFormat(2);
    f.files = {f.Media("b.avi")};
    f.w->btnAddClick();  // third iPod format
    f.w->SelectRow(0);
    QCOMPARE(f.w->bsSkinOfficeComboBox2->currentIndex(), 0);
    QCOMPARE(f.w->bsSkinOfficeComboBox1->currentIndex(), 0);
    f.w->SelectRow(1);
    QCOMPARE(f.w->bsSkinOfficeComboBox2->currentIndex(), 3);
    QCOMPARE(f.w->bsSkinOfficeComboBox1->currentIndex(), 2);
    QCOMPARE(f.w->T_Movie_PLayer_FileName, f.Media("b.avi"));
  }

  // A row selected while files are added keeps what the lists show for it: its rates stay
  // those of its options (adding once put the format's own 1200 kbps and 25 fps under a row
  // that showed 816 kbps and 29.97), and its output is made with them.
  void aSelectedRowKeepsWhatItShowsWhileFilesAreAdded() {
    TFixture f;
    f.w->show();
    QVERIFY(QTest::qWaitForWindowExposed(f.w.get()));
    QVERIFY(MakeClip(f.Media("a.avi"), 1.0, "160x120"));
    QVERIFY(MakeClip(f.Media("b.avi"), 1.0, "160x120"));
    QVERIFY(ChooseInList(f.w->bsSkinOfficeComboBox2, "MP4视频"));
    QVERIFY(ChooseInList(f.w->bsSkinOfficeComboBox1, "MP4 H264编码视频(*.mp4)"));
    f.files = {f.Media("a.avi")};
    f.w->btnAddClick();
    ClickRow(*f.w, 0);
    QVERIFY(ChooseInList(f.w->bsSkinComboBox2, "816 kbps"));
    QCOMPARE(f.w->bsSkinComboBox9->currentText(), QString("29.97"));
    const QStringList before = {f.Text(0, fcVideoBitrate), f.Text(0, fcFrameRate)};
    QCOMPARE(before, QStringList({"816000", "29.97"}));
    f.files = {f.Media("b.avi")};
    QVERIFY(f.w->SelectedRows() == QList<int>{0});
    f.w->btnAddClick();
    QCOMPARE(f.Rows(), 2);
    QCOMPARE(QStringList({f.Text(0, fcVideoBitrate), f.Text(0, fcFrameRate)}), before);
    ClickRow(*f.w, 0);
    QCOMPARE(f.w->bsSkinComboBox2->currentText(), QString("816 kbps"));
  }

  // A row's new format or option converts as a row added with it does: nothing of its earlier
  // choice stays in its output (an AAC row changed to MP2 wrote AAC into tiny.mp2; a rate left
  // to the input by "保持原帧速率" kept the earlier 29.97).
  void aChangedRowConvertsWithItsNewChoices_data() {
    QTest::addColumn<QString>("category");
    QTest::addColumn<QString>("added");
    QTest::addColumn<QString>("format");  // chosen for the row; empty: the same
    QTest::addColumn<QString>("option");  // chosen in the frame rate list; empty: none
    QTest::addColumn<QString>("stream");  // what ffprobe says of the output's first stream
    QTest::newRow("AAC to MP2") << "常用音频"
                                << "AAC - 高级音频格式(*.aac)"
                                << "MP2 - MPEG Layer-2音频格式(*.mp2)" << QString() << "mp2";
    QTest::newRow("29.97 to the input's rate")
        << "MP4视频"
        << "MP4 H264编码视频(*.mp4)" << QString() << "保持原帧速率"
        << "h264,25/1";
  }
  void aChangedRowConvertsWithItsNewChoices() {
    QFETCH(QString, category);
    QFETCH(QString, added);
    QFETCH(QString, format);
    QFETCH(QString, option);
    QFETCH(QString, stream);
    TFixture f;
    f.w->show();
    QVERIFY(QTest::qWaitForWindowExposed(f.w.get()));
    QVERIFY(
        RunFfmpeg({"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=1", "-f", "lavfi",
                   "-i", "sine=duration=1", "-c:v", "mpeg4", "-c:a", "aac", f.Media("tiny.mov")}));
    QVERIFY(ChooseInList(f.w->bsSkinOfficeComboBox2, category));
    QVERIFY(ChooseInList(f.w->bsSkinOfficeComboBox1, added));
    f.files = {f.Media("tiny.mov")};
    f.w->btnAddClick();
    ClickRow(*f.w, 0);
    if (!format.isEmpty())
      QVERIFY(ChooseInList(f.w->bsSkinOfficeComboBox1, format));
    if (!option.isEmpty())
      QVERIFY(ChooseInList(f.w->bsSkinComboBox9, option));
    QTest::mouseClick(f.w->btnStart, Qt::LeftButton);
    QVERIFY(QTest::qWaitFor([&] { return f.w->RunEnded(); }, 120000));
    QCOMPARE(f.Text(0, fcProgress), QString("100%"));
    QProcess probe;
    probe.start("ffprobe",
                {"-v", "error", "-select_streams", "0", "-show_entries",
                 "stream=codec_name,r_frame_rate", "-of", "csv=p=0", f.w->RowOutputPath(0)});
    probe.waitForFinished(30000);
    const QString made = QString::fromUtf8(probe.readAllStandardOutput()).trimmed();
    QVERIFY2(made.startsWith(stream), qPrintable(made));
  }

  // Of rows selected together, a right click on one of them makes it the row the lists show
  // (the lists went on showing another row's format while the commands took this one).
  void aRightClickAmongSelectedRowsShowsThatRow() {
    TFixture f;
    f.w->show();
    QVERIFY(QTest::qWaitForWindowExposed(f.w.get()));
    const QStringList formats = {"MP3 - MPEG Layer-3音频格式(*.mp3)",
                                 "WMA - Windows媒体音频格式(*.wma)", "WAV - 波形音频格式(*.wav)"};
    for (int i = 0; i < 3; ++i) {
      const QString name = QString("t%1.wav").arg(i);
      QVERIFY(MakeTone(f.Media(name)));
      QWidget* rows = f.w->lvFiles->viewport();
      QTest::mouseClick(rows, Qt::LeftButton, {}, QPoint(20, rows->height() - 5));  // none
      QVERIFY(ChooseInList(f.w->bsSkinOfficeComboBox1, formats[i]));
      f.files = {f.Media(name)};
      f.w->btnAddClick();
    }
    ClickRow(*f.w, 0);
    ClickRow(*f.w, 2, Qt::ShiftModifier);
    QCOMPARE(f.w->SelectedRows().size(), 3);
    QCOMPARE(f.w->bsSkinOfficeComboBox1->currentText(), formats[2]);
    const QPoint at = f.w->lvFiles->viewport()->mapTo(f.w.get(), RowCenter(*f.w, 0));
    QTest::mouseClick(f.w->windowHandle(), Qt::RightButton, {}, at);
    QTRY_VERIFY(QApplication::activePopupWidget());
    QApplication::activePopupWidget()->close();
    QCOMPARE(f.w->SelectedRows().size(), 3);
    QCOMPARE(f.w->SelectedRow(), 0);
    QCOMPARE(f.w->bsSkinOfficeComboBox1->currentText(), formats[0]);
  }

  // Three rows selected with Ctrl+click: a format chosen in the list, then an option, changes
  // each of them; a row left out of the selection keeps its own. Selecting keeps what rows have.
  void changesApplyToEverySelectedRow() {
    TFixture f;
    f.w->show();
    QVERIFY(QTest::qWaitForWindowExposed(f.w.get()));
    QStringList names;
    for (const char* n : {"a.avi", "b.avi", "c.avi", "d.avi"}) {
      QVERIFY(MakeClip(f.Media(n)));
      names << f.Media(n);
    }
    f.files = names;
    f.w->AddMultipleFiles();
    QCOMPARE(f.Rows(), 4);
    const QStringList formatsBefore = f.Column(fcFormatCode);
    ClickRow(*f.w, 0);
    ClickRow(*f.w, 1, Qt::ControlModifier);
    ClickRow(*f.w, 3, Qt::ControlModifier);
    QCOMPARE(f.Column(fcFormatCode), formatsBefore);  // selecting changed nothing
    // The next category (the rows were added with the first, the sound formats).
    QComboBox* categories = f.w->bsSkinOfficeComboBox2;
    QCOMPARE(categories->currentIndex(), 0);
    QTest::keyClick(categories, Qt::Key_Down);
    QCOMPARE(categories->currentIndex(), 1);
    for (int r : {0, 1, 3})
      QVERIFY(f.Text(r, fcFormatCode).startsWith("2"));
    QComboBox* formats = f.w->bsSkinOfficeComboBox1;
    const int before = formats->currentIndex();
    QTest::keyClick(formats, before == 0 ? Qt::Key_Down : Qt::Key_Up);
    const QString chosen = f.Text(3, fcFormatCode);
    QVERIFY(chosen != formatsBefore[3]);
    for (int r : {0, 1, 3})
      QCOMPARE(f.Text(r, fcFormatCode), chosen);
    QCOMPARE(f.Text(2, fcFormatCode), formatsBefore[2]);
    // An option: the resolution list's next entry.
    QComboBox* sizes = f.w->bsSkinComboBox1;
    QVERIFY(sizes->isEnabled());
    const QString optionBefore = f.Text(2, fcOptionCode);
    const QString chosenOptionBefore = f.Text(3, fcOptionCode);
    QTest::keyClick(sizes, sizes->currentIndex() == 0 ? Qt::Key_Down : Qt::Key_Up);
    const QString option = f.Text(3, fcOptionCode);
    QVERIFY(option != chosenOptionBefore);
    for (int r : {0, 1, 3}) {
      QCOMPARE(f.Text(r, fcOptionCode), option);
      QCOMPARE(f.Text(r, fcFrameSize), f.Text(3, fcFrameSize));
    }
    QCOMPARE(f.Text(2, fcOptionCode), optionBefore);
  }

  void rowWithAnUnreadableOptionCodeRestoresNothing() {
    TFixture f;
    QVERIFY(MakeClip(f.Media("a.avi")));
    f.files = {f.Media("a.avi")};
    f.w->btnAddClick();
    f.w->lvFiles->selectionModel()->clearSelection();
    f.w->filesModel->SetText(0, fcOptionCode, "0-100000000");
    f.w->SelectCategory(2);
    f.w->T_Movie_PLayer_FileName.clear();
    f.w->SelectRow(0);
    QCOMPARE(f.w->bsSkinOfficeComboBox2->currentIndex(), 2);
    QVERIFY(f.w->T_Movie_PLayer_FileName.isEmpty());
  }

  void rename_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("expected");
    QTest::newRow("new name") << "movie"
                              << "movie.mp3";
    QTest::newRow("empty keeps") << ""
                                 << "a.mp3";
    QTest::newRow("folder refused") << "../x"
                                    << "a.mp3";
    QTest::newRow("dot refused") << "."
                                 << "a.mp3";
    QTest::newRow("dot dot refused") << ".."
                                     << "a.mp3";
    QTest::newRow("spaces and Chinese") << "我的 视频"
                                        << "我的 视频.mp3";
  }

  void rename() {
    QFETCH(QString, typed);
    QFETCH(QString, expected);
    TFixture f;
    f.w->show();
    QVERIFY(MakeClip(f.Media("a.avi")));
    f.files = {f.Media("a.avi")};
    f.w->btnAddClick();
    f.w->StartRename();
    QVERIFY(f.w->edtRename->isVisible());
    QCOMPARE(f.w->edtRename->text(), QString("a"));
    f.w->edtRename->setText(typed);
    f.w->FinishRename();
    QVERIFY(!f.w->edtRename->isVisible());
    QCOMPARE(f.Text(0, fcOutputFile), expected);
  }

  void renameTakesTheExtensionOfTheShownFormat() {
    TFixture f;
    QVERIFY(MakeClip(f.Media("a.avi")));
    f.files = {f.Media("a.avi")};
    f.w->btnAddClick();
    f.w->SelectCategory(1);  // the selected row takes the first video format, ".avi"
    f.w->StartRename();
    f.w->edtRename->setText("movie");
    f.w->FinishRename();
    QCOMPARE(f.Text(0, fcOutputFile), QString("movie.avi"));
  }

  // A folder holding a FIFO, a socket and a link to a device besides a clip: only the clip is
  // added, and nothing opens the FIFO (which would wait for a writer and block the window).
  void onlyRegularFilesOfAFolderAreAdded() {
    TFixture f;
    const QString dir = f.Media("special");
    QVERIFY(QDir().mkpath(dir));
    QVERIFY(MakeClip(dir + "/clip.avi"));
    const QByteArray fifo = QFile::encodeName(dir + "/pipe.avi");
    QCOMPARE(::mkfifo(fifo.constData(), 0600), 0);
    const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    QVERIFY(sock >= 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray socketPath = QFile::encodeName(dir + "/socket.avi");
    QVERIFY(socketPath.size() < static_cast<qsizetype>(sizeof address.sun_path));
    std::memcpy(address.sun_path, socketPath.constData(), socketPath.size());
    QCOMPARE(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    QVERIFY(QFile::link("/dev/zero", dir + "/zero.avi"));
    // A reader of the FIFO would let this open for writing succeed; closing it again ends
    // that reader's wait with an empty file.
    std::atomic<bool> done{false}, opened{false};
    std::thread watch([&] {
      while (!done) {
        const int fd = ::open(fifo.constData(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0) {
          opened = true;
          ::close(fd);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    });
    f.folder = dir;
    f.w->AddFolder();
    f.files = {dir + "/pipe.avi"};
    f.w->AddMultipleFiles();
    done = true;
    watch.join();
    ::close(sock);
    QVERIFY(!opened);
    QCOMPARE(f.Column(fcInputFile), QStringList({dir + "/clip.avi"}));
    QVERIFY(f.warnings.isEmpty());
  }

  // Files and folders dropped at the middle of the list are added, onto the empty list (the
  // picture panel lies on top there) and onto a full one. The drag reaches the window as the
  // desktop delivers it, and the window hands it to the widget that is on top at that place.
  void droppedFilesAndFoldersAreAdded() {
    TFixture f;
    f.w->show();
    QVERIFY(QTest::qWaitForWindowExposed(f.w.get()));
    QDir(f.env.home.path()).mkpath("dropped");
    QVERIFY(MakeClip(f.Media("one.avi")));
    QVERIFY(MakeTone(f.Media("dropped/two.wav")));
    QVERIFY(MakeTone(f.Media("three.wav")));
    QVERIFY(f.w->pnlEmptyList->isVisible());
    QVERIFY(DropAtTheList(*f.w, {f.Media("one.avi"), f.Media("dropped")}));
    QCOMPARE(f.Column(fcInputFile), QStringList({f.Media("one.avi"), f.Media("dropped/two.wav")}));
    QVERIFY(!f.w->pnlEmptyList->isVisible());
    QVERIFY(DropAtTheList(*f.w, {f.Media("three.wav")}));
    QCOMPARE(f.Rows(), 3);
    QCOMPARE(f.Text(2, fcInputFile), f.Media("three.wav"));
  }

  void progressTexts_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("percent");
    QTest::newRow("percent") << "37%" << 37;
    QTest::newRow("over 100") << "103%" << 100;
    QTest::newRow("not available") << "N/A" << -1;
    QTest::newRow("empty") << "" << -1;
  }

  void progressTexts() {
    QFETCH(QString, text);
    QFETCH(int, percent);
    QCOMPARE(TProgressDelegate::PercentOf(text), percent);
  }

  void clearingEmptiesListAndTasks() {
    TFixture f;
    QVERIFY(MakeClip(f.Media("a.avi")));
    f.files = {f.Media("a.avi")};
    f.w->btnAddClick();
    f.w->btnClearClick();
    QCOMPARE(f.Rows(), 0);
    QCOMPARE(f.w->TaskMgr().TasksCount(), 0);
    QVERIFY(f.w->btnAdd->isEnabled());
    QVERIFY(!f.w->btnClear->isEnabled());
  }
};

QTEST_MAIN(FileListTest)
#include "file_list_test.moc"
