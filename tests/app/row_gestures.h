// The window of the trimming, joining and folder-tree tests, with what the user does to it: clicks
// on rows (with Ctrl to select several), the list's context menu opened by a right click as the
// desktop delivers it, entries of a menu clicked where they are, check boxes of the options
// dialog, and the outputs measured with ffprobe.
#pragma once

#include <QAbstractItemView>
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDropEvent>
#include <QInputDialog>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QProcess>
#include <QPushButton>
#include <QStyleHints>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>
#include <QWindow>

#include <memory>

#include "app/app_test_env.h"
#include "app/core/list_store.h"
#include "app/core/qt_dispatcher.h"
#include "app/edit_dialog.h"
#include "app/file_list_model.h"
#include "settings/options_dialog.h"

struct TWindowFixture {
  TTestHome env;
  TQtDispatcher dispatcher;
  TRecordingShell shell;
  QStringList files;     // what the open dialogs return
  QString folder;        // what the folder dialog returns
  QString saveAs;        // what the save dialog returns
  QStringList warnings;  // "caption|text" of each message box
  std::unique_ptr<TForm1> w;
  std::unique_ptr<TForm5> options;
  // The kept list, as the program keeps it (file_list.json in the settings folder): restored at
  // each start, saved when the window has closed.
  std::unique_ptr<TListStore> store;
  TMainWindowServices services;

  // AOptions: lines of the [Options] section written before the window starts.
  explicit TWindowFixture(const QByteArray& AOptions = "After_Done=3\n") {
    env.WriteIni("[Options]\n" + AOptions);
    TMainWindowServices s;
    s.shell = &shell;
    s.chooseOpenFile = [this](QFileDialog*) { return files.value(0); };
    s.chooseOpenFiles = [this](QFileDialog*) { return files; };
    s.chooseFolder = [this](QWidget*, const QString&, const QString&) { return folder; };
    s.chooseSaveFile = [this](QFileDialog*) { return saveAs; };
    s.showWarning = [this](QWidget*, const QString& c, const QString& t) {
      warnings << c + "|" + t;
    };
    s.powerOff = [] {};
    s.playSound = [](const QString&) {};
    services = s;
    Start();
  }
  // The window closed and started again on the same settings folder, in the program's order:
  // the window closes, the kept list is saved, the options dialog and the window go.
  void Restart() {
    w->close();
    store.reset();  // waits for the last list written
    options.reset();
    w.reset();
    Start();
  }
  void Start() {
    w = std::make_unique<TForm1>(services);
    options = std::make_unique<TForm5>(w.get());
    w->SetOptionsDialog(options.get());
    store = std::make_unique<TListStore>(w->Core());
    store->Restore();
    w->show();
  }
  ~TWindowFixture() {
    if (w)
      w->close();
    store.reset();
  }
  QString Media(const QString& name) const { return env.home.path() + "/" + name; }
  QString Text(int row, int column) const { return w->filesModel->Text(row, column); }
  int Rows() const { return w->filesModel->rowCount(); }
  QString Output(int row) const { return w->RowOutputPath(row); }
  // Adds the files through "添加多个文件" (in the reverse order of ANames, as that command does).
  void Add(const QStringList& ANames) {
    files.clear();
    for (const QString& n : ANames)
      files << Media(n);
    w->AddMultipleFiles();
  }
  // Clicks "开始" and waits for the end of the run.
  bool Run() {
    QTest::mouseClick(w->btnStart, Qt::LeftButton);
    return QTest::qWaitFor([this] { return w->RunEnded(); }, 180000);
  }
};

inline QPoint RowCenter(TForm1& AWindow, int ARow) {
  return AWindow.lvFiles->visualRect(AWindow.filesModel->index(ARow, 0)).center();
}

// A left click on a row, with Ctrl to add it to the selection.
inline void ClickRow(TForm1& AWindow, int ARow, Qt::KeyboardModifiers AKeys = {}) {
  QTest::mouseClick(AWindow.lvFiles->viewport(), Qt::LeftButton, AKeys, RowCenter(AWindow, ARow));
}

