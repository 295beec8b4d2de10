// The steps of a row with a target size: see TRunController::TTargetWork.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <utility>

#include "app/core/app_core.h"
#include "app/core/list_texts.h"
#include "app/core/run_controller.h"
#include "app/core/target_size.h"
#include "media/probe/media_probe.h"
#include "presets/catalogue.h"

namespace {

std::string S(const QString& s) { return s.toStdString(); }

// The rates of the format's list AList, in bit/s.
std::vector<int> ListRates(std::optional<TFormatRef> AFormat, TOptionList AList) {
  const TFormat* format = AFormat ? FindFormat(AFormat->Category, AFormat->Format) : nullptr;
  if (!format)
    return {};
  std::vector<std::string> texts;
  for (const char* item : ItemListItems(format->Options[AList].List))
    texts.emplace_back(item);
  return RatesOfList(texts);
}

// The option lines of AText without those named AName.
std::string WithoutOption(const std::string& AText, const std::string& AName) {
  std::string kept;
  size_t from = 0;
  while (from <= AText.size()) {
    size_t end = AText.find('\n', from);
    if (end == std::string::npos)
      end = AText.size();
    const std::string line = AText.substr(from, end - from);
    if (!line.empty() && line.rfind(AName + "=", 0) != 0)
      kept += (kept.empty() ? "" : "\n") + line;
    from = end + 1;
  }
  return kept;
}

QString Mb(int64_t ABytes) { return QString::number(ABytes / double(kTargetMegabyte), 'f', 2); }

}  // namespace

bool TRunController::IsTargetRow(int ARow) const {
  return ARow >= 0 && ARow < core_.List().Count() && core_.List().Row(ARow).Edits.TargetSizeMb > 0;
}

QString TRunController::TargetResult(int ARow) const {
  if (ARow < 0 || ARow >= core_.List().Count())
    return {};
  const auto found = targetResults_.find(core_.List().Row(ARow).Id);
  return found != targetResults_.end() ? found->second.Text : QString();
}

int64_t TRunController::TargetBytes(int ARow) const {
  if (ARow < 0 || ARow >= core_.List().Count())
    return -1;
  const auto found = targetResults_.find(core_.List().Row(ARow).Id);
  return found != targetResults_.end() ? found->second.TargetBytes : -1;
}

QString TRunController::TargetShortfall(int ARow) const {
  if (ARow < 0 || ARow >= core_.List().Count())
    return {};
  const auto found = targetResults_.find(core_.List().Row(ARow).Id);
  return found != targetResults_.end() ? found->second.Shortfall : QString();
}

