/*
 * Builds the options dialog from three radio-button groups, a thread-count list, five check boxes
 * and a language list, and keeps FRecord equal to what the controls show. The constructor shows
 * defaults first, then the values loaded from the settings file, then takes the record and runs
 * the preview action once. Only after that does it connect the controls, so the loading never
 * reaches the update handlers. From then on, every change of a control rebuilds the whole record
 * through Values. "确定" also saves the options and, when it has changed, the interface language
 * before accepting the dialog.
 */
#include "settings/options_dialog.h"

#include <span>

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QShowEvent>
#include <QVBoxLayout>

namespace {

// One option of an exclusive group: its text and the value it stands for, in screen order.
struct TOptionText {
  // The untranslated source text; MakeChoiceGroup looks it up in the "TForm5" context when it
  // builds the button.
  const char* Text;
  int Value;
};

// The values 0..3 are the same range that LoadOptionValues accepts for After_Done.
constexpr TOptionText kAfterDoneOptions[] = {
    {QT_TRANSLATE_NOOP("TForm5", "自动打开输出文件夹"), 0},
    {QT_TRANSLATE_NOOP("TForm5", "自动关闭计算机"), 1},
    {QT_TRANSLATE_NOOP("TForm5", " 播放提示音乐"), 2},
    {QT_TRANSLATE_NOOP("TForm5", "不进行任何操作"), 3},
};

constexpr TOptionText kOverwriteOptions[] = {
    {QT_TRANSLATE_NOOP("TForm5", "直接覆盖输出文件"), 0},
    {QT_TRANSLATE_NOOP("TForm5", "自动重命名输出文件"), 1},
};

// Screen order differs from value order: "lower" is 2 and "lowest" is 1. Buttons are therefore
// found by value and never by position.
constexpr TOptionText kPriorityOptions[] = {
    {QT_TRANSLATE_NOOP("TForm5", "系统空闲时进行"), 0},
    {QT_TRANSLATE_NOOP("TForm5", "较低优先级进行"), 2},
    {QT_TRANSLATE_NOOP("TForm5", "最低优先级进行"), 1},
    {QT_TRANSLATE_NOOP("TForm5", "正常优先级进行"), 3},
};

// The classic client size; the constructor only ever enlarges it.
constexpr int kClientWidth = 528;
constexpr int kClientHeight = 471;

// A titled group of exclusive options; the button group's ids are the options' values.
QGroupBox* MakeChoiceGroup(QWidget* parent, const char* title, std::span<const TOptionText> options,
                           QButtonGroup*& group) {
  // The title is looked up in the "TForm5" context, the context in which QT_TR_NOOP inside TForm5
  // records it, so the marked text and the looked-up text match.
  auto* box = new QGroupBox(QCoreApplication::translate("TForm5", title), parent);
  auto* layout = new QVBoxLayout(box);
  group = new QButtonGroup(box);
  group->setExclusive(true);
  for (const auto& option : options) {
    auto* radio = new QRadioButton(QCoreApplication::translate("TForm5", option.Text), box);
    // The option's value becomes the button id, so checkedId() returns the stored setting value
    // directly, or -1 when no button is checked.
    group->addButton(radio, option.Value);
    layout->addWidget(radio);
  }
  layout->addStretch();
  return box;
}

// A value with no button leaves the group's current check unchanged, so such a value keeps
// whatever an earlier ShowValues call checked.
void Choose(QButtonGroup* group, int value) {
  if (auto* button = group->button(value))
    button->setChecked(true);
}

}  // namespace