// The entry of AMenu whose text is AText clicked where the menu shows it; false when the menu
// is not shown or has no such enabled entry.
inline bool ClickMenuEntry(QMenu* AMenu, const QString& AText) {
  if (!AMenu || !QTest::qWaitFor([AMenu] { return AMenu->isVisible(); }, 5000))
    return false;
  for (QAction* a : AMenu->actions())
    if (a->text() == AText && a->isEnabled() && a->isVisible()) {
      QTest::mouseClick(AMenu, Qt::LeftButton, {}, AMenu->actionGeometry(a).center());
      return true;
    }
  return false;
}

// A right click on a row through the window, as the desktop delivers it (the press opens the
// context menu); then the entry AText of the menu that opened is clicked.
inline bool RowMenuEntry(TForm1& AWindow, int ARow, const QString& AText) {
  QWindow* window = AWindow.windowHandle();
  const QPoint at = AWindow.lvFiles->viewport()->mapTo(&AWindow, RowCenter(AWindow, ARow));
  QTest::mouseClick(window, Qt::RightButton, {}, at);
  auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
  return ClickMenuEntry(menu, AText);
}

// An entry of a menu of the window's menu bar, opened and clicked as the user does.
// "编辑输出..." for the row, clicked first and then from its context menu: the dialog shown, or
// null.
inline TEditDialog* OpenEditDialog(TForm1& AWindow, int ARow) {
  ClickRow(AWindow, ARow);
  return RowMenuEntry(AWindow, ARow, "编辑输出...") ? AWindow.EditDialog() : nullptr;
}

// The edit dialog closed with its "确定" button.
inline bool AcceptEditDialog(TForm1& AWindow, TEditDialog* ADialog) {
  for (QPushButton* b : ADialog->findChildren<QPushButton*>())
    if (b->text() == "确定")
      QTest::mouseClick(b, Qt::LeftButton);
  return QTest::qWaitFor([&] { return !AWindow.EditDialog(); }, 5000);
}

inline bool MenuBarEntry(TForm1& AWindow, const QString& AMenu, const QString& AText) {
  QMenuBar* bar = AWindow.menuBar();
  for (QAction* a : bar->actions())
    if (a->text() == AMenu && a->menu()) {
      QTest::mouseClick(bar, Qt::LeftButton, {}, bar->actionGeometry(a).center());
      return ClickMenuEntry(a->menu(), AText);
    }
  return false;
}

// The entry AText of a tool button's menu (the toolbar's "添加", "预设"), clicked as the user
// does (the menu runs its own event loop while it is open). False when the button is off or its
// menu has no such enabled entry (the menu is closed again).
inline bool ButtonMenuEntry(QToolButton* AButton, const QString& AText) {
  if (!AButton->isEnabled() || !AButton->isVisible())
    return false;
  bool clicked = false;
  // A timer of this call's own: whatever happens, nothing of it runs once the call has returned.
  QTimer timer;
  timer.setSingleShot(true);
  QObject::connect(&timer, &QTimer::timeout, AButton, [&] {
    clicked = ClickMenuEntry(AButton->menu(), AText);
    if (!clicked)  // no such entry, or it is off: the menu closed as Escape closes it
      AButton->menu()->close();
  });
  timer.start(0);
  QTest::mouseClick(AButton, Qt::LeftButton);
  return QTest::qWaitFor([&] { return !timer.isActive() && !AButton->menu()->isVisible(); },
                         5000) &&
         clicked;
}

// The entry AIndex of a drop-down list chosen with the mouse: a click opens the list, the
// pointer comes to the entry (which highlights it; a move to where the pointer already is may
// deliver nothing, so the highlight is set as the move would) and clicks it, which chooses it
// and closes the list. A list takes no click in the first moments after it opened (the release
// of the click that opened it): such a click is made again, as the user would. False when the
// list is off or hidden, did not open, or its entry is off (the list is closed again); what the
// choice then made the list show is the window's business.
inline bool ChooseListEntry(QComboBox* AList, int AIndex) {
  if (!AList->isEnabled() || !AList->isVisible() || AIndex < 0 || AIndex >= AList->count())
    return false;
  QTest::mouseClick(AList, Qt::LeftButton);
  QAbstractItemView* view = AList->view();
  if (!QTest::qWaitFor([view] { return view->isVisible(); }, 2000))
    return false;
  const QModelIndex entry = AList->model()->index(AIndex, AList->modelColumn());
  view->scrollTo(entry);
  const QPoint at = view->visualRect(entry).center();
  QTest::mouseMove(view->viewport(), at);
  view->setCurrentIndex(entry);
  for (int tries = 0; tries < 20 && view->isVisible(); ++tries) {
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, at);
    QTest::qWaitFor([view] { return !view->isVisible(); }, 50);
  }
  if (!view->isVisible())
    return true;
  QTest::keyClick(view, Qt::Key_Escape);  // a disabled entry keeps the list open
  return false;
}

