/*
 * The converter's main window: the constructor fills in default services, creates the core,
 * preview player and user presets, then builds the menus, toolbar, file list, output and preset
 * panels and preview panel, and connects them. Almost every command reaches its handler wrapped by
 * Guarded; Guard turns an exception into a logged error and a warning box. A work state, together
 * with whether an add is walking its files and whether a stop is under way, decides which commands
 * are enabled. ApplyEnabledState reapplies it after each transition. On close, handlers are
 * detached and the core is told to close; the destructor then frees the player, the model and the
 * core in a fixed order.
 */
#include "app/main_window.h"

#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QDropEvent>
#include <QEventLoop>
#include <QFileDialog>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QProcess>
#include <QScreen>
#include <QSlider>
#include <QStackedLayout>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QTreeView>
#include <QVBoxLayout>

#include <algorithm>

#include "app/core/file_check.h"
#include "app/core/list_texts.h"
#include "app/core/qt_dispatcher.h"
#include "app/core/run_status.h"
#include "app/core/size_estimate.h"
#include "app/core/user_presets.h"
#include "app/file_list_model.h"
#include "app/icons.h"
#include "app/open_filters.h"
#include "app/progress_delegate.h"
#include "app/screen_widget.h"
#include "app/shell.h"
#include "app/skins.h"
#include "media/player/player.h"
#include "media/player/wave_sound.h"
#include "media/tasks/task_manager.h"
#include "settings/options_dialog.h"
#include "settings/settings_file.h"

namespace {

// The client size used when the screen has room for it; PlaceOnScreen shrinks it to the available
// area.
constexpr int kClientWidth = 805;
constexpr int kClientHeight = 541;

// A small icon-only button, with its caption as a tooltip, used beside the list and under the
// preview.
QToolButton* PictureButton(QWidget* parent, TIconKind icon, const QString& hint) {
  auto* b = new QToolButton(parent);
  b->setIcon(CommandIcon(icon));
  b->setIconSize(QSize(20, 20));
  b->setToolTip(hint);
  b->setAutoRaise(true);
  return b;
}

// A toolbar button with its caption under a 28-pixel icon; the minimum width of 52 keeps buttons
// with short captions from narrowing.
QToolButton* ToolbarButton(QWidget* parent, TIconKind icon, const QString& caption) {
  auto* b = new QToolButton(parent);
  b->setIcon(CommandIcon(icon));
  b->setIconSize(QSize(28, 28));
  b->setText(caption);
  b->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
  b->setAutoRaise(true);
  b->setMinimumWidth(52);
  return b;
}

}  // namespace

// Each service the caller left empty gets a default that works on the desktop; services the caller
// passed are kept as they are.
TForm1::TForm1(TMainWindowServices services, QWidget* parent)
    : QMainWindow(parent), services_(std::move(services)) {
  if (!services_.shell) {
    // The default shell is owned here, so the pointer stored in services_ stays valid as long as
    // the window does.
    ownShell_ = std::make_unique<TDesktopShellLauncher>();
    services_.shell = ownShell_.get();
  }
  if (!services_.chooseOpenFile)
    services_.chooseOpenFile = [](QFileDialog* d) {
      // Gives an empty string when the dialog is cancelled or returns no file; callers take empty
      // as no choice.
      return d->exec() == QDialog::Accepted && !d->selectedFiles().isEmpty()
                 ? d->selectedFiles().first()
                 : QString();
    };
  if (!services_.chooseOpenFiles)
    services_.chooseOpenFiles = [](QFileDialog* d) {
      return d->exec() == QDialog::Accepted ? d->selectedFiles() : QStringList();
    };
  if (!services_.chooseSaveFile)
    services_.chooseSaveFile = services_.chooseOpenFile;  // the dialog comes set for saving
  if (!services_.showWarning)
    services_.showWarning = [](QWidget* p, const QString& caption, const QString& text) {
      QMessageBox::warning(p, caption, text, QMessageBox::Ok);
    };
  if (!services_.powerOff)
    services_.powerOff = [] { QProcess::startDetached("systemctl", {"poweroff"}); };
  if (!services_.playSound)
    services_.playSound = [](const QString& path) { PlayWaveAsync(path.toStdString()); };
  if (!services_.chooseFolder)
    services_.chooseFolder = [](QWidget* p, const QString& title, const QString& start) {
      return QFileDialog::getExistingDirectory(p, title, start);
    };

  // The core: the logger (before anything loads the media libraries), the dispatcher through
  // which workers and the player reach this thread, the list, the task manager.
  core_ = std::make_unique<TAppCore>();
  previewPlayer_ = std::make_unique<TPreviewPlayer>();
  userPresets_ = std::make_unique<TUserPresets>();
  // A failed load does not stop construction; only the problem text goes to the log.
  if (!userPresets_->Load())
    AppendLog("***" + userPresets_->Problem());

  setWindowTitle("Varnosk");
  // The menus come first: BuildToolbar puts the add actions created here into the Add button's
  // menu.
  BuildMenus();
  BuildToolbar();

  // The file list spans the top; below it the output and preset panels on the left and the
  // preview panel at the lower right.
  auto* central = new QWidget(this);
  auto* rows = new QVBoxLayout(central);
  rows->setContentsMargins(6, 4, 6, 6);
  rows->setSpacing(4);
  // Stretch 1: the list takes the height the window grows by; the status line and the panels below
  // keep theirs.
  rows->addWidget(BuildListPanel(), 1);
  // The status line under the list: how far an add or a run has come.
  lblStatus = new QLabel(central);
  lblStatus->setObjectName("lblStatus");
  rows->addWidget(lblStatus);
  auto* bottom = new QHBoxLayout;
  bottom->setSpacing(6);
  auto* left = new QVBoxLayout;
  left->setSpacing(4);
  left->addWidget(BuildOutputPanel());
  left->addWidget(BuildPresetPanel());
  bottom->addLayout(left, 1);
  // The preview panel has a fixed width and stretch 0, so the left column takes any extra width.
  bottom->addWidget(BuildPreviewPanel(), 0, Qt::AlignBottom);
  rows->addLayout(bottom);
  setCentralWidget(central);
  BuildRowMenu();

  // Placed only after the central widget is set, so minimumSizeHint already reflects the built
  // layouts.
  PlaceOnScreen();

  BuildCatalogueLists();
  ConnectPreviewPlayer();
  ConnectCore();
  // The first transition, with no rows yet; ApplyEnabledState then sets the commands to match it.
  workState_.Apply(wtCreated, false);
  ApplyEnabledState();
  // Runs last, as it fills and reads widgets built above and the settings behind them.
  FormCreate();
}

