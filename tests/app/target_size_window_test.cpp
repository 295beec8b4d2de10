// A target size set in the window: typed into "目标大小" on the 大小 page of "编辑输出..." for the
// selected rows, converted with "开始" beside a row without one; the output lands between 95 %
// and 100 % of the target, the row shows the size reached (a still clip's why it stayed under),
// and the run's figures in the title and the status line go on from step to step instead of
// starting again.
#include <QDoubleSpinBox>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTabWidget>

#include "app/core/list_texts.h"
#include "app/edit_dialog.h"
#include "app/media_fixtures.h"
#include "app/row_gestures.h"

namespace {

constexpr qint64 kMb = 1048576;

// Types AMegabytes into the target size of the selected rows and closes the dialog with 确定.
bool SetTargetSize(TWindowFixture& f, int ARow, const QString& AMegabytes) {
  TEditDialog* dialog = OpenEditDialog(*f.w, ARow);
  if (!dialog)
    return false;
  QTabWidget* tabs = dialog->Tabs();
  for (int t = 0; t < tabs->count(); ++t)
    if (tabs->tabText(t) == "大小")
      tabs->setCurrentIndex(t);
  QDoubleSpinBox* spin = dialog->TargetSizeSpin();
  if (tabs->currentWidget() != spin->parentWidget())
    return false;
  QLineEdit* edit = spin->findChild<QLineEdit*>();
  QTest::mouseClick(edit, Qt::LeftButton);
  edit->selectAll();
  QTest::keyClicks(edit, AMegabytes);
  return AcceptEditDialog(*f.w, dialog);
}

}  // namespace

class TargetSizeWindowTest : public QObject {
  Q_OBJECT

private slots:
  void aTargetSizeSetInTheWindow() {
    TWindowFixture f("After_Done=3\nThread_Count=1\n");
    QVERIFY(QTest::qWaitForWindowExposed(f.w.get()));
    QVERIFY(MakeClip(f.Media("plain.avi"), 2.0, "160x120"));
    QVERIFY(RunFfmpeg({"-f", "lavfi", "-i",
                       "testsrc2=size=320x240:rate=25:duration=6,noise=alls=12:allf=t", "-f",
                       "lavfi", "-i", "sine=frequency=440:duration=6", "-c:v", "libx264", "-preset",
                       "ultrafast", "-c:a", "aac", f.Media("busy.mp4")}));
    f.w->SelectCategory(2);
    f.w->SelectFormat(4);
    QVERIFY(RunFfmpeg({"-f", "lavfi", "-i", "color=c=blue:size=320x240:rate=25:duration=6", "-c:v",
                       "libx264", "-preset", "ultrafast", f.Media("still.mp4")}));
    f.w->SelectCategory(2);
    f.w->SelectFormat(4);
    f.Add({"still.mp4", "busy.mp4", "plain.avi"});  // added in the reverse order
    QCOMPARE(f.Rows(), 3);
    QCOMPARE(f.Text(0, fcFormatCode), QString("304"));
    QVERIFY(f.Text(1, fcInputFile).endsWith("busy.mp4"));
    QVERIFY(SetTargetSize(f, 1, "0.5"));
    QVERIFY(SetTargetSize(f, 2, "0.5"));
    QCOMPARE(f.w->Core().List().Row(1).Edits.TargetSizeMb, 0.5);
    QCOMPARE(f.w->Core().List().Row(2).Edits.TargetSizeMb, 0.5);
    QVERIFY(f.w->Core().List().Row(0).Edits.TargetSizeMb <= 0);

    // Every figure the window shows while it converts: the title's percentage never goes back,
    // the status line always counts both rows.
    static const QRegularExpression title("^(\\d+)% - Varnosk$");
    static const QRegularExpression line("^已完成 (\\d+)/(\\d+) 个文件，总进度 (\\d+)%");
    int lastPercent = 0, titles = 0;
    QStringList faults;
    QObject::connect(f.w.get(), &QWidget::windowTitleChanged, f.w.get(), [&](const QString& t) {
      const auto m = title.match(t);
      if (!m.hasMatch())
        return;
      ++titles;
      if (m.captured(1).toInt() < lastPercent)
        faults << QString("title went back from %1%: %2").arg(lastPercent).arg(t);
      lastPercent = m.captured(1).toInt();
      const auto s = line.match(f.w->lblStatus->text());
      if (s.hasMatch() && s.captured(2) != "3")
        faults << "status line: " + f.w->lblStatus->text();
    });
    QVERIFY(f.Run());
    QVERIFY2(faults.isEmpty(), qPrintable(faults.join("\n")));
    QVERIFY(titles > 2);
    QVERIFY2(f.w->lblStatus->text().startsWith("已完成 3/3 个文件，用时 "),
             qPrintable(f.w->lblStatus->text()));

    for (int row = 0; row < 3; ++row)
      QCOMPARE(f.Text(row, fcProgress), QString("100%"));
    const qint64 size = QFileInfo(f.Output(1)).size();
    QVERIFY2(size <= kMb / 2 && size >= kMb / 2 * 95 / 100, qPrintable(QString::number(size)));
    // The row shows the size reached, as the size column counts it.
    QCOMPARE(f.Text(1, fcCurrentSize), SizeToMBText(size));
    // The still clip cannot fill the target: its size says why, in full in its tool tip.
    const qint64 still = QFileInfo(f.Output(2)).size();
    QVERIFY(still > 0 && still < kMb / 2 * 95 / 100);
    const QModelIndex cell = f.w->lvFiles->model()->index(2, fcCurrentSize);
    const QString shown = cell.data().toString();
    QVERIFY2(shown.startsWith(SizeToMBText(still) + "（") &&
                 (shown.contains("输入无法填满目标大小") || shown.contains("已是该格式的最高码率")),
             qPrintable(shown));
    QVERIFY2(cell.data(Qt::ToolTipRole).toString().startsWith(shown),
             qPrintable(cell.data(Qt::ToolTipRole).toString()));
    QVERIFY(f.warnings.isEmpty());
    // Nothing is left of the work beside the outputs.
    QCOMPARE(QDir(QFileInfo(f.Output(1)).path())
                 .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)
                 .size(),
             3);
  }
};

QTEST_MAIN(TargetSizeWindowTest)
#include "target_size_window_test.moc"
