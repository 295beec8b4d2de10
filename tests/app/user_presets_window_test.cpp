// The user's presets in the window: "保存为预设..." from the "预设" menu, "我的预设" in the
// category list after a restart, a preset chosen for new and for selected rows converting as the
// catalogue's format with the same options and edits does, rename, delete, export, and import
// on a fresh settings folder; a damaged file imported changes nothing.
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>

#include "app/core/user_presets.h"
#include "app/edit_dialog.h"
#include "app/media_fixtures.h"
#include "app/row_gestures.h"

namespace {

// An entry of a list chosen as the user does (its activation).
void Choose(QComboBox* AList, int AIndex) {
  AList->setCurrentIndex(AIndex);
  emit AList->activated(AIndex);
}

// Turns the selected rows by 90 degrees and makes them 6 dB quieter in "编辑输出...".
bool EditRow(TWindowFixture& f, int ARow) {
  TEditDialog* dialog = OpenEditDialog(*f.w, ARow);
  if (!dialog)
    return false;
  dialog->Tabs()->setCurrentIndex(0);
  QTest::keyClick(dialog->RotateList(), Qt::Key_Down);
  dialog->VolumeSpin()->setValue(-6);
  return AcceptEditDialog(*f.w, dialog);
}

QStringList Items(QComboBox* AList) {
  QStringList items;
  for (int i = 0; i < AList->count(); ++i)
    items << AList->itemText(i);
  return items;
}

QString ToolOutput(const QString& AProgram, const QStringList& AArgs) {
  QProcess p;
  p.start(AProgram, AArgs);
  p.waitForFinished(60000);
  return QString::fromUtf8(p.readAllStandardOutput());
}

// What an output is: its streams (codec, picture size, sample rate, channels) and the hash of
// every packet (the encoders are deterministic at the same settings).
QString Fingerprint(const QString& AFile) {
  QString text = ToolOutput(
      "ffprobe", {"-v", "error", "-show_entries",
                  "stream=codec_name,width,height,sample_rate,channels", "-of", "csv=p=0", AFile});
  for (const QString& line : ToolOutput("ffmpeg", {"-v", "error", "-i", AFile, "-map", "0", "-c",
                                                   "copy", "-f", "framemd5", "-"})
                                 .split('\n'))
    if (!line.startsWith('#'))
      text += line + "\n";
  return text;
}

// The category list's last entry.
int UserPresetEntry(TForm1& AWindow) { return AWindow.bsSkinOfficeComboBox2->count() - 1; }

}  // namespace