void TForm1::PlaceOnScreen() {
  // The classic size where the screen has room for it, else the screen's free area; the list
  // takes what the window grows by. The whole frame, title bar and menu bar included, lies on
  // the screen.
  QSize size(kClientWidth, kClientHeight);
  QScreen* screen = QApplication::primaryScreen();
  if (!screen) {
    resize(size);
    return;
  }
  const QRect area = screen->availableGeometry();
  // The frame's own edges, as the window system adds them (guessed before the first show).
  const QMargins frame = frameGeometry().isValid() && frameGeometry() != geometry()
                             ? QMargins(geometry().left() - frameGeometry().left(),
                                        geometry().top() - frameGeometry().top(),
                                        frameGeometry().right() - geometry().right(),
                                        frameGeometry().bottom() - geometry().bottom())
                             : QMargins(4, 30, 4, 4);
  const QSize room = area.size().shrunkBy(frame);
  // The minimum size hint wins over the screen: on a screen smaller than the hint the window
  // exceeds the free area.
  size = size.boundedTo(room).expandedTo(minimumSizeHint());
  resize(size);
  // Centred on the free area, then clamped so the frame's top-left edges stay on it. With an
  // 800×600 area the size becomes 792×541, the centre (399,299) gives (3,29), the clamp raises it
  // to (4,30), and the frame moves to (0,0).
  QPoint topLeft = area.center() - QPoint(size.width() / 2, size.height() / 2);
  topLeft.setX(std::max(topLeft.x(), area.left() + frame.left()));
  topLeft.setY(std::max(topLeft.y(), area.top() + frame.top()));
  move(topLeft - QPoint(frame.left(), frame.top()));
}

// The settings record belongs to the options dialog, so the core drops its pointer to it before
// the window goes.
TForm1::~TForm1() {
  DetachPreviewHandlers();
  previewPlayer_.reset();  // stops and waits before the surface it draws on goes
  core_->SetSettings(nullptr);
  // The core's notifications reach no view any more; it stops and waits for a run still going.
  disconnect(core_.get(), nullptr, this, nullptr);
  delete filesModel;  // the view lets go of the rows before they go
  filesModel = nullptr;
  // The core goes last, after the model that reads its list.
  core_.reset();
}

void TForm1::SetOptionsDialog(TForm5* dialog) {
  optionsDialog_ = dialog;
  // A null dialog leaves the core without settings; the dialog's preview switch turns the task
  // manager's preview on or off.
  core_->SetSettings(dialog ? &dialog->Record() : nullptr);
  if (dialog)
    dialog->SetPreviewAction([this](bool on) { TaskMgr().SetPreview(on); });
}

void TForm1::FormCreate() {
  // Row records are set up before the folder, filters, skin and format list that follow.
  InitRowRecords();
  LoadOutputFolder();
  SetOpenFilters();
  LoadSkinSetting();
  FillFormatList();
  FScreenControl = pnlScreen;
  bsSkinSlider1_down_UP = "UP";
}