// The entry with the text AText chosen so; true when the list shows it then.
inline bool ChooseInList(QComboBox* AList, const QString& AText) {
  const int index = AList->findText(AText);
  return ChooseListEntry(AList, index) && AList->currentIndex() == index;
}

// AText typed into a line edit over what it held.
inline void TypeInto(QLineEdit* AEdit, const QString& AText) {
  AEdit->selectAll();
  QTest::keyClick(AEdit, Qt::Key_Delete);
  // Typed as an input method delivers Chinese text: one key event carrying it.
  QTest::sendKeyEvent(QTest::Press, AEdit, Qt::Key_unknown, AText, Qt::NoModifier);
}

// The name dialog of the "预设" menu open in the window: AName typed over what it proposes (or
// what it proposes kept, when AName is empty), then OK.
inline bool AnswerName(TForm1& AWindow, const QString& AName) {
  if (!QTest::qWaitFor([&] { return qobject_cast<QInputDialog*>(AWindow.PresetDialog()); }, 5000))
    return false;
  auto* dialog = qobject_cast<QInputDialog*>(AWindow.PresetDialog());
  if (!AName.isEmpty())
    TypeInto(dialog->findChild<QLineEdit*>(), AName);
  QTest::mouseClick(dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok),
                    Qt::LeftButton);
  return QTest::qWaitFor([&] { return !AWindow.PresetDialog(); }, 5000);
}

// Drags APaths over the middle of the window's list and drops them there, with the events the
// desktop sends to the window; true when the drop was accepted.
inline bool DropAtTheList(TForm1& AWindow, const QStringList& APaths) {
  QMimeData mime;
  QList<QUrl> urls;
  for (const QString& p : APaths)
    urls << QUrl::fromLocalFile(p);
  mime.setUrls(urls);
  QWindow* window = AWindow.windowHandle();
  const QWidget* list = AWindow.lvFiles;
  const QPoint at = list->mapTo(&AWindow, list->rect().center());
  QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(window, &enter);
  QDragMoveEvent move(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(window, &move);
  if (!move.isAccepted())
    return false;
  QDropEvent drop(QPointF(at), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(window, &drop);
  return drop.isAccepted();
}

// The options dialog's check box with the text AText, clicked.
inline bool ClickOptionBox(TForm5& ADialog, const QString& AText) {
  for (QCheckBox* box : ADialog.findChildren<QCheckBox*>())
    if (box->text() == AText) {
      QTest::mouseClick(box, Qt::LeftButton);
      return true;
    }
  return false;
}

// The time the first video ("v") or audio ("a") stream of a file covers as ffprobe decodes it:
// from the start of its first frame to the end of its last (the encoder's padding of a gapless
// MP3 left out); -1 without such a stream.
inline double StreamSeconds(const QString& APath, const QString& AKind) {
  QProcess p;
  p.start("ffprobe", {"-v", "error", "-select_streams", AKind + ":0", "-show_entries",
                      "frame=pts_time,pkt_duration_time", "-of", "csv=p=0", APath});
  p.waitForFinished(60000);
  const QStringList lines =
      QString::fromUtf8(p.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
  if (lines.isEmpty())
    return -1;
  const QStringList first = lines.first().split(','), last = lines.last().split(',');
  return last.value(0).toDouble() + last.value(1).toDouble() - first.value(0).toDouble();
}

// ffprobe's duration of a media file in seconds (the container's), -1 when it cannot tell.
inline double ProbeDuration(const QString& APath) {
  QProcess p;
  p.start("ffprobe", {"-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", APath});
  p.waitForFinished(30000);
  bool ok = false;
  const double seconds = QString::fromUtf8(p.readAllStandardOutput()).trimmed().toDouble(&ok);
  return ok ? seconds : -1;
}