class UserPresetsWindowTest : public QObject {
  Q_OBJECT

private slots:
  void aSavedPresetConvertsAsTheCatalogueChoiceDoes() {
    QString reference;  // the output of the catalogue's format, options and edits
    QString exported;
    QTemporaryDir keep;
    {
      TWindowFixture f;
      QVERIFY(QTest::qWaitForWindowExposed(f.w.get()));
      QVERIFY(MakeClip(f.Media("clip.avi"), 1.0, "160x120"));
      // "我的预设" follows the catalogue's categories, empty at first with a hint.
      QCOMPARE(f.w->bsSkinOfficeComboBox2->count(), kCategoryCount + 1);
      QCOMPARE(f.w->bsSkinOfficeComboBox2->itemText(UserPresetEntry(*f.w)), QString("我的预设"));
      Choose(f.w->bsSkinOfficeComboBox2, UserPresetEntry(*f.w));
      QCOMPARE(f.w->bsSkinOfficeComboBox1->count(), 0);
      QCOMPARE(f.w->bsSkinOfficeComboBox1->placeholderText(), QString("还没有自己的预设"));
      QCOMPARE(f.w->FormatIndex(), 0);  // the catalogue's MP3 stays in force
      QCOMPARE(f.w->CategoryIndex(), 0);

      // MP4 - MPEG-4 at the third resolution and the sixth video bitrate; a row with edits.
      Choose(f.w->bsSkinOfficeComboBox2, 1);
      Choose(f.w->bsSkinOfficeComboBox1, 1);
      f.w->bsSkinComboBox1->setCurrentIndex(2);
      f.w->bsSkinComboBox2->setCurrentIndex(5);
      f.Add({"clip.avi"});
      QCOMPARE(f.Rows(), 1);
      QVERIFY(EditRow(f, 0));
      QCOMPARE(f.w->Core().List().Row(0).Edits.Rotate, 90);
      QVERIFY(ButtonMenuEntry(f.w->btnPresets, "保存为预设..."));
      QVERIFY(AnswerName(*f.w, "手机"));
      QCOMPARE(f.w->lblStatus->text(), QString("已保存预设“手机”"));
      QCOMPARE(f.w->UserPresets().Names(), QStringList({"手机"}));
      QVERIFY(f.Run());
      QCOMPARE(f.Text(0, fcProgress), QString("100%"));
      reference = Fingerprint(f.Output(0));
      QVERIFY(reference.contains("mpeg4,176,144") && reference.contains("mp3"));

      // After a restart: listed under "我的预设"; chosen, it is in force for the rows added.
      f.Restart();
      QVERIFY(QTest::qWaitForWindowExposed(f.w.get()));
      QTest::mouseClick(f.w->btnClear, Qt::LeftButton);
      Choose(f.w->bsSkinOfficeComboBox2, UserPresetEntry(*f.w));
      QCOMPARE(Items(f.w->bsSkinOfficeComboBox1), QStringList({"手机"}));
      QCOMPARE(f.w->bsSkinOfficeComboBox1->currentIndex(), 0);
      QCOMPARE(f.w->CategoryIndex(), 1);
      QCOMPARE(f.w->FormatIndex(), 1);
      QCOMPARE(f.w->bsSkinComboBox1->currentIndex(), 2);
      QCOMPARE(f.w->bsSkinComboBox2->currentIndex(), 5);
      f.Add({"clip.avi"});
      QCOMPARE(f.Rows(), 1);
      QCOMPARE(f.Text(0, fcFormatCode), QString("201"));
      QCOMPARE(f.w->Core().List().Row(0).Edits.VolumeDb, -6.0);
      // A row of the catalogue's MP3, selected, then the preset chosen: it takes all of it.
      f.w->lvFiles->clearSelection();  // the row added is selected
      Choose(f.w->bsSkinOfficeComboBox2, 0);
      f.Add({"clip.avi"});
      QCOMPARE(f.Rows(), 2);
      QCOMPARE(f.Text(1, fcFormatCode), QString("100"));
      QVERIFY(f.w->Core().List().Row(1).Edits.IsEmpty());
      ClickRow(*f.w, 1);
      Choose(f.w->bsSkinOfficeComboBox2, UserPresetEntry(*f.w));
      QCOMPARE(f.Text(1, fcFormatCode), QString("201"));
      QCOMPARE(f.Text(1, fcOptionCode), f.Text(0, fcOptionCode));
      QVERIFY(f.w->Core().List().Row(1).Edits == f.w->Core().List().Row(0).Edits);
      QVERIFY(f.Output(1).endsWith(".mp4"));
      QVERIFY(f.Run());
      for (int row : {0, 1}) {
        QCOMPARE(f.Text(row, fcProgress), QString("100%"));
        QCOMPARE(Fingerprint(f.Output(row)), reference);
      }

      // Exported through the save dialog.
      f.saveAs = keep.filePath("手机.json");
      QVERIFY(ButtonMenuEntry(f.w->btnPresets, "导出此预设..."));
      QVERIFY(QFile::exists(f.saveAs));
      exported = f.saveAs;
    }
    // A fresh settings folder: imported through the open dialog, chosen, converted.
    TWindowFixture f;
    QVERIFY(QTest::qWaitForWindowExposed(f.w.get()));
    QVERIFY(MakeClip(f.Media("clip.avi"), 1.0, "160x120"));
    f.files = {exported};
    QVERIFY(ButtonMenuEntry(f.w->btnPresets, "导入预设..."));
    QCOMPARE(f.w->UserPresets().Names(), QStringList({"手机"}));
    QVERIFY(f.warnings.isEmpty());
    Choose(f.w->bsSkinOfficeComboBox2, UserPresetEntry(*f.w));
    f.Add({"clip.avi"});
    QVERIFY(f.Run());
    QCOMPARE(Fingerprint(f.Output(0)), reference);
  }