void TForm1::BuildMenus() {
  // Each menu command is connected wrapped by Guarded; the returned action is kept in a member so
  // ApplyEnabledState can enable or disable it.
  auto add = [this](QMenu* menu, const QString& caption, void (TForm1::*slot)()) {
    QAction* a = menu->addAction(caption);
    connect(a, &QAction::triggered, this, Guarded(slot));
    return a;
  };
  QMenu* file = menuBar()->addMenu(tr("文件"));
  actAddOne = add(file, tr("添加一个文件"), &TForm1::btnAddClick);
  actAddMany = add(file, tr("添加多个文件"), &TForm1::AddMultipleFiles);
  actAddFolder = add(file, tr("添加整个目录"), &TForm1::AddFolder);
  file->addSeparator();
  actExit = file->addAction(tr("退出"));
  // Exit goes straight to close, so closeEvent does the shutdown work.
  connect(actExit, &QAction::triggered, this, &QWidget::close);

  QMenu* edit = menuBar()->addMenu(tr("编辑"));
  actMoveUp = add(edit, tr("上移文件"), &TForm1::MoveRowUp);
  actMoveDown = add(edit, tr("下移文件"), &TForm1::MoveRowDown);
  edit->addSeparator();
  actRemove = add(edit, tr("删除选择"), &TForm1::btnRemoveClick);
  actClear = add(edit, tr("清空文件"), &TForm1::btnClearClick);
  edit->addSeparator();
  actRename = edit->addAction(tr("重新命名"));
  connect(actRename, &QAction::triggered, this, Guarded([this] { StartRename(); }));
  edit->addSeparator();
  actJoin = add(edit, tr("合并为一个文件"), &TForm1::JoinSelectedRows);
  actEdit = add(edit, tr("编辑输出..."), &TForm1::EditSelectedRows);

  QMenu* action = menuBar()->addMenu(tr("动作"));
  actStart = add(action, tr("开始转换"), &TForm1::btnStartClick);
  actStop = add(action, tr("停止转换"), &TForm1::btnStopClick);
  action->addSeparator();
  actPause = add(action, tr("暂停转换"), &TForm1::btnPauseClick);
  actResume = add(action, tr("继续继续"), &TForm1::btnResumeClick);
  action->addSeparator();
  actOptions = add(action, tr("选项设置"), &TForm1::ShowOptions);

  QMenu* help = menuBar()->addMenu(tr("帮助"));
  actHelp = add(help, tr("帮助系统"), &TForm1::OpenHelp);
  actHelp->setShortcut(QKeySequence(Qt::Key_F1));
  help->addSeparator();
  actWebsite = add(help, tr("官方网站"), &TForm1::OpenWebsite);
  actMail = add(help, tr("联系邮箱"), &TForm1::OpenMail);
  actAbout = add(help, tr("关于软件"), &TForm1::ShowAbout);
}

void TForm1::BuildToolbar() {
  QToolBar* bar = addToolBar("toolbar");
  // The toolbar cannot be moved, floated or hidden: its toggle action is disabled and the window
  // offers no context menu for it.
  bar->setMovable(false);
  bar->setFloatable(false);
  bar->toggleViewAction()->setEnabled(false);
  setContextMenuPolicy(Qt::NoContextMenu);

  btnAdd = ToolbarButton(bar, TIconKind::Add, tr("添加"));
  auto* addMenu = new QMenu(btnAdd);
  addMenu->addAction(actAddOne);
  addMenu->addAction(actAddMany);
  addMenu->addAction(actAddFolder);
  btnAdd->setMenu(addMenu);
  // InstantPopup opens the menu on any click, so the Add button needs no clicked handler of its
  // own.
  btnAdd->setPopupMode(QToolButton::InstantPopup);
  bar->addWidget(btnAdd);

  auto button = [&](TIconKind icon, const QString& caption, void (TForm1::*slot)()) {
    QToolButton* b = ToolbarButton(bar, icon, caption);
    connect(b, &QToolButton::clicked, this, Guarded(slot));
    return b;
  };
  btnRemove = button(TIconKind::Remove, tr("删除"), &TForm1::btnRemoveClick);
  bar->addWidget(btnRemove);
  btnClear = button(TIconKind::Clear, tr("清空"), &TForm1::btnClearClick);
  bar->addWidget(btnClear);
  bar->addSeparator();
  btnStart = button(TIconKind::Start, tr("开始"), &TForm1::btnStartClick);
  bar->addWidget(btnStart);
  btnStop = button(TIconKind::Stop, tr("停止"), &TForm1::btnStopClick);
  bar->addWidget(btnStop);
  btnPause = button(TIconKind::Pause, tr("暂停"), &TForm1::btnPauseClick);
  // A widget added to a toolbar is shown or hidden through its action, so these two actions are
  // kept to swap pause and resume; resume starts hidden.
  tbPauseSlot = bar->addWidget(btnPause);
  btnResume = button(TIconKind::Resume, tr("继续"), &TForm1::btnResumeClick);
  tbResumeSlot = bar->addWidget(btnResume);
  tbResumeSlot->setVisible(false);
  bar->addSeparator();
  btnOptions = button(TIconKind::Options, tr("选项"), &TForm1::ShowOptions);
  bar->addWidget(btnOptions);
}