TForm5::TForm5(QWidget* parent, TPreviewAction APreviewAction)
    : QDialog(parent), FPreviewAction(std::move(APreviewAction)) {
  setWindowTitle(tr("选项"));

  auto* after_done =
      MakeChoiceGroup(this, QT_TR_NOOP("转换工作完成后"), kAfterDoneOptions, FAfterDone);
  auto* overwrite =
      MakeChoiceGroup(this, QT_TR_NOOP("如果输出文件存在时"), kOverwriteOptions, FOverwrite);
  auto* priority =
      MakeChoiceGroup(this, QT_TR_NOOP("转换时CPU利用方式"), kPriorityOptions, FPriority);

  auto* params = new QGroupBox(tr("转换参数"), this);
  auto* params_layout = new QVBoxLayout(params);
  auto* count_row = new QHBoxLayout;
  auto* count_label = new QLabel(tr("同时进行转换的文件个数"), params);
  FThreadCount = new QComboBox(params);
  // The list's texts are 1..kMaxThreadCount; the text of an entry, not its index, carries the
  // count.
  for (int i = 1; i <= kMaxThreadCount; ++i)
    FThreadCount->addItem(QString::number(i));
  count_label->setBuddy(FThreadCount);
  count_row->addWidget(count_label);
  count_row->addWidget(FThreadCount);
  count_row->addStretch();
  params_layout->addLayout(count_row);
  FPreview = new QCheckBox(tr("转换时进行实时视频预览"), params);
  params_layout->addWidget(FPreview);
  FHardwareEncode = new QCheckBox(tr("优先使用硬件编码"), params);
  FHardwareEncode->setToolTip(
      tr("H.264和H.265格式优先使用本机可用的硬件编码器（VAAPI、NVENC、QSV），没有时使用软件编码"));
  params_layout->addWidget(FHardwareEncode);
  FIncludeSubfolders = new QCheckBox(tr("添加目录时包含子目录"), params);
  FKeepFolderTree = new QCheckBox(tr("输出时保持目录结构"), params);
  FKeepFolderTree->setToolTip(tr("子目录中的文件输出到输出目录下相同的子目录中"));
  FKeepFileTime = new QCheckBox(tr("保留原文件的修改时间"), params);
  for (QCheckBox* box : {FIncludeSubfolders, FKeepFolderTree, FKeepFileTime})
    params_layout->addWidget(box);
  params_layout->addStretch();

  auto* groups = new QGridLayout;
  groups->addWidget(after_done, 0, 0);
  groups->addWidget(overwrite, 0, 1);
  groups->addWidget(params, 1, 0);
  groups->addWidget(priority, 1, 1);
  groups->setColumnStretch(0, 1);
  groups->setColumnStretch(1, 1);

  FOkButton = new QPushButton(tr("确定"), this);
  FCancelButton = new QPushButton(tr("取消"), this);
  FOkButton->setDefault(true);
  auto* buttons = new QHBoxLayout;
  auto* language_label = new QLabel(tr("界面语言（重新启动后生效）："), this);
  FLanguage = new QComboBox(this);
  // Each language by its own name; the list's entries stand for TInterfaceLanguage in order.
  FLanguage->addItem(QStringLiteral("中文"));
  FLanguage->addItem(QStringLiteral("English"));
  FLanguage->addItem(tr("跟随系统"));
  language_label->setBuddy(FLanguage);
  FStoredLanguage = ReadInterfaceLanguage();
  // The language is read apart from the other options and is not part of the record. SaveAndClose
  // compares the list against FStoredLanguage to decide whether to write it.
  FLanguage->setCurrentIndex(static_cast<int>(FStoredLanguage));
  buttons->addWidget(language_label);
  buttons->addWidget(FLanguage);
  buttons->addStretch();
  buttons->addWidget(FOkButton);
  buttons->addWidget(FCancelButton);

  auto* layout = new QVBoxLayout(this);
  layout->addLayout(groups, 1);
  layout->addLayout(buttons);
  // The classic size, wider or taller only where the texts need it (a translation's).
  setFixedSize(QSize(kClientWidth, kClientHeight).expandedTo(minimumSizeHint()));

  // Showing a default-constructed set first gives every group a checked button, so a loaded value
  // that no button matches falls back to the default instead of leaving the group empty.
  ShowValues(TOptionValues{});
  ShowValues(LoadOptionValues());
  // The record is taken from the controls rather than from the loaded values, so it matches what
  // is shown even where a loaded value found no control.
  FRecord = Values();
  // Runs here because ShowValues blocked the preview box's signal and nothing is connected yet.
  RunPreviewAction();

  // Every choice reaches the record at once.
  auto update = [this] { FRecord = Values(); };
  // idToggled fires for the button turned off as well as the one turned on, so one click can
  // rebuild the record more than once. Because each rebuild reads all the controls, the last one
  // sees the final state.
  for (QButtonGroup* group : {FAfterDone, FOverwrite, FPriority})
    connect(group, &QButtonGroup::idToggled, this, update);
  connect(FThreadCount, &QComboBox::currentIndexChanged, this, update);
  for (QCheckBox* box :
       {FPreview, FHardwareEncode, FIncludeSubfolders, FKeepFolderTree, FKeepFileTime})
    connect(box, &QCheckBox::toggled, this, update);
  // Connected after the record update, so the preview action runs when the record already holds
  // the new state (Qt calls a signal's slots in connection order).
  connect(FPreview, &QCheckBox::toggled, this, [this] { RunPreviewAction(); });
  connect(FOkButton, &QPushButton::clicked, this, [this] { SaveAndClose(); });
  connect(FCancelButton, &QPushButton::clicked, this, &QDialog::reject);
}

