/*
 * Builds the dialog that edits the TRowEdits of one or more rows across seven tabs, and reads the
 * edits back. The Build*Page methods create the widgets and keep them in members. Show copies a
 * TRowEdits into those widgets, and Edits reads them back over base_, the edits the dialog opened
 * with, so any field the dialog does not set keeps its value. The constructor builds every page
 * before Show and connects the preview signals only after it, so the first Show emits no
 * PreviewChanged, while later changes and the reset button do. The watermark colour is kept as
 * text in colour_, not in a widget.
 */
#include "app/edit_dialog.h"

#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// A track as its list shows it: "2：chi · 导演评论 · ac3 · 6 声道".
QString TrackText(const TInputTrack& ATrack, bool ASound) {
  // An empty language and "und" are both left out. Only non-empty parts are joined, so no empty
  // separators appear.
  QStringList parts;
  if (!ATrack.Language.isEmpty() && ATrack.Language != "und")
    parts << ATrack.Language;
  if (!ATrack.Title.isEmpty())
    parts << ATrack.Title;
  if (!ATrack.Codec.isEmpty())
    parts << ATrack.Codec;
  // Channel counts appear only in audio lists, and only when above zero.
  if (ASound && ATrack.Channels > 0)
    parts << TEditDialog::tr("%1 声道").arg(ATrack.Channels);
  if (ATrack.Bitmap)
    parts << TEditDialog::tr("图形字幕");
  // The track number is always shown, even when no parts are known, so such a track reads as the
  // number and the colon alone.
  return QString::number(ATrack.Number) + TEditDialog::tr("：") + parts.join(" · ");
}

void SelectData(QComboBox* AList, const QVariant& AData) {
  // A value with no matching entry selects the first entry. For example, a loudness of -20 shows
  // as the first entry, no adjustment, and an unlisted audio track shows as the first track.
  const int i = AList->findData(AData);
  AList->setCurrentIndex(i >= 0 ? i : 0);
}

}  // namespace

TEditDialog::TEditDialog(QWidget* AParent, const TRowEdits& AEdits, const QString& AInput,
                         const TInputTracks& ATracks, int ARows)
    : QDialog(AParent), base_(AEdits) {
  // The title names the row count only when more than one row is edited at once.
  setWindowTitle(ARows > 1 ? tr("编辑输出（%1 个文件）").arg(ARows) : tr("编辑输出"));
  tabs_ = new QTabWidget(this);
  tabs_->addTab(BuildPicturePage(), tr("画面"));
  tabs_->addTab(BuildWatermarkPage(), tr("水印"));
  tabs_->addTab(BuildSubtitlePage(AInput, ATracks), tr("字幕"));
  tabs_->addTab(BuildAudioPage(ATracks), tr("音轨"));
  tabs_->addTab(BuildSoundPage(), tr("声音"));
  tabs_->addTab(BuildTagPage(), tr("标签"));
  tabs_->addTab(BuildSizePage(), tr("大小"));
  auto* buttons = new QDialogButtonBox(this);
  buttons->addButton(tr("确定"), QDialogButtonBox::AcceptRole);
  buttons->addButton(tr("取消"), QDialogButtonBox::RejectRole);
  buttons->addButton(tr("全部恢复"), QDialogButtonBox::ResetRole);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  // QDialogButtonBox has no signal of its own for the reset role, so it is caught through clicked.
  // Reset shows default edits without closing, and the preview connections below then report the
  // changed picture and watermark values.
  connect(buttons, &QDialogButtonBox::clicked, this, [this, buttons](QAbstractButton* AButton) {
    if (buttons->buttonRole(AButton) == QDialogButtonBox::ResetRole)
      Show(TRowEdits{});
  });
  // Off: a stream that already is what the format and options ask for (and no edit changes)
  // is copied as it is.
  reencode_ = new QCheckBox(tr("始终重新编码（不直接复制已符合格式的音视频流）"), this);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(tabs_);
  layout->addWidget(reencode_);
  layout->addWidget(buttons);
  // Needs every page built, since it writes into the widgets of all of them.
  Show(AEdits);
  // An .srt or .ass beside the input is offered at once.
  if (AEdits.SubtitleFile.isEmpty() && AEdits.SubtitleTrack == 0)
    subtitleFile_->setText(SubtitleFileBeside(AInput));

  // The picture edits show on the preview as they change.
  auto preview = [this] { emit PreviewChanged(Edits()); };
  // Only picture and watermark widgets drive the preview. The other tabs are read only when
  // Edits() is called, and the colour is sent by ChooseColour.
  for (QCheckBox* box : {autoCrop_, autoRotate_, flipH_, flipV_})
    connect(box, &QCheckBox::toggled, this, preview);
  for (QSpinBox* spin : {crop_[0], crop_[1], crop_[2], crop_[3], watermarkSize_, watermarkMargin_,
                         watermarkOpacity_})
    connect(spin, &QSpinBox::valueChanged, this, preview);
  for (QComboBox* list : {rotate_, deinterlace_, watermarkCorner_})
    connect(list, &QComboBox::currentIndexChanged, this, preview);
  for (QLineEdit* edit : {watermarkText_, watermarkImage_})
    connect(edit, &QLineEdit::textChanged, this, preview);
  connect(watermarkFont_, &QFontComboBox::currentFontChanged, this, preview);
}

