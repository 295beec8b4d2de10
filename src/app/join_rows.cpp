#include "app/join_rows.h"

#include <QFileInfo>
#include <QTreeView>

#include "app/file_list_model.h"
#include "app/main_window.h"
#include "media/probe/media_probe.h"
#include "presets/catalogue.h"

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }
std::string S(const QString& s) { return s.toStdString(); }

}  // namespace

QString JoinCaption(const QStringList& AInputs) { return AInputs.join(" + "); }

void KeepFirstInputFormat(TMediaProbe& AFirst, TOutputOptions& AOO) {
  if (AFirst.VideoStreamCount() > 0) {
    const TVideoStreamInfo video = AFirst.FirstVideoStreamInfo();
    if (AOO.FrameSize.empty() && video.Width > 0 && video.Height > 0)
      AOO.FrameSize = std::to_string(video.Width) + "x" + std::to_string(video.Height);
    if (AOO.FrameRate.empty() && video.FrameRate.num > 0 && video.FrameRate.den > 0)
      AOO.FrameRate =
          std::to_string(video.FrameRate.num) + "/" + std::to_string(video.FrameRate.den);
  }
  if (AFirst.AudioStreamCount() > 0) {
    const TAudioStreamInfo audio = AFirst.FirstAudioStreamInfo();
    if (AOO.AudioSampleRate <= 0 && audio.SampleRate > 0)
      AOO.AudioSampleRate = audio.SampleRate;
    if (AOO.AudioChannels <= 0 && audio.Channels > 0)
      AOO.AudioChannels = audio.Channels;
  }
}

void TForm1::JoinSelectedRows() {
  const QList<int> rows = SelectedRows();
  if (rows.size() < 2) {
    services_.showWarning(this, tr("提示"), tr("请至少选择两个文件进行合并！"));
    return;
  }
  // The inputs in list order; a joined row brings its own. A part of a file cannot be joined:
  // the engine's length applies to the whole joined output.
  QStringList inputs;
  for (int row : rows) {
    const TRowSource& source = filesModel->Source(row);
    if (source.Trimmed()) {
      services_.showWarning(this, tr("提示"), tr("剪辑过的文件不能合并！"));
      return;
    }
    inputs += source.Joined() ? source.Inputs : QStringList{filesModel->Text(row, fcInputFile)};
  }
  if (!PrepareAdd())
    return;
  auto refuse = [this](const QString& AReason) {
    AppendLog("");
    AppendLog("***Cannot join: " + AReason);
    AppendLog("");
    services_.showWarning(this, tr("提示"), tr("无法合并这些文件：") + AReason);
  };
  // Each input read again: the joined duration is their sum. The output carries the pictures
  // and the sound of the first input (as far as the format has them), so every input must.
  TTaskManager& mgr = TaskMgr();
  TMediaProbe& probe = mgr.MediaProbe();
  const TFormat* format = FindFormat(CategoryIndex(), FormatIndex());
  bool wantsVideo = format && !IsAudioCategory(CategoryIndex()) && FormatHasVideo(*format);
  bool wantsAudio = format && FormatHasAudio(*format);
  TRowSource joined;
  joined.Inputs = inputs;
  joined.Duration = 0;
  int64_t size = 0;
  for (const QString& input : inputs) {
    if (!probe.LoadFile(S(input), "")) {
      refuse(Q(probe.LastErrMsg()));
      return;
    }
    const bool video = probe.VideoStreamCount() > 0, audio = probe.AudioStreamCount() > 0;
    if (input == inputs.first()) {
      wantsVideo = wantsVideo && video;
      wantsAudio = wantsAudio && audio;
    } else if ((wantsVideo && !video) || (wantsAudio && !audio)) {
      refuse((wantsVideo && !video ? tr("%1 没有视频流") : tr("%1 没有音频流")).arg(input));
      return;
    }
    const int64_t duration = probe.FileStreamInfo().Duration;
    joined.Duration = duration > 0 && joined.Duration >= 0 ? joined.Duration + duration : -1;
    size += probe.FileSize();
  }
  // Rows of one sub-folder keep it for the joined output.
  joined.SubFolder = filesModel->Source(rows.first()).SubFolder;
  for (int row : rows)
    if (filesModel->Source(row).SubFolder != joined.SubFolder)
      joined.SubFolder.clear();
  // The rows' own tasks go first, with the empty outputs they hold open, so their names are
  // free for the joined output; they come back when the join cannot be made.
  for (qsizetype i = rows.size() - 1; i >= 0; --i)
    RemoveTaskOfRow(rows[i]);
  auto giveTasksBack = [&] {
    for (int row : rows) {
      TInputOptions again;
      again.Reset();
      const int task = mgr.AddTask(S(RowPreviewFile(row)), &again);
      filesModel->SetText(row, fcTaskNumber, task >= 0 ? QString::number(task + 1) : QString());
    }
  };
  // The joined row's task, opened as the run will open it.
  params_.Video_AddFileName = S(inputs.first());
  TInputOptions io;
  io.Reset();
  QString error;
  int t = mgr.AddTask(S(inputs.first()), &io);
  if (t < 0)
    error = Q(mgr.LastErrMsg());
  for (qsizetype i = 1; t >= 0 && i < inputs.size(); ++i) {
    TInputOptions next;
    next.Reset();
    if (!mgr.AddInputFile(t, S(inputs[i]), &next)) {
      error = Q(mgr.LastErrMsg());
      mgr.RemoveTask(t);
      t = -1;
    }
  }
  nameExemptRows_ = QSet<int>(rows.begin(), rows.end());
  TOutputOptions oo;
  if (t >= 0 && !OpenAddedOutput(t, oo, true, joined.SubFolder)) {
    error = params_.Video_OutPutFileName.empty() ? "no free output file name" : Q(mgr.LastErrMsg());
    t = -1;  // OpenAddedOutput removed it
  }
  nameExemptRows_.clear();
  if (t < 0) {
    refuse(error);
    giveTasksBack();
    return;
  }
  // The joined row takes the place of the first of the rows; its task is the last one.
  const QStringList texts = AddedRowTexts(t, JoinCaption(inputs), joined.Duration, size, oo);
  for (qsizetype i = rows.size() - 1; i >= 0; --i)
    filesModel->RemoveRow(rows[i]);
  filesModel->MoveRow(filesModel->AppendRow(texts, io, oo, joined), rows.first());
  ApplyWorkTransition(wtFileAdded);
  SelectRow(rows.first());
  lvFiles->setFocus();
  AppendLog("");
  AppendLog("***Can do convert.");
  AppendLog("");
}