void TForm5::SetPreviewAction(TPreviewAction APreviewAction) {
  FPreviewAction = std::move(APreviewAction);
  RunPreviewAction();
}

// Reads the text shown, not the index; with no entry selected, the empty text gives 0 from toInt.
int TForm5::ThreadCount() const { return FThreadCount->currentText().toInt(); }
int TForm5::AfterDone() const { return FAfterDone->checkedId(); }
int TForm5::ThreadPriority() const { return FPriority->checkedId(); }
int TForm5::OverwriteFile() const { return FOverwrite->checkedId(); }
bool TForm5::ShowPreview() const { return FPreview->isChecked(); }
bool TForm5::HardwareEncode() const { return FHardwareEncode->isChecked(); }
bool TForm5::IncludeSubfolders() const { return FIncludeSubfolders->isChecked(); }
bool TForm5::KeepFolderTree() const { return FKeepFolderTree->isChecked(); }
bool TForm5::KeepFileTime() const { return FKeepFileTime->isChecked(); }

// The braced list is positional, so it must follow TOptionValues's order: thread count,
// after-done, priority, overwrite, preview, then the four switches.
TOptionValues TForm5::Values() const {
  return {ThreadCount(),    AfterDone(),         ThreadPriority(), OverwriteFile(), ShowPreview(),
          HardwareEncode(), IncludeSubfolders(), KeepFolderTree(), KeepFileTime()};
}

void TForm5::showEvent(QShowEvent* event) {
  // Centred on the main window at every showing, wherever that window has moved to since.
  if (QWidget* owner = parentWidget()) {
    // frameGeometry includes the window frame, so the dialog is centred as a whole.
    // owner->window() centres it on the top-level window even when the parent is a child widget.
    QRect frame = frameGeometry();
    frame.moveCenter(owner->window()->frameGeometry().center());
    move(frame.topLeft());
  }
  QDialog::showEvent(event);
}

// Sets the controls without running the preview action; the caller runs it.
void TForm5::ShowValues(const TOptionValues& AValues) {
  // findText maps the count to its entry; a count the list lacks gives index -1, which leaves no
  // entry selected.
  FThreadCount->setCurrentIndex(FThreadCount->findText(QString::number(AValues.ThreadCount)));
  Choose(FAfterDone, AValues.AfterDone);
  Choose(FPriority, AValues.ThreadPriority);
  Choose(FOverwrite, AValues.OverwriteFile);
  FHardwareEncode->setChecked(AValues.HardwareEncode);
  FIncludeSubfolders->setChecked(AValues.IncludeSubfolders);
  FKeepFolderTree->setChecked(AValues.KeepFolderTree);
  FKeepFileTime->setChecked(AValues.KeepFileTime);
  // Only the preview box is blocked, because its toggled signal would otherwise run the preview
  // action. The other controls' signals only rebuild the record.
  const QSignalBlocker blocker(FPreview);
  FPreview->setChecked(AValues.ShowPreview);
}

// Passes the box's current state; does nothing while no action is set.
void TForm5::RunPreviewAction() {
  if (FPreviewAction)
    FPreviewAction(FPreview->isChecked());
}

TInterfaceLanguage TForm5::Language() const {
  // The index is cast straight to the enum, which relies on the order of the list entries built in
  // the constructor.
  return static_cast<TInterfaceLanguage>(FLanguage->currentIndex());
}

void TForm5::SaveAndClose() {
  SaveOptionValues(Values());
  // The language is written only when it differs from the stored one. FStoredLanguage advances
  // only after a successful write, so a failed write is tried again at the next "确定".
  if (Language() != FStoredLanguage && SaveInterfaceLanguage(Language()))
    FStoredLanguage = Language();
  accept();
}