QWidget* TEditDialog::BuildPicturePage() {
  auto* page = new QWidget(this);
  auto* form = new QFormLayout(page);
  autoCrop_ = new QCheckBox(tr("自动裁掉黑边"), page);
  form->addRow(autoCrop_);
  auto* margins = new QHBoxLayout;
  // crop_ holds the boxes in top, bottom, left, right order, the order that Show and Edits also
  // use.
  const QString edges[] = {tr("上"), tr("下"), tr("左"), tr("右")};
  for (int e = 0; e < 4; ++e) {
    crop_[e] = new QSpinBox(page);
    crop_[e]->setRange(0, 10000);
    crop_[e]->setSuffix(tr(" 像素"));
    margins->addWidget(new QLabel(edges[e], page));
    margins->addWidget(crop_[e]);
  }
  form->addRow(tr("裁剪："), margins);
  // Automatic cropping disables the manual margins, but their values stay and are still returned
  // by Edits.
  connect(autoCrop_, &QCheckBox::toggled, this, [this](bool AOn) {
    for (QSpinBox* spin : crop_)
      spin->setEnabled(!AOn);
  });
  autoRotate_ = new QCheckBox(tr("按拍摄方向自动摆正"), page);
  form->addRow(autoRotate_);
  rotate_ = new QComboBox(page);
  // The item data is the angle in degrees clockwise, so the counter-clockwise quarter turn is
  // stored as 270.
  rotate_->addItem(tr("不旋转"), 0);
  rotate_->addItem(tr("顺时针 90°"), 90);
  rotate_->addItem(tr("180°"), 180);
  rotate_->addItem(tr("逆时针 90°"), 270);
  form->addRow(tr("旋转："), rotate_);
  auto* flips = new QHBoxLayout;
  flipH_ = new QCheckBox(tr("水平翻转"), page);
  flipV_ = new QCheckBox(tr("垂直翻转"), page);
  flips->addWidget(flipH_);
  flips->addWidget(flipV_);
  flips->addStretch();
  form->addRow(tr("翻转："), flips);
  deinterlace_ = new QComboBox(page);
  // The data holds the TDeinterlace value as an int. Show finds it with SelectData, and Edits
  // casts it back.
  deinterlace_->addItem(tr("自动（隔行的输入）"), int(TDeinterlace::Auto));
  deinterlace_->addItem(tr("总是去隔行"), int(TDeinterlace::On));
  deinterlace_->addItem(tr("不去隔行"), int(TDeinterlace::Off));
  form->addRow(tr("去隔行："), deinterlace_);
  return page;
}