QWidget* TForm1::BuildListPanel() {
  auto* panel = new QWidget(this);
  auto* row = new QHBoxLayout(panel);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(2);

  auto* listHolder = new QWidget(panel);
  auto* stack = new QStackedLayout(listHolder);
  // StackAll keeps both the list and the empty-list panel visible; the panel is raised above the
  // list.
  stack->setStackingMode(QStackedLayout::StackAll);
  lvFiles = new QTreeView(listHolder);
  lvFiles->setRootIsDecorated(false);
  lvFiles->setUniformRowHeights(true);
  lvFiles->setSelectionBehavior(QAbstractItemView::SelectRows);
  // Several rows are selected only to be joined; the commands of one row take the current one.
  lvFiles->setSelectionMode(QAbstractItemView::ExtendedSelection);
  lvFiles->setEditTriggers(QAbstractItemView::NoEditTriggers);
  lvFiles->setAlternatingRowColors(true);
  // The model shows the core's list; the estimator is parented to the model and goes with it.
  filesModel = new TFileListModel(this, &core_->List());
  filesModel->SetEstimator(new TSizeEstimator(core_->List(), filesModel));
  lvFiles->setModel(filesModel);
  lvFiles->setItemDelegateForColumn(fcProgress, new TProgressDelegate(lvFiles));
  connect(lvFiles->selectionModel(), &QItemSelectionModel::selectionChanged, this,
          Guarded([this] { lvFilesSelectItem(); }));
  // Of rows selected together, the one the choices show is the current one: a click that only
  // moves the current row among them (a right click) shows that row's choices too.
  connect(lvFiles->selectionModel(), &QItemSelectionModel::currentRowChanged, this, Guarded([this] {
            const int row = SelectedRow();
            // The choices are reloaded only when the current row is not the one already shown.
            if (row >= 0 && filesModel->RowId(row) != shownRowId_)
              lvFilesSelectItem();
          }));
  QHeaderView* header = lvFiles->header();
  header->setStretchLastSection(false);
  header->setSectionsMovable(false);
  // Columns with a width of 0 are hidden; the others take the larger of that width and their
  // caption plus 16 pixels, for example a width of 60 and a caption of 70 pixels give 86.
  for (int c = 0; c < fcColumnCount; ++c) {
    if (FileColumnInfo(c).Width == 0)
      header->setSectionHidden(c, true);  // hidden columns cannot be widened
    else  // as wide as the classic list has it, or as its caption needs (in English, wider)
      header->resizeSection(
          c, std::max(FileColumnInfo(c).Width,
                      header->fontMetrics().horizontalAdvance(
                          filesModel->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString()) +
                          16));
  }
  connect(lvFiles, &QTreeView::doubleClicked, this, Guarded([this] { StartRename(true); }));
  // The viewport's filter handles clicks and drops (see eventFilter).
  lvFiles->viewport()->installEventFilter(this);
  lvFiles->setAcceptDrops(true);
  lvFiles->viewport()->setAcceptDrops(true);
  // DropOnly: rows cannot be dragged out; drops are handled in eventFilter rather than by the
  // model.
  lvFiles->setDragDropMode(QAbstractItemView::DropOnly);
  // The rename editor lives on the viewport, hidden until a rename starts; losing focus finishes
  // the rename in eventFilter, and Return moves the focus to the list, which causes that loss of
  // focus.
  edtRename = new QLineEdit(lvFiles->viewport());
  edtRename->hide();
  edtRename->installEventFilter(this);
  connect(edtRename, &QLineEdit::returnPressed, this, [this] { lvFiles->setFocus(); });

  pnlEmptyList = new QFrame(listHolder);
  pnlEmptyList->setAutoFillBackground(true);
  pnlEmptyList->setFrameShape(QFrame::StyledPanel);
  auto* hintLayout = new QVBoxLayout(pnlEmptyList);
  auto* hint = new QLabel(pnlEmptyList);
  hint->setPixmap(CommandIcon(TIconKind::Add).pixmap(64, 64));
  hint->setAlignment(Qt::AlignCenter);
  hintLayout->addWidget(hint);
  stack->addWidget(pnlEmptyList);
  stack->addWidget(lvFiles);
  pnlEmptyList->raise();
  // Files and folders dropped onto the picture panel are added as onto the list.
  pnlEmptyList->setAcceptDrops(true);
  pnlEmptyList->installEventFilter(this);
  // The picture panel covers the list while it is empty.
  auto coverWhenEmpty = [this] { pnlEmptyList->setVisible(filesModel->rowCount() == 0); };
  connect(filesModel, &QAbstractItemModel::rowsInserted, this, coverWhenEmpty);
  connect(filesModel, &QAbstractItemModel::rowsRemoved, this, coverWhenEmpty);
  connect(filesModel, &QAbstractItemModel::modelReset, this, coverWhenEmpty);
  row->addWidget(listHolder, 1);

  auto* side = new QVBoxLayout;
  side->setSpacing(2);
  btnMoveUp = PictureButton(panel, TIconKind::MoveUp, tr("上移"));
  btnMoveDown = PictureButton(panel, TIconKind::MoveDown, tr("下移"));
  btnRename = PictureButton(panel, TIconKind::Rename, tr("重命名"));
  connect(btnMoveUp, &QToolButton::clicked, this, Guarded(&TForm1::MoveRowUp));
  connect(btnMoveDown, &QToolButton::clicked, this, Guarded(&TForm1::MoveRowDown));
  connect(btnRename, &QToolButton::clicked, this, Guarded([this] { StartRename(); }));
  side->addWidget(btnMoveUp);
  side->addWidget(btnMoveDown);
  side->addWidget(btnRename);
  side->addStretch(1);
  row->addLayout(side);
  return panel;
}

