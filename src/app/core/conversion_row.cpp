/*
 * Ties each of the 25 column indexes to the caption and width the list shows and to the string
 * field of a row that the column displays. One switch, Field, serves both reading and writing, so
 * RowText, SetRowText, RowFromTexts and RowTexts all agree on which field a column means. Only the
 * captions of columns with a width are marked for translation; the hidden ones keep plain names
 * and width 0.
 */
#include "app/core/conversion_row.h"

#include <QCoreApplication>

namespace {

// Indexed by TFileColumn, so the entries must stay in the enum's order; column 5, the frame rate,
// has an empty caption.
const TFileColumnInfo kColumns[fcColumnCount] = {
    {QT_TRANSLATE_NOOP("TFileListModel", "输入文件"), 80},
    {QT_TRANSLATE_NOOP("TFileListModel", "视频时间"), 70},
    {QT_TRANSLATE_NOOP("TFileListModel", "文件大小"), 70},
    {QT_TRANSLATE_NOOP("TFileListModel", "输出文件"), 80},
    {QT_TRANSLATE_NOOP("TFileListModel", "转换进度"), 70},
    {"", 0},
    {QT_TRANSLATE_NOOP("TFileListModel", "当前时间"), 80},
    {QT_TRANSLATE_NOOP("TFileListModel", "转换大小"), 80},
    {"视频序号", 0},
    {"视频类别", 0},
    {"视频选项", 0},
    {"视频编码", 0},
    {"音频编码", 0},
    {"声音频道", 0},
    {"VideoTag", 0},
    {"FileExt", 0},
    {"视频分辨率", 0},
    {"视频比特率", 0},
    {"视频帧率", 0},
    {"音频比特率", 0},
    {"音频采样率", 0},
    {"视频缩放", 0},
    {"视频能否", 0},
    {"TargetType", 0},
    {"NormType", 0},
};

// The field each column shows.
QString* Field(TConversionRow& ARow, int AColumn) {
  // Returns a pointer into ARow so one lookup serves both reading and writing; nullptr for any
  // index outside the 25 columns.
  TRowParams& p = ARow.Params;
  switch (AColumn) {
    case fcInputFile: return &ARow.Caption;
    case fcDuration: return &ARow.DurationText;
    case fcSize: return &ARow.SizeText;
    case fcOutputFile: return &ARow.OutputName;
    case fcProgress: return &ARow.Progress.Percent;
    case fcFPS: return &ARow.Progress.Fps;
    case fcCurrentTime: return &ARow.Progress.CurrentTime;
    case fcCurrentSize: return &ARow.Progress.CurrentSize;
    case fcTaskNumber: return &ARow.TaskNumber;
    case fcFormatCode: return &ARow.FormatCode;
    case fcOptionCode: return &ARow.OptionCode;
    case fcVideoCodec: return &p.VideoCodec;
    case fcAudioCodec: return &p.AudioCodec;
    case fcChannels: return &p.Channels;
    case fcVideoTag: return &p.VideoTag;
    case fcFileExt: return &p.FileExt;
    case fcFrameSize: return &p.FrameSize;
    case fcVideoBitrate: return &p.VideoBitrate;
    case fcFrameRate: return &p.FrameRate;
    case fcAudioBitrate: return &p.AudioBitrate;
    case fcSampleRate: return &p.SampleRate;
    case fcAspect: return &p.Aspect;
    case fcNoVideo: return &p.NoVideo;
    case fcTargetType: return &p.TargetType;
    case fcNormType: return &p.NormType;
    default: return nullptr;
  }
}

}  // namespace

// AColumn must lie in 0 to fcColumnCount - 1: the table is read without a check.
const TFileColumnInfo& FileColumnInfo(int AColumn) { return kColumns[AColumn]; }

QString RowText(const TConversionRow& ARow, int AColumn) {
  // The const_cast only lets the shared lookup run; the field is only read here.
  const QString* field = Field(const_cast<TConversionRow&>(ARow), AColumn);
  return field ? *field : QString();
}

bool SetRowText(TConversionRow& ARow, int AColumn, const QString& AText) {
  QString* field = Field(ARow, AColumn);
  // Unchanged text gives false, which lets a caller such as the list skip telling its views.
  if (!field || *field == AText)
    return false;
  *field = AText;
  return true;
}

TConversionRow RowFromTexts(const QStringList& ATexts) {
  TConversionRow row;
  // Texts beyond the 25th are ignored and missing ones leave their fields empty; Id and the
  // members no column shows keep their defaults.
  for (int c = 0; c < fcColumnCount && c < ATexts.size(); ++c)
    SetRowText(row, c, ATexts[c]);
  return row;
}

QStringList RowTexts(const TConversionRow& ARow) {
  QStringList texts;
  // Always 25 texts, so RowFromTexts(RowTexts(r)) gives back every column text of r.
  for (int c = 0; c < fcColumnCount; ++c)
    texts << RowText(ARow, c);
  return texts;
}