QWidget* TEditDialog::BuildWatermarkPage() {
  auto* page = new QWidget(this);
  auto* form = new QFormLayout(page);
  watermarkText_ = new QLineEdit(page);
  watermarkText_->setPlaceholderText(tr("不加文字水印"));
  form->addRow(tr("文字："), watermarkText_);
  auto* font = new QHBoxLayout;
  watermarkFont_ = new QFontComboBox(page);
  watermarkSize_ = new QSpinBox(page);
  // setValue clamps to this range, so a stored size of 4 would show, and come back from Edits, as
  // 6.
  watermarkSize_->setRange(6, 400);
  watermarkColour_ = new QToolButton(page);
  watermarkColour_->setText(tr("颜色..."));
  connect(watermarkColour_, &QToolButton::clicked, this, [this] { ChooseColour(); });
  font->addWidget(watermarkFont_, 1);
  font->addWidget(watermarkSize_);
  font->addWidget(watermarkColour_);
  form->addRow(tr("字体："), font);
  auto* image = new QHBoxLayout;
  watermarkImage_ = new QLineEdit(page);
  watermarkImage_->setPlaceholderText(tr("不加图片水印"));
  auto* browse = new QToolButton(page);
  browse->setText(tr("浏览..."));
  connect(browse, &QToolButton::clicked, this,
          [this] { ChooseFile(watermarkImage_, tr("PNG 图片 (*.png)")); });
  image->addWidget(watermarkImage_, 1);
  image->addWidget(browse);
  form->addRow(tr("图片："), image);
  watermarkCorner_ = new QComboBox(page);
  watermarkCorner_->addItem(tr("左上角"), int(TCorner::TopLeft));
  watermarkCorner_->addItem(tr("右上角"), int(TCorner::TopRight));
  watermarkCorner_->addItem(tr("左下角"), int(TCorner::BottomLeft));
  watermarkCorner_->addItem(tr("右下角"), int(TCorner::BottomRight));
  form->addRow(tr("位置："), watermarkCorner_);
  watermarkMargin_ = new QSpinBox(page);
  watermarkMargin_->setRange(0, 10000);
  watermarkMargin_->setSuffix(tr(" 像素"));
  form->addRow(tr("边距："), watermarkMargin_);
  watermarkOpacity_ = new QSpinBox(page);
  watermarkOpacity_->setRange(0, 100);
  watermarkOpacity_->setSuffix(" %");
  form->addRow(tr("不透明度："), watermarkOpacity_);
  return page;
}

QWidget* TEditDialog::BuildSubtitlePage(const QString& AInput, const TInputTracks& ATracks) {
  auto* page = new QWidget(this);
  auto* form = new QFormLayout(page);
  subtitleMode_ = new QComboBox(page);
  subtitleMode_->addItem(tr("不加字幕"), int(TSubtitleMode::None));
  subtitleMode_->addItem(tr("软字幕（播放时可开关）"), int(TSubtitleMode::Soft));
  subtitleMode_->addItem(tr("烧录到画面"), int(TSubtitleMode::Burn));
  form->addRow(tr("字幕："), subtitleMode_);
  subtitleTrack_ = new QComboBox(page);
  // Data 0 stands for an external file; the other entries carry the input's own subtitle track
  // numbers.
  subtitleTrack_->addItem(tr("字幕文件"), 0);
  for (const TInputTrack& t : ATracks.Subtitles)
    subtitleTrack_->addItem(tr("字幕轨道 %1").arg(TrackText(t, false)), t.Number);
  form->addRow(tr("来源："), subtitleTrack_);
  auto* file = new QHBoxLayout;
  subtitleFile_ = new QLineEdit(page);
  auto* browse = new QToolButton(page);
  browse->setText(tr("浏览..."));
  const QString folder = QFileInfo(AInput).path();
  // An empty field is given the input's folder, so the file dialog starts beside the input.
  connect(browse, &QToolButton::clicked, this, [this, folder] {
    if (subtitleFile_->text().isEmpty())
      subtitleFile_->setText(folder + "/");
    ChooseFile(subtitleFile_, tr("字幕文件 (*.srt *.ass *.ssa)"));
  });
  file->addWidget(subtitleFile_, 1);
  file->addWidget(browse);
  form->addRow(tr("字幕文件："), file);
  // Choosing an input track disables the file field and its button, and Edits then drops the file
  // text.
  connect(subtitleTrack_, &QComboBox::currentIndexChanged, this, [this, browse] {
    const bool fromFile = subtitleTrack_->currentData().toInt() == 0;
    subtitleFile_->setEnabled(fromFile);
    browse->setEnabled(fromFile);
  });
  subtitleSize_ = new QSpinBox(page);
  // The minimum 0 shows as the automatic text and comes back from Edits as 0.
  subtitleSize_->setRange(0, 200);
  subtitleSize_->setSpecialValueText(tr("自动"));
  form->addRow(tr("烧录字号："), subtitleSize_);
  return page;
}