QWidget* TForm1::BuildOutputPanel() {
  auto* panel = new QWidget(this);
  auto* grid = new QGridLayout(panel);
  grid->setContentsMargins(0, 0, 0, 0);
  grid->setHorizontalSpacing(4);
  grid->setVerticalSpacing(3);

  grid->addWidget(new QLabel(tr("输出格式："), panel), 0, 0);
  bsSkinOfficeComboBox2 = new QComboBox(panel);
  bsSkinOfficeComboBox1 = new QComboBox(panel);
  grid->addWidget(bsSkinOfficeComboBox2, 0, 1);
  // Both format lists share the first row; the second one spans columns 2 and 3.
  grid->addWidget(bsSkinOfficeComboBox1, 0, 2, 1, 2);
  grid->addWidget(BuildPresetButton(panel), 0, 4);

  grid->addWidget(new QLabel(tr("输出目录："), panel), 1, 0);
  Video_OutPut_Folder_Edit = new QLineEdit(panel);
  // Read-only: the folder changes only through Browse, and clicks on the box are redirected in
  // eventFilter.
  Video_OutPut_Folder_Edit->setReadOnly(true);
  Video_OutPut_Folder_Edit->installEventFilter(this);
  grid->addWidget(Video_OutPut_Folder_Edit, 1, 1, 1, 2);
  btnBrowse = new QToolButton(panel);
  btnBrowse->setText(tr("浏览..."));
  btnOpenFolder = new QToolButton(panel);
  btnOpenFolder->setText(tr("打开"));
  connect(btnBrowse, &QToolButton::clicked, this, Guarded(&TForm1::ChooseOutputFolder));
  connect(btnOpenFolder, &QToolButton::clicked, this, Guarded([this] {
            OpenOutputFolder();
            lvFiles->setFocus();
          }));
  grid->addWidget(btnBrowse, 1, 3);
  grid->addWidget(btnOpenFolder, 1, 4);
  grid->setColumnStretch(2, 1);
  return panel;
}

QWidget* TForm1::BuildPresetPanel() {
  auto* box = new QGroupBox(tr("预置选项"), this);
  auto* grid = new QGridLayout(box);
  grid->setContentsMargins(6, 4, 6, 4);
  grid->setVerticalSpacing(3);
  // Each slot points at the member that receives its list, so one loop creates all six and files
  // them in two label-and-list column pairs.
  struct TSlot {
    QComboBox** list;
    QString label;
    int row, column;
  };
  const TSlot lists[] = {
      {&bsSkinComboBox1, tr("视频分辨率："), 0, 0},  {&bsSkinComboBox2, tr("视频比特率："), 1, 0},
      {&bsSkinComboBox9, tr("视频帧率："), 2, 0},    {&bsSkinComboBox3, tr("音频比特率："), 0, 2},
      {&bsSkinComboBox10, tr("音频采样率："), 1, 2}, {&bsSkinComboBox4, tr("视频缩放："), 2, 2},
  };
  for (const TSlot& s : lists) {
    *s.list = new QComboBox(box);
    (*s.list)->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    grid->addWidget(new QLabel(s.label, box), s.row, s.column);
    grid->addWidget(*s.list, s.row, s.column + 1);
  }
  // Only the list columns stretch; the label columns keep their width.
  grid->setColumnStretch(1, 1);
  grid->setColumnStretch(3, 1);
  return box;
}