bool TRunController::PlanTarget(int ARow, int ATask, const TOutputOptions& AOO, QString& AError) {
  const TConversionRow& row = core_.List().Row(ARow);
  if (targets_.count(row.Id))
    return true;  // planned by an earlier step
  TTargetWork w;
  TMediaProbe* probe = taskMgr_->MediaProbes(ATask, 0);
  const TRowSource& source = row.Source;
  int64_t duration = source.Duration;
  if (duration <= 0 && probe)
    duration = probe->FileStreamInfo().Duration;
  if (source.TrimEnd >= 0)
    duration = source.TrimEnd - std::max<int64_t>(source.TrimStart, 0);
  else if (source.TrimStart > 0)
    duration -= source.TrimStart;
  if (duration <= 0) {
    AError = QCoreApplication::translate("TForm1", "目标大小：不知道文件的时长");
    return false;
  }
  if (AOO.VideoCodec == "copy" || AOO.AudioCodec == "copy") {
    AError = QCoreApplication::translate("TForm1", "目标大小：需要重新编码");
    return false;
  }
  const QString output = core_.RowOutputPath(ARow);
  const bool video = !AOO.DisableVideo && probe && probe->VideoStreamCount() > 0;
  const bool audio = !AOO.DisableAudio && (!probe || probe->AudioStreamCount() > 0);
  const auto format = DecodeFormatCode(S(row.FormatCode));
  const std::vector<int> videoRates = ListRates(format, olVideoBitrate);
  w.AudioRates = ListRates(format, olAudioBitrate);
  w.MaxVideoBitrate =
      videoRates.empty() ? 0 : *std::max_element(videoRates.begin(), videoRates.end());
  w.Ext = "." + QFileInfo(output).suffix();
  w.TargetBytes = static_cast<int64_t>(row.Edits.TargetSizeMb * kTargetMegabyte);
  w.Duration = duration;
  const TContainerOverhead overhead = ContainerOverheadOf(S(w.Ext));
  const TTargetRates rates =
      TargetRates(w.TargetBytes, duration, video, audio ? AOO.AudioBitrate : -1,
                  video ? std::vector<int>{} : w.AudioRates, w.MaxVideoBitrate, overhead);
  w.VideoBitrate = video ? rates.VideoBitrate : -1;
  w.AudioBitrate = audio ? rates.AudioBitrate : -1;
  w.ChosenAudioBitrate = audio ? AOO.AudioBitrate : -1;
  w.OtherBytes = NonVideoBytes(duration, w.AudioBitrate, overhead);
  w.TwoPass = video && TwoPassEncoder(AOO.VideoCodec);
  w.Pass = w.TwoPass ? 1 : 2;
  const QFileInfo out(output);
  w.WorkDir = out.path() + "/." + out.fileName() + ".varnosk-size";
  QDir(w.WorkDir).removeRecursively();
  if (!QDir().mkpath(w.WorkDir)) {
    AError = "cannot make the folder " + w.WorkDir;
    return false;
  }
  if (!rates.Fits)
    core_.AppendLog("***" + row.Caption + ": " +
                    QCoreApplication::translate("TForm1", "目标大小太小，最低码率也可能超过"));
  core_.AppendLog(QString("***%1: target %2MB, video %3 kbps, audio %4 kbps%5")
                      .arg(row.Caption, Mb(w.TargetBytes))
                      .arg(w.VideoBitrate / 1000)
                      .arg(w.AudioBitrate / 1000)
                      .arg(w.TwoPass ? ", two passes" : ""));
  targets_[row.Id] = w;
  return true;
}

void TRunController::ApplyTargetStep(int ARow, TOutputOptions& AOO) {
  TTargetWork& w = targets_[core_.List().Row(ARow).Id];
  AOO.Resumable = false;  // each step is written directly into the work folder
  AOO.PreferHardwareEncoder = false;
  if (w.AudioBitrate > 0)
    AOO.AudioBitrate = w.AudioBitrate;
  const QString name = w.Pass == 1 ? QString("pass1") : QString("encode%1").arg(w.Encodes + 1);
  w.CurrentFile = w.WorkDir + "/" + name + w.Ext;
  AOO.FileName = S(w.CurrentFile);
  if (w.VideoBitrate <= 0)
    return;
  // The rate instead of the format's constant quality.
  std::string options = WithoutOption(AOO.ExtOptions, "crf");
  AOO.VideoBitrate = w.VideoBitrate;
  const std::string stats = S(w.WorkDir + "/stats");
  const std::string pass = std::to_string(w.Pass);
  if (w.TwoPass && AOO.VideoCodec == "libx265") {
    options += (options.empty() ? "" : "\n") + std::string("x265-params=pass=") + pass +
               ":stats=" + stats + ".x265";
  } else if (w.TwoPass) {
    options +=
        (options.empty() ? "" : "\n") + std::string("pass=") + pass + "\npasslogfile=" + stats;
    if (AOO.VideoCodec == "libx264")  // x264 keeps its own statistics file
      options += "\nstats=" + stats + ".x264";
  }
  AOO.ExtOptions = options;
  if (w.Pass == 1) {
    AOO.DisableAudio = true;     // the first pass looks at the pictures only
    AOO.WholeOrNothing = false;  // its file is no output (libvpx writes no pictures into it)
  }
}