QWidget* TEditDialog::BuildAudioPage(const TInputTracks& ATracks) {
  auto* page = new QWidget(this);
  auto* form = new QFormLayout(page);
  audioTrack_ = new QComboBox(page);
  // With no known audio tracks a single entry for track 1 is offered, so other stored track
  // numbers fall back to it.
  if (ATracks.Audio.isEmpty())
    audioTrack_->addItem(tr("第一条音轨"), 1);
  for (const TInputTrack& t : ATracks.Audio)
    audioTrack_->addItem(tr("音轨 %1").arg(TrackText(t, true)), t.Number);
  // The all-tracks entry comes last, after the input's own tracks.
  audioTrack_->addItem(tr("全部音轨（格式允许时）"), TRowEdits::kAllAudioTracks);
  form->addRow(tr("保留音轨："), audioTrack_);
  return page;
}

QWidget* TEditDialog::BuildSoundPage() {
  auto* page = new QWidget(this);
  auto* form = new QFormLayout(page);
  volume_ = new QDoubleSpinBox(page);
  volume_->setRange(-60, 30);
  volume_->setDecimals(1);
  volume_->setSingleStep(0.5);
  volume_->setSuffix(" dB");
  form->addRow(tr("音量调整："), volume_);
  loudness_ = new QComboBox(page);
  // The data is the target in LUFS, or 0 for none. SelectData matches it exactly, so any other
  // stored target shows, and comes back, as no adjustment.
  loudness_->addItem(tr("不调整"), 0.0);
  loudness_->addItem(tr("-23 LUFS（EBU R128，广播）"), -23.0);
  loudness_->addItem(tr("-16 LUFS（手机和网络）"), -16.0);
  form->addRow(tr("响度统一："), loudness_);
  return page;
}

QWidget* TEditDialog::BuildTagPage() {
  auto* page = new QWidget(this);
  auto* form = new QFormLayout(page);
  title_ = new QLineEdit(page);
  artist_ = new QLineEdit(page);
  album_ = new QLineEdit(page);
  for (QLineEdit* edit : {title_, artist_, album_})
    edit->setPlaceholderText(tr("保留原来的"));
  form->addRow(tr("标题："), title_);
  form->addRow(tr("艺术家："), artist_);
  form->addRow(tr("专辑："), album_);
  form->addRow(new QLabel(tr("其余标签、章节和封面保留原来的。"), page));
  return page;
}

QWidget* TEditDialog::BuildSizePage() {
  auto* page = new QWidget(this);
  auto* form = new QFormLayout(page);
  targetSize_ = new QDoubleSpinBox(page);
  targetSize_->setRange(0, 1000000);
  targetSize_->setDecimals(1);
  targetSize_->setSuffix(" MB");
  // 0 shows as the no-limit text and comes back from Edits as 0.
  targetSize_->setSpecialValueText(tr("不限"));
  form->addRow(tr("目标大小："), targetSize_);
  auto* note = new QLabel(tr("输出不会超过目标大小（1 MB = 1,048,576 字节），并至少达到它的 95%"
                             "（输入无法填满时除外）；视频码率由时长算出，H.264、H.265 和 VP9 "
                             "编码两遍。"),
                          page);
  note->setWordWrap(true);
  form->addRow(note);
  return page;
}

void TEditDialog::Show(const TRowEdits& AEdits) {
  // Lists are set through SelectData, so a value a list does not hold shows that list's first
  // entry.
  SelectData(subtitleMode_, int(AEdits.SubtitleMode));
  SelectData(subtitleTrack_, AEdits.SubtitleTrack);
  subtitleFile_->setText(AEdits.SubtitleFile);
  subtitleSize_->setValue(AEdits.SubtitleSize);
  SelectData(audioTrack_, AEdits.AudioTrack);
  autoCrop_->setChecked(AEdits.AutoCrop);
  const int crops[] = {AEdits.CropTop, AEdits.CropBottom, AEdits.CropLeft, AEdits.CropRight};
  for (int e = 0; e < 4; ++e) {
    crop_[e]->setValue(crops[e]);
    // The enabled state is set here as well, because setChecked emits toggled only when the check
    // actually changes.
    crop_[e]->setEnabled(!AEdits.AutoCrop);
  }
  autoRotate_->setChecked(AEdits.AutoRotate);
  SelectData(rotate_, AEdits.Rotate);
  flipH_->setChecked(AEdits.FlipHorizontal);
  flipV_->setChecked(AEdits.FlipVertical);
  SelectData(deinterlace_, int(AEdits.Deinterlace));
  watermarkText_->setText(AEdits.WatermarkText);
  // An empty font name leaves the font list on whatever it shows.
  if (!AEdits.WatermarkFont.isEmpty())
    watermarkFont_->setCurrentFont(QFont(AEdits.WatermarkFont));
  watermarkSize_->setValue(AEdits.WatermarkSize);
  // The colour text is also the button's tooltip, since the button itself shows no colour.
  colour_ = AEdits.WatermarkColor;
  watermarkColour_->setToolTip(colour_);
  watermarkImage_->setText(AEdits.WatermarkImage);
  SelectData(watermarkCorner_, int(AEdits.WatermarkCorner));
  watermarkMargin_->setValue(AEdits.WatermarkMargin);
  watermarkOpacity_->setValue(AEdits.WatermarkOpacity);
  volume_->setValue(AEdits.VolumeDb);
  SelectData(loudness_, AEdits.LoudnessLufs);
  title_->setText(AEdits.Title);
  artist_->setText(AEdits.Artist);
  album_->setText(AEdits.Album);
  reencode_->setChecked(AEdits.Reencode);
  targetSize_->setValue(AEdits.TargetSizeMb);
}