QWidget* TForm1::BuildPreviewPanel() {
  auto* box = new QGroupBox(tr("视频预览"), this);
  box->setFixedWidth(216);
  auto* col = new QVBoxLayout(box);
  col->setContentsMargins(6, 6, 6, 6);
  col->setSpacing(4);

  pnlScreen = new TScreenWidget(box);
  pnlScreen->setFixedSize(200, 124);
  col->addWidget(pnlScreen, 0, Qt::AlignHCenter);

  bsSkinSlider1 = new QSlider(Qt::Horizontal, box);
  bsSkinSlider1->setFixedWidth(202);
  // The slider's range equals its width, 0 to 202.
  bsSkinSlider1->setRange(0, 202);
  col->addWidget(bsSkinSlider1, 0, Qt::AlignHCenter);

  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(0);
  btnPlay = PictureButton(box, TIconKind::Play, tr("播放"));
  btnPreviewPause = PictureButton(box, TIconKind::PreviewPause, tr("暂停"));
  btnPreviewStop = PictureButton(box, TIconKind::PreviewStop, tr("停止"));
  btnMuteOn = PictureButton(box, TIconKind::MuteOn, tr("静音"));
  btnMuteOff = PictureButton(box, TIconKind::MuteOff, tr("静音"));
  // Mute on and mute off take turns in one place; mute off starts hidden.
  btnMuteOff->hide();
  btnSnapshot = PictureButton(box, TIconKind::Snapshot, tr("快照"));
  btnSnapshotSettings = PictureButton(box, TIconKind::Settings, tr("设置"));
  mnuSnapshot = new QMenu(btnSnapshotSettings);
  connect(mnuSnapshot->addAction(tr("打开快照目录")), &QAction::triggered, this,
          Guarded(&TForm1::OpenSnapshotFolder));
  connect(mnuSnapshot->addAction(tr("设置快照目录")), &QAction::triggered, this,
          Guarded(&TForm1::ChooseSnapshotFolder));
  mnuSnapshot->addSeparator();
  QMenu* types = mnuSnapshot->addMenu(tr("快照保存类型"));
  auto* typeGroup = new QActionGroup(types);
  // One checkable action per snapshot type, all in one exclusive group; the first stays checked
  // until ReadSnapshotType sets the mark from the settings when the menu opens.
  for (const auto& info : kSnapshotTypes) {
    QAction* a = types->addAction(tr(std::string(info.MenuText).c_str()));
    a->setCheckable(true);
    typeGroup->addAction(a);
    snapshotTypeActions_.append(a);
    const TSnapshotType type = info.Type;
    connect(a, &QAction::triggered, this, Guarded([this, type] { ChooseSnapshotType(type); }));
  }
  snapshotTypeActions_.first()->setChecked(true);
  // The menu's check mark follows the settings file each time the menu opens.
  connect(mnuSnapshot, &QMenu::aboutToShow, this, Guarded([this] { ReadSnapshotType(); }));
  btnSnapshotSettings->setMenu(mnuSnapshot);
  btnSnapshotSettings->setPopupMode(QToolButton::InstantPopup);
  for (QToolButton* b : {btnPlay, btnPreviewPause, btnPreviewStop, btnMuteOn, btnMuteOff,
                         btnSnapshot, btnSnapshotSettings})
    buttons->addWidget(b);
  connect(btnPlay, &QToolButton::clicked, this, Guarded(&TForm1::PreviewPlayClick));
  connect(btnPreviewPause, &QToolButton::clicked, this, Guarded(&TForm1::PreviewPauseClick));
  connect(btnPreviewStop, &QToolButton::clicked, this, Guarded(&TForm1::PreviewStopClick));
  connect(btnMuteOn, &QToolButton::clicked, this, Guarded([this] { SetPreviewMute(true); }));
  connect(btnMuteOff, &QToolButton::clicked, this, Guarded([this] { SetPreviewMute(false); }));
  connect(btnSnapshot, &QToolButton::clicked, this, Guarded([this] { TakeSnapshot(); }));
  connect(bsSkinSlider1, &QSlider::sliderPressed, this, Guarded(&TForm1::SliderMouseDown));
  connect(bsSkinSlider1, &QSlider::sliderReleased, this, Guarded(&TForm1::SliderMouseUp));
  connect(bsSkinSlider1, &QSlider::actionTriggered, this,
          Guarded([this](int action) { SliderAction(action); }));
  // Single-shot at 20 ms: starting it again before it fires restarts the count, so SliderSeek runs
  // once after the last start.
  sliderSeekTimer_ = new QTimer(this);
  sliderSeekTimer_->setSingleShot(true);
  sliderSeekTimer_->setInterval(20);
  connect(sliderSeekTimer_, &QTimer::timeout, this, Guarded(&TForm1::SliderSeek));
  col->addLayout(buttons);
  return box;
}

// The work's exception text, or "unknown error" for anything not derived from std::exception, is
// passed to ReportError outside the try block.
void TForm1::Guard(const std::function<void()>& AWork) {
  QString error;
  try {
    AWork();
    return;
  } catch (const std::exception& e) {
    error = QString::fromUtf8(e.what());
  } catch (...) {
    error = "unknown error";
  }
  ReportError(error);
}

// The error line is set apart by blank log lines; once closing_ is set the warning box is skipped,
// so a shutdown raises no dialog. main installs this as the application's uncaught handler.
void TForm1::ReportError(const QString& AError) {
  AppendLog("");
  AppendLog("***Error: " + AError);
  AppendLog("");
  if (!closing_)
    Guard([&] { services_.showWarning(this, "Varnosk", AError); });
}