  void renameDeleteAndADamagedImport() {
    TWindowFixture f;
    QVERIFY(QTest::qWaitForWindowExposed(f.w.get()));
    for (const char* name : {"甲", "乙"}) {
      QVERIFY(ButtonMenuEntry(f.w->btnPresets, "保存为预设..."));
      QVERIFY(AnswerName(*f.w, name));
    }
    // The same name again gets a number.
    QVERIFY(ButtonMenuEntry(f.w->btnPresets, "保存为预设..."));
    QVERIFY(AnswerName(*f.w, "甲"));
    QCOMPARE(f.w->UserPresets().Names(), QStringList({"甲", "乙", "甲 (2)"}));
    // Rename and delete act on the preset chosen under "我的预设", not elsewhere.
    f.w->btnPresets->menu()->aboutToShow();
    QVERIFY(!f.w->actRenamePreset->isEnabled());
    Choose(f.w->bsSkinOfficeComboBox2, UserPresetEntry(*f.w));
    Choose(f.w->bsSkinOfficeComboBox1, 1);
    QVERIFY(ButtonMenuEntry(f.w->btnPresets, "重命名预设..."));
    QVERIFY(AnswerName(*f.w, "甲"));  // taken: refused with a message
    QCOMPARE(f.warnings.size(), 1);
    QVERIFY2(f.warnings[0].contains("甲"), qPrintable(f.warnings[0]));
    // The format list's context menu, as the desktop opens it with a right click.
    const QPoint at =
        f.w->bsSkinOfficeComboBox1->mapTo(f.w.get(), f.w->bsSkinOfficeComboBox1->rect().center());
    QTest::mouseClick(f.w->windowHandle(), Qt::RightButton, {}, at);
    QVERIFY(
        ClickMenuEntry(qobject_cast<QMenu*>(QApplication::activePopupWidget()), "重命名预设..."));
    QVERIFY(AnswerName(*f.w, "丙"));
    QCOMPARE(Items(f.w->bsSkinOfficeComboBox1), QStringList({"甲", "丙", "甲 (2)"}));
    QVERIFY(ButtonMenuEntry(f.w->btnPresets, "删除预设"));
    QVERIFY(QTest::qWaitFor([&] { return qobject_cast<QMessageBox*>(f.w->PresetDialog()); }));
    auto* box = qobject_cast<QMessageBox*>(f.w->PresetDialog());
    QTest::mouseClick(box->button(QMessageBox::Yes), Qt::LeftButton);
    QTRY_VERIFY(!f.w->PresetDialog());
    QCOMPARE(Items(f.w->bsSkinOfficeComboBox1), QStringList({"甲", "甲 (2)"}));
    QCOMPARE(f.w->bsSkinOfficeComboBox1->currentIndex(), -1);
    {
      TUserPresets kept;
      QVERIFY(kept.Load());
      QCOMPARE(kept.Names(), QStringList({"甲", "甲 (2)"}));
    }
    // A damaged file: a message naming the file and what is wrong; nothing changes.
    const QByteArray before = [&] {
      QFile kept(TUserPresets::FilePath());
      return kept.open(QIODevice::ReadOnly) ? kept.readAll() : QByteArray();
    }();
    QTemporaryDir dir;
    f.files = {dir.filePath("bad.json")};
    QVERIFY(WriteText(f.files[0], "{\"format\": \"varnosk-presets\", \"version\": 9}"));
    QVERIFY(ButtonMenuEntry(f.w->btnPresets, "导入预设..."));
    QCOMPARE(f.warnings.size(), 2);
    QVERIFY2(f.warnings[1].startsWith("导入预设|") && f.warnings[1].contains("bad.json") &&
                 f.warnings[1].contains("版本 9"),
             qPrintable(f.warnings[1]));
    QCOMPARE(Items(f.w->bsSkinOfficeComboBox1), QStringList({"甲", "甲 (2)"}));
    QFile kept(TUserPresets::FilePath());
    QVERIFY(kept.open(QIODevice::ReadOnly));
    QCOMPARE(kept.readAll(), before);
  }