int64_t TRunController::TargetProgress(int ARow, int64_t ACurrent, int64_t ATotal) {
  TTargetWork& w = targets_[core_.List().Row(ARow).Id];
  const int done = w.Pass == 1 ? 0 : (w.TwoPass ? 1 : 0) + w.Encodes;
  const int planned = std::max(done + 1, w.TwoPass ? 2 : 1);
  const int percent = static_cast<int>(
      (done * 100 + std::clamp<int64_t>(ACurrent * 100 / ATotal, 0, 100)) / planned);
  w.ShownPercent = std::clamp(percent, w.ShownPercent, 99);
  return ATotal * w.ShownPercent / 100;
}

bool TRunController::TargetStepEnded(int ARow, TTerminateInfo& AInfo) {
  TConversionList& list = core_.List();
  const quint64 id = list.Row(ARow).Id;
  auto found = targets_.find(id);
  if (found == targets_.end())
    return false;
  TTargetWork& w = found->second;
  // A second pass the encoder cannot follow (x264: "2pass curve failed to converge", when even
  // its coarsest pictures make more than a tiny rate) is made in one pass at that rate; the
  // size check then decides as for any encode.
  if (!AInfo.Finished && AInfo.Exception && w.TwoPass && w.Pass == 2) {
    core_.AppendLog("***" + list.Row(ARow).Caption +
                    ": the second pass failed, encoding in one pass: " +
                    QString::fromStdString(AInfo.ExceptionMsg));
    QFile::remove(w.CurrentFile);
    w.TwoPass = false;
    AInfo.Exception = false;
    AInfo.ExceptionMsg.clear();
    followUp_.insert(id);
    return true;
  }
  if (!AInfo.Finished) {  // stopped or failed: the row starts over next time
    QDir(w.WorkDir).removeRecursively();
    targets_.erase(found);
    return false;
  }
  if (w.Pass == 1) {
    QFile::remove(w.CurrentFile);
    w.Pass = 2;
    followUp_.insert(id);
    return true;
  }
  const int64_t size = QFileInfo(w.CurrentFile).size();
  ++w.Encodes;
  const QString caption = list.Row(ARow).Caption;
  core_.AppendLog(QString("***%1: encode %2 at %3 kbps, audio %4 kbps: %5MB of %6MB")
                      .arg(caption)
                      .arg(w.Encodes)
                      .arg(w.VideoBitrate / 1000)
                      .arg(w.AudioBitrate / 1000)
                      .arg(Mb(size), Mb(w.TargetBytes)));
  if (size <= w.TargetBytes && size > w.BestSize) {
    if (!w.BestFile.isEmpty())
      QFile::remove(w.BestFile);
    w.BestFile = w.CurrentFile;
    w.BestSize = size;
  } else {
    QFile::remove(w.CurrentFile);
  }
  QString why;  // why the output stays under 95 % of the target
  if (NextTargetEncode(w, size, why)) {
    followUp_.insert(id);
    return true;
  }
  FinishTarget(ARow, w, size, why, AInfo);
  QDir(w.WorkDir).removeRecursively();
  targets_.erase(found);
  return false;
}