TRowEdits TEditDialog::Edits() const {
  // Starts from base_, so any field the dialog does not set keeps the value it opened with.
  TRowEdits e = base_;
  e.SubtitleMode = static_cast<TSubtitleMode>(subtitleMode_->currentData().toInt());
  e.SubtitleTrack = subtitleTrack_->currentData().toInt();
  // A track source clears the file, so SubtitleTrack and SubtitleFile are never both set.
  e.SubtitleFile = e.SubtitleTrack == 0 ? subtitleFile_->text().trimmed() : QString();
  e.SubtitleSize = subtitleSize_->value();
  e.AudioTrack = audioTrack_->currentData().toInt();
  e.AutoCrop = autoCrop_->isChecked();
  e.CropTop = crop_[0]->value();
  e.CropBottom = crop_[1]->value();
  e.CropLeft = crop_[2]->value();
  e.CropRight = crop_[3]->value();
  e.AutoRotate = autoRotate_->isChecked();
  e.Rotate = rotate_->currentData().toInt();
  e.FlipHorizontal = flipH_->isChecked();
  e.FlipVertical = flipV_->isChecked();
  e.Deinterlace = static_cast<TDeinterlace>(deinterlace_->currentData().toInt());
  e.WatermarkText = watermarkText_->text();
  // The font is kept only once the user chose one other than the list's first.
  const QString font = watermarkFont_->currentFont().family();
  // A family equal to the default QFont's keeps base_.WatermarkFont, so an empty font stays empty
  // while the list shows that family. Any other family is stored as chosen.
  e.WatermarkFont = font == QFont().family() ? base_.WatermarkFont : font;
  e.WatermarkSize = watermarkSize_->value();
  e.WatermarkColor = colour_;
  e.WatermarkImage = watermarkImage_->text().trimmed();
  e.WatermarkCorner = static_cast<TCorner>(watermarkCorner_->currentData().toInt());
  e.WatermarkMargin = watermarkMargin_->value();
  e.WatermarkOpacity = watermarkOpacity_->value();
  e.VolumeDb = volume_->value();
  e.LoudnessLufs = loudness_->currentData().toDouble();
  e.Title = title_->text().trimmed();
  e.Artist = artist_->text().trimmed();
  e.Album = album_->text().trimmed();
  e.Reencode = reencode_->isChecked();
  e.TargetSizeMb = targetSize_->value();
  return e;
}

void TEditDialog::ChooseFile(QLineEdit* AEdit, const QString& AFilter) {
  // The field's text is the starting path, so the dialog opens at the current file, or at the
  // input's folder for subtitles.
  const QString file = QFileDialog::getOpenFileName(this, windowTitle(), AEdit->text(), AFilter);
  // Cancelling returns an empty name, which leaves the field unchanged.
  if (!file.isEmpty())
    AEdit->setText(file);
}

void TEditDialog::ChooseColour() {
  // colour_ is parsed by QColor. An invalid result means the dialog was cancelled, and colour_
  // stays as it is.
  const QColor colour = QColorDialog::getColor(QColor(colour_), this, tr("水印颜色"));
  if (!colour.isValid())
    return;
  // QColor::name() stores the colour as "#rrggbb" text.
  colour_ = colour.name();
  watermarkColour_->setToolTip(colour_);
  // Emitted by hand, since no widget signal reports a change of colour_.
  emit PreviewChanged(Edits());
}