// ---- diagnostic log ---------------------------------------------------------------------

void TForm1::MediaLoggerLog(const void*, uint32_t AThreadID, TLogLevel ALogLevel,
                            const QString& ALogMsg) {
  // The first argument is not used; LogLineText builds the line from the thread, level and
  // message.
  AppendLog(LogLineText(AThreadID, ALogLevel, ALogMsg));
}

// ---- work state -------------------------------------------------------------------------

void TForm1::ApplyWorkTransition(TWorkTransition transition) {
  // Whether the list has rows goes into the transition; only a pause or resume swaps the pause and
  // resume buttons, other transitions leave them as they are.
  workState_.Apply(transition, filesModel->rowCount() > 0);
  if (transition == wtPaused || transition == wtResumed) {
    tbPauseSlot->setVisible(transition == wtResumed);
    tbResumeSlot->setVisible(transition == wtPaused);
  }
  ApplyEnabledState();
}

// True while the pause button is shown: before any pause, and again after a resume.
bool TForm1::ShowsPause() const { return tbPauseSlot->isVisible(); }

void TForm1::ApplyEnabledState() {
  const TWorkState& s = workState_;
  // Widgets and actions are enabled alike; any other object is passed over.
  auto set = [](bool on, std::initializer_list<QObject*> targets) {
    for (QObject* t : targets) {
      if (auto* w = qobject_cast<QWidget*>(t))
        w->setEnabled(on);
      else if (auto* a = qobject_cast<QAction*>(t))
        a->setEnabled(on);
    }
  };
  // While an add walks its files, the commands that would change the list wait for it.
  const bool listFree = !Adding();
  // While a stop is under way, start, stop, pause and resume all stay disabled.
  const bool stopping = core_->Runner().Stopping();
  set(s.Enabled(wgAdd) && listFree, {btnAdd, actAddOne, actAddMany, actAddFolder});
  set(s.Enabled(wgRemoveRename) && listFree,
      {btnRemove, actRemove, btnRename, actRename, actTrim, actJoin, actEdit});
  set(s.Enabled(wgClear) && listFree, {btnClear, actClear});
  set(s.Enabled(wgStartButton) && !stopping && listFree, {btnStart});
  set(s.Enabled(wgStartMenu) && !stopping && listFree, {actStart});
  set(s.Enabled(wgStop) && !stopping, {btnStop, actStop});
  set(s.Enabled(wgPause) && !stopping, {btnPause, actPause});
  set(s.Enabled(wgResume) && !stopping, {btnResume, actResume});
  // Locking and unlocking touch the option lists only when the state changes, so the lists an
  // audio format disabled stay disabled through transitions that keep the output choices.
  if ((s.Enabled(wgOutput) && listFree) != outputUnlocked_) {
    outputUnlocked_ = s.Enabled(wgOutput) && listFree;
    if (outputUnlocked_)
      UnlockPresetControls();
    else
      LockPresetControls();
  }
}

// The ten controls locked and unlocked together while a run has the output choices fixed.
QList<QWidget*> TForm1::PresetControls() const {
  return {bsSkinComboBox1, bsSkinComboBox2,  bsSkinComboBox3,       bsSkinComboBox4,
          bsSkinComboBox9, bsSkinComboBox10, bsSkinOfficeComboBox2, bsSkinOfficeComboBox1,
          btnBrowse,       btnPresets};
}

void TForm1::LockPresetControls() {
  for (QWidget* w : PresetControls())
    w->setEnabled(false);
  bsSkinOfficeComboBox2->update();
}

void TForm1::UnlockPresetControls() {
  for (QWidget* w : PresetControls())
    w->setEnabled(true);
  bsSkinOfficeComboBox2->update();
}

// ---- settings-backed state --------------------------------------------------------------

void TForm1::LoadOutputFolder() {
  // The folder is read from the settings into the core, and the box shows the core's value.
  core_->SetOutputFolder(QString::fromStdString(::LoadOutputFolder()));
  Video_OutPut_Folder_Edit->setText(core_->OutputFolder());
}

void TForm1::SaveOutputFolder() { ::SaveOutputFolder(core_->OutputFolder().toStdString()); }

void TForm1::LoadSkinSetting() {
  // A skin is applied only when the settings hold an index.
  if (std::optional<int> index = LoadSkinIndex())
    ApplySkin(*index);
}

void TForm1::SetOpenFilters() {
  openFilters_ = OpenNameFilters();
  // The dialogs are made on first use, so only those that exist are updated here; OpenFileDialog
  // applies the filters to one it creates.
  for (QFileDialog* d : {OpenDialog, OpenMultiDialog})
    if (d) {
      d->setNameFilters(openFilters_);
      d->selectNameFilter(openFilters_.first());
    }
}