bool TRunController::NextTargetEncode(TTargetWork& w, int64_t ASize, QString& AWhy) {
  const int64_t lowest = static_cast<int64_t>(w.TargetBytes * kTargetLowestShare);
  if (w.BestSize >= lowest)
    return false;
  if (w.Encodes >= kTargetEncodes) {
    if (w.BestSize >= 0)
      AWhy = QCoreApplication::translate("TForm1", "输入无法填满目标大小");
    return false;
  }
  // Over twice, the second time at a lower rate but hardly smaller: the encoder cannot come
  // down any further (its coarsest pictures, the sound at its lowest rate).
  if (ASize > w.TargetBytes && w.LastSize > w.TargetBytes && ASize > w.LastSize * 0.95)
    return false;
  if (ASize <= w.TargetBytes) {
    // Under: can the encoder spend more?
    if (w.VideoBitrate <= 0) {
      AWhy = QCoreApplication::translate("TForm1", "声音已取放得下的最高码率");
      return false;
    }
    // Pictures that took much less than their share (a still picture) leave room the sound,
    // if it was turned down for them, takes back: the next encode at its higher rate.
    const int64_t videoBytes = ASize - w.OtherBytes;
    // (Half their share: libvpx at a few dozen kbit/s makes some 75 % of its rate on a busy
    // picture, which the pictures' correction deals with.)
    const bool picturesShort = videoBytes < w.VideoBitrate / 8.0 * (w.Duration / 1e6) * 0.5;
    if (picturesShort && w.AudioBitrate > 0 && !w.SoundRaised) {
      const int louder =
          RaisedAudioBitrate(w.TargetBytes, w.Duration, videoBytes, w.AudioBitrate,
                             w.ChosenAudioBitrate, {}, ContainerOverheadOf(S(w.Ext)));
      if (louder > w.AudioBitrate * 1.1) {
        w.SoundFromBytes = ASize;
        w.SoundFromRate = w.AudioBitrate;
        w.AudioBitrate = louder;
        w.OtherBytes = NonVideoBytes(w.Duration, louder, ContainerOverheadOf(S(w.Ext)));
        w.SoundRaised = true;
        w.LastSize = ASize;
        w.LastVideoBitrate = w.VideoBitrate;
        w.LastAudioBitrate = w.SoundFromRate;
        return true;
      }
    }
    if ((w.LastSize > 0 && ASize < w.LastSize * 1.05) || (picturesShort && w.SoundRaised)) {
      AWhy = QCoreApplication::translate("TForm1", "输入无法填满目标大小");
      return false;
    }
    if (w.MaxVideoBitrate > 0 && w.VideoBitrate >= w.MaxVideoBitrate) {
      AWhy = QCoreApplication::translate("TForm1", "已是该格式的最高码率");
      return false;
    }
  }
  if (ASize > w.TargetBytes && w.SoundRaised && w.AudioBitrate > w.SoundFromRate) {
    // The sound raised into the pictures' room went over: lowered on the line through the
    // encode before it and this one (the pictures made the same bytes in both).
    const double perBit = double(ASize - w.SoundFromBytes) / (w.AudioBitrate - w.SoundFromRate);
    const double wanted = w.TargetBytes * kTargetAimShare - w.SoundFromBytes;
    if (perBit > 0 && wanted > 0) {
      w.LastVideoBitrate = w.VideoBitrate;
      w.LastAudioBitrate = w.AudioBitrate;
      w.AudioBitrate = w.SoundFromRate + static_cast<int>(wanted / perBit);
      w.OtherBytes = NonVideoBytes(w.Duration, w.AudioBitrate, ContainerOverheadOf(S(w.Ext)));
      w.LastSize = ASize;
      return true;
    }
  }
  const int videoBitrate = w.VideoBitrate, audioBitrate = w.AudioBitrate;
  if (w.VideoBitrate > 0) {
    const bool sameSound = w.LastSize > 0 && w.LastAudioBitrate == w.AudioBitrate;
    const int corrected =
        CorrectedVideoBitrate(w.VideoBitrate, w.TargetBytes, ASize, w.OtherBytes, w.MaxVideoBitrate,
                              sameSound ? w.LastVideoBitrate : 0, sameSound ? w.LastSize : 0);
    if (ASize > w.TargetBytes && corrected >= w.VideoBitrate)
      return false;  // over at the lowest rate there is
    w.VideoBitrate = corrected;
  } else {
    // Sound only, over: the next lower rate of the list.
    int lower = -1;
    for (int r : w.AudioRates)
      if (r < w.AudioBitrate && r > lower)
        lower = r;
    if (lower <= 0)
      return false;
    w.AudioBitrate = lower;
  }
  w.LastSize = ASize;
  w.LastVideoBitrate = videoBitrate;
  w.LastAudioBitrate = audioBitrate;
  return true;
}

