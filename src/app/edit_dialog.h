// "编辑输出": what the selected rows do to their files on the way (subtitles, audio tracks,
// picture, watermark, sound, tags, and whether streams that fit are copied). It opens with the
// current row's edits; OK gives every selected row what the dialog shows. Picture edits are shown
// at once on the preview panel (PreviewChanged carries the edits as they stand; Cancel restores the
// row's).
#pragma once

#include <QDialog>

#include "app/core/input_tracks.h"
#include "app/core/row_edits.h"
#include "app/core/subtitle_plan.h"

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QFontComboBox;
class QLineEdit;
class QRadioButton;
class QSpinBox;
class QTabWidget;
class QToolButton;

class TEditDialog : public QDialog {
  Q_OBJECT

public:
  // AInput: the current row's input, whose tracks the lists offer; ARows: how many rows the
  // dialog changes (shown in its caption).
  TEditDialog(QWidget* AParent, const TRowEdits& AEdits, const QString& AInput,
              const TInputTracks& ATracks, int ARows);

  TRowEdits Edits() const;

  // The controls, for the window's tests.
  QTabWidget* Tabs() const { return tabs_; }
  QComboBox* SubtitleModeList() const { return subtitleMode_; }
  QLineEdit* SubtitleFileEdit() const { return subtitleFile_; }
  QComboBox* SubtitleTrackList() const { return subtitleTrack_; }
  QComboBox* AudioTrackList() const { return audioTrack_; }
  QComboBox* RotateList() const { return rotate_; }
  QCheckBox* FlipHorizontalBox() const { return flipH_; }
  QCheckBox* FlipVerticalBox() const { return flipV_; }
  QCheckBox* AutoCropBox() const { return autoCrop_; }
  QSpinBox* CropSpin(int AEdge) const { return crop_[AEdge]; }  // top, bottom, left, right
  QComboBox* DeinterlaceList() const { return deinterlace_; }
  QLineEdit* WatermarkTextEdit() const { return watermarkText_; }
  QDoubleSpinBox* VolumeSpin() const { return volume_; }
  QComboBox* LoudnessList() const { return loudness_; }
  QLineEdit* TitleEdit() const { return title_; }
  QLineEdit* ArtistEdit() const { return artist_; }
  QLineEdit* AlbumEdit() const { return album_; }
  QCheckBox* ReencodeBox() const { return reencode_; }
  QDoubleSpinBox* TargetSizeSpin() const { return targetSize_; }

signals:
  // The picture edits changed (the dialog's edits as they stand now).
  void PreviewChanged(const TRowEdits& AEdits);

private:
  QWidget* BuildSubtitlePage(const QString& AInput, const TInputTracks& ATracks);
  QWidget* BuildAudioPage(const TInputTracks& ATracks);
  QWidget* BuildPicturePage();
  QWidget* BuildSizePage();
  QWidget* BuildWatermarkPage();
  QWidget* BuildSoundPage();
  QWidget* BuildTagPage();
  void Show(const TRowEdits& AEdits);
  void ChooseFile(QLineEdit* AEdit, const QString& AFilter);
  void ChooseColour();

  TRowEdits base_;  // what the dialog does not show stays as the row had it
  QTabWidget* tabs_ = nullptr;
  QComboBox* subtitleMode_ = nullptr;
  QLineEdit* subtitleFile_ = nullptr;
  QComboBox* subtitleTrack_ = nullptr;
  QSpinBox* subtitleSize_ = nullptr;
  QComboBox* audioTrack_ = nullptr;
  QCheckBox* autoCrop_ = nullptr;
  QSpinBox* crop_[4] = {};
  QCheckBox* autoRotate_ = nullptr;
  QCheckBox* reencode_ = nullptr;
  QComboBox* rotate_ = nullptr;
  QCheckBox* flipH_ = nullptr;
  QCheckBox* flipV_ = nullptr;
  QComboBox* deinterlace_ = nullptr;
  QLineEdit* watermarkText_ = nullptr;
  QFontComboBox* watermarkFont_ = nullptr;
  QSpinBox* watermarkSize_ = nullptr;
  QToolButton* watermarkColour_ = nullptr;
  QString colour_;
  QLineEdit* watermarkImage_ = nullptr;
  QComboBox* watermarkCorner_ = nullptr;
  QSpinBox* watermarkMargin_ = nullptr;
  QSpinBox* watermarkOpacity_ = nullptr;
  QDoubleSpinBox* volume_ = nullptr;
  QComboBox* loudness_ = nullptr;
  QLineEdit* title_ = nullptr;
  QLineEdit* artist_ = nullptr;
  QLineEdit* album_ = nullptr;
  QDoubleSpinBox* targetSize_ = nullptr;  // 0: no target
};