QFileDialog* TForm1::OpenFileDialog(bool AMulti) {
  // Made when first asked for: a file dialog reads the file system and the style's icons, which
  // a window that never opens one (a batch) should not pay for.
  QFileDialog*& dialog = AMulti ? OpenMultiDialog : OpenDialog;
  if (!dialog) {
    dialog = new QFileDialog(this, tr("打开文件"));
    dialog->setFileMode(AMulti ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
    if (!openFilters_.isEmpty()) {
      dialog->setNameFilters(openFilters_);
      dialog->selectNameFilter(openFilters_.first());
    }
  }
  return dialog;
}

// ---- output folder ----------------------------------------------------------------------

void TForm1::ChooseOutputFolder() {
  QString folder = services_.chooseFolder(this, tr("选择输出目录"), FileOutPutPath());
  // A cancelled choice (empty) or a folder that does not exist leaves the output folder as it was;
  // the focus goes back to the list either way.
  if (!folder.isEmpty() && QDir(folder).exists()) {
    Video_OutPut_Folder_Edit->setText(folder);
    core_->SetOutputFolder(folder);
    SaveOutputFolder();
  }
  lvFiles->setFocus();
}

// Opens whatever path the box shows, which matches the core's folder.
void TForm1::OpenOutputFolder() { services_.shell->Open(Video_OutPut_Folder_Edit->text()); }

// ---- help -------------------------------------------------------------------------------

void TForm1::OpenHelp() { services_.shell->Open(kMakerWebAddress); }
void TForm1::OpenWebsite() { services_.shell->Open(kMakerWebAddress); }
void TForm1::OpenMail() { services_.shell->Open(QString("mailto:") + kSupportMailAddress); }

void TForm1::ShowAbout() {
  // Does nothing when no about service was given.
  if (services_.showAbout)
    services_.showAbout(this);
}

// ---- options dialog ---------------------------------------------------------------------

void TForm1::ShowOptions() {
  // Does nothing until SetOptionsDialog has supplied a dialog.
  if (optionsDialog_)
    optionsDialog_->exec();
}

// ---- window events ----------------------------------------------------------------------

bool TForm1::eventFilter(QObject* watched, QEvent* event) {
  // The output folder box is read-only; a click on it hands the focus to the file list.
  if (watched == Video_OutPut_Folder_Edit && event->type() == QEvent::MouseButtonPress) {
    lvFiles->setFocus();
    // Consumed, so the box never takes the focus or starts a selection.
    return true;
  }
  // Not consumed: the rename is finished and the editor still handles its focus loss.
  if (watched == edtRename && event->type() == QEvent::FocusOut)
    Guard([this] { FinishRename(); });
  if (watched == lvFiles->viewport() || watched == pnlEmptyList) {
    switch (event->type()) {
      case QEvent::MouseButtonRelease:
        if (watched == lvFiles->viewport())
          QTimer::singleShot(0, this, Guarded([this] { lvFilesClick(); }));
        break;
      case QEvent::DragEnter:
      case QEvent::DragMove: {
        auto* drag = static_cast<QDropEvent*>(event);
        // Accepted only with URLs and while adding is allowed; otherwise the event goes on to the
        // default handling.
        if (drag->mimeData()->hasUrls() && CanAdd()) {
          drag->acceptProposedAction();
          return true;
        }
        break;
      }
      case QEvent::Drop: {
        auto* drop = static_cast<QDropEvent*>(event);
        QStringList paths;
        // Only local files are kept; other URLs are dropped without a word.
        for (const QUrl& url : drop->mimeData()->urls())
          if (url.isLocalFile())
            paths << url.toLocalFile();
        // The drop is accepted before adding, so the source sees it taken even when the add fails
        // and Guard reports the error.
        drop->acceptProposedAction();
        Guard([&] { AddDropped(paths); });
        return true;
      }
      default: break;
    }
  }
  return QMainWindow::eventFilter(watched, event);
}

void TForm1::closeEvent(QCloseEvent* event) {
  // The preview player's handlers are detached first, then the task manager's, so a run
  // stopped here performs no completion action; the stop services the main thread while it
  // waits, so handlers still being delivered cannot block it.
  closing_ = true;
  DetachPreviewHandlers();
  // Ends a stop command's wait for the run's end and an add's wait for its checks; the run's
  // handlers are detached and it is stopped.
  core_->SetClosing();
  // The close is always accepted, also while a run is going.
  event->accept();
}

void TForm1::moveEvent(QMoveEvent* event) {
  // The base handler runs first; the player, if one still exists, then follows the window's new
  // position.
  QMainWindow::moveEvent(event);
  UpdateScreenPosition();
}

void TForm1::resizeEvent(QResizeEvent* event) {
  QMainWindow::resizeEvent(event);
  UpdateScreenPosition();
}

void TForm1::UpdateScreenPosition() {
  if (previewPlayer_)
    previewPlayer_->UpdateScreenPosition();
}