  void aDamagedStoreIsShownAndKept() {
    TTestHome env;
    QVERIFY(WriteText(env.program.path() + "/presets.json", "not json"));
    QStringList warnings;
    TForm1 w(RecordingServices(warnings));
    Choose(w.bsSkinOfficeComboBox2, UserPresetEntry(w));
    QCOMPARE(w.bsSkinOfficeComboBox1->placeholderText(), QString("预设文件已损坏"));
    QVERIFY2(w.lblStatus->text().contains("presets.json"), qPrintable(w.lblStatus->text()));
    QVERIFY(!w.actSavePreset->isEnabled());
    QVERIFY(!w.actImportPresets->isEnabled());
    QFile kept(env.program.path() + "/presets.json");
    QVERIFY(kept.open(QIODevice::ReadOnly));
    QCOMPARE(kept.readAll(), QByteArray("not json"));
  }

  // New rows take a preset's edits while the lists show that preset chosen, after 清空 too;
  // not once a catalogue format shows (the row added is selected, and shows its own), nor when
  // no preset shows as chosen (it was deleted).
  void thePresetInForceIsTheOneShown() {
    TWindowFixture f;
    QVERIFY(QTest::qWaitForWindowExposed(f.w.get()));
    QVERIFY(MakeClip(f.Media("clip.avi"), 1.0, "160x120"));
    f.Add({"clip.avi"});
    QVERIFY(EditRow(f, 0));
    QVERIFY(ButtonMenuEntry(f.w->btnPresets, "保存为预设..."));
    QVERIFY(AnswerName(*f.w, "安静"));
    const auto addedEdits = [&f] {
      f.Add({"clip.avi"});
      return f.Rows() > 0 ? f.w->Core().List().Row(f.Rows() - 1).Edits : TRowEdits{};
    };
    QTest::mouseClick(f.w->btnClear, Qt::LeftButton);
    QVERIFY(ChooseInList(f.w->bsSkinOfficeComboBox2, "我的预设"));
    QCOMPARE(f.w->bsSkinOfficeComboBox1->currentText(), QString("安静"));
    QCOMPARE(addedEdits().VolumeDb, -6.0);
    QCOMPARE(f.w->bsSkinOfficeComboBox2->currentText(), QString("常用音频"));  // the row's

    QTest::mouseClick(f.w->btnClear, Qt::LeftButton);
    QVERIFY(addedEdits().IsEmpty());

    QTest::mouseClick(f.w->btnClear, Qt::LeftButton);
    QVERIFY(ChooseInList(f.w->bsSkinOfficeComboBox2, "我的预设"));
    QVERIFY(ButtonMenuEntry(f.w->btnPresets, "删除预设"));
    QVERIFY(QTest::qWaitFor([&] { return qobject_cast<QMessageBox*>(f.w->PresetDialog()); }));
    QTest::mouseClick(qobject_cast<QMessageBox*>(f.w->PresetDialog())->button(QMessageBox::Yes),
                      Qt::LeftButton);
    QTRY_VERIFY(!f.w->PresetDialog());
    QCOMPARE(f.w->bsSkinOfficeComboBox1->currentIndex(), -1);
    QVERIFY(addedEdits().IsEmpty());
  }
};

QTEST_MAIN(UserPresetsWindowTest)
#include "user_presets_window_test.moc"