void TRunController::FinishTarget(int ARow, const TTargetWork& w, int64_t ASize,
                                  const QString& AWhy, TTerminateInfo& AInfo) {
  TConversionList& list = core_.List();
  const QString output = core_.RowOutputPath(ARow);
  if (w.BestSize < 0) {
    AInfo.Finished = false;
    AInfo.Exception = true;
    AInfo.ExceptionMsg =
        S(QCoreApplication::translate("TForm1", "输出超过目标大小 %1MB（%2 次编码后仍有 %3MB）")
              .arg(Mb(w.TargetBytes))
              .arg(w.Encodes)
              .arg(Mb(ASize)));
    return;
  }
  QFile::remove(output);
  if (!QFile::rename(w.BestFile, output)) {
    AInfo.Finished = false;
    AInfo.Exception = true;
    AInfo.ExceptionMsg = S("cannot move the output to " + output);
    return;
  }
  QString result = QCoreApplication::translate("TForm1", "目标 %1MB，达到 %2MB (%3%)")
                       .arg(Mb(w.TargetBytes), Mb(w.BestSize))
                       .arg(QString::number(100.0 * w.BestSize / w.TargetBytes, 'f', 1));
  if (!AWhy.isEmpty())
    result += QCoreApplication::translate("TForm1", "，%1").arg(AWhy);
  list.SetText(ARow, fcCurrentSize,
               SizeToMBText(w.BestSize) + (AWhy.isEmpty() ? QString() : "（" + AWhy + "）"));
  core_.AppendLog("***" + list.Row(ARow).Caption + ": " + result);
  targetResults_[list.Row(ARow).Id] = TTargetResult{result, w.TargetBytes, AWhy};
}

void TRunController::StartFollowUp() {
  if (runEnded_ || detached_)
    return;
  if (stopping_ || core_.Closing()) {
    // Stopped between two runs: the run ends here, as a stopped one does; the rows it would
    // have taken on are to be converted again.
    for (const quint64 id : std::as_const(followUp_))
      if (const int row = core_.List().RowOfId(id); row >= 0)
        core_.List().SetStatus(row, TRowStatus{});
    followUp_.clear();
    TTerminateInfo end;
    end.TaskIndex = -1;
    end.Finished = true;
    HandleTerminate(end);
    return;
  }
  acceptRun_ = 0;
  followUpRun_ = true;
  const std::vector<quint64> earlierRows = taskRowIds_;
  BuildTasks();
  followUpRun_ = false;
  followUp_.clear();
  acceptRun_ = notifyRun_ = ++runCounter_;
  // The run's figures go on: each row's step continues its earlier task.
  std::vector<int64_t> durations;
  std::vector<int> continues;
  for (int t = 0; t < taskMgr_->TasksCount(); ++t) {
    TMediaProbe* probe = taskMgr_->MediaProbes(t, 0);
    durations.push_back(probe ? probe->FileStreamInfo().Duration : -1);
    const auto earlier = std::find(earlierRows.begin(), earlierRows.end(), taskRowIds_[t]);
    continues.push_back(earlier != earlierRows.end() ? int(earlier - earlierRows.begin()) : -1);
  }
  status_.Continue(durations, continues);
  const int threads = core_.Settings().ThreadCount;
  taskMgr_->Start(threads >= 1 && threads <= kMaxThreadCount ? threads : 1);
}

void TRunController::ForgetTargets() {
  for (const auto& [id, work] : targets_)
    QDir(work.WorkDir).removeRecursively();
  targets_.clear();
  followUp_.clear();
}
