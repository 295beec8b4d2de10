#include "app/core/size_estimate.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QScopedValueRollback>
#include <QSet>

#include <algorithm>

#include "app/core/stream_copy_plan.h"
#include "app/core/target_size.h"
#include "media/base/dispatcher.h"
#include "media/probe/media_probe.h"
#include "media/tasks/task_manager.h"
#include "presets/catalogue.h"
#include "presets/output_record.h"
#include "presets/parameter_set.h"

extern "C" {
#include <libavformat/avformat.h>
}

namespace {

std::string S(const QString& s) { return s.toStdString(); }

// A sample of an input longer than this is taken in kPieces pieces of kPieceLength at places
// spread over it; a shorter one is encoded whole.
constexpr int64_t kPieceLength = 4000000;
constexpr int kPieces = 3;
// Each piece is encoded from this much before its place, not counted: an encoder's first
// second spends more than its steady rate (x264 at a bit rate on a still picture: 44 bytes a
// picture over the first 4 s, 30 over the whole), and the key frames then fall where its own
// rhythm puts them.
constexpr int64_t kLeadIn = 2000000;

// The packets of a file: all of them, and those from AFrom microseconds after its start on
// (their count and bytes: its streams without the container's own).
struct TPackets {
  int64_t AllCount = 0, AllBytes = 0;
  int64_t Count = 0, Bytes = 0;
};

TPackets PacketsOf(const QString& AFile, int64_t AFrom) {
  TPackets packets;
  AVFormatContext* ic = nullptr;
  if (avformat_open_input(&ic, AFile.toUtf8().constData(), nullptr, nullptr) < 0)
    return packets;
  if (avformat_find_stream_info(ic, nullptr) < 0) {
    avformat_close_input(&ic);
    return packets;
  }
  const int64_t start = ic->start_time != AV_NOPTS_VALUE ? ic->start_time : 0;
  AVPacket* pkt = av_packet_alloc();
  while (pkt && av_read_frame(ic, pkt) >= 0) {
    ++packets.AllCount;
    packets.AllBytes += pkt->size;
    const int64_t pts = pkt->pts != AV_NOPTS_VALUE ? pkt->pts : pkt->dts;
    if (AFrom <= 0 ||
        (pts != AV_NOPTS_VALUE &&
         av_rescale_q(pts, ic->streams[pkt->stream_index]->time_base, AV_TIME_BASE_Q) - start >=
             AFrom)) {
      ++packets.Count;
      packets.Bytes += pkt->size;
    }
    av_packet_unref(pkt);
  }
  av_packet_free(&pkt);
  avformat_close_input(&ic);
  return packets;
}

// What the container of AExt adds for each packet beyond its header (measured: an MP4's
// sample tables some 12 bytes, a Matroska block header some 7); 0 where it grows with the
// bytes instead (MPEG streams, Ogg pages), which ContainerOverheadOf covers.
int64_t BytesPerPacket(const QString& AExt) {
  if (AExt == ".mp4" || AExt == ".m4a" || AExt == ".mov" || AExt == ".3gp")
    return 12;
  if (AExt == ".mkv" || AExt == ".webm")
    return 7;
  return 0;
}

// A row at a bit rate for its pictures is sampled too: an input that cannot fill the rate (a
// still picture) makes much less, and the sample tells then.
bool RateRowSampled(const TConversionRow& ARow) {
  return ARow.Edits.TargetSizeMb <= 0 && ARow.Params.NoVideo != "True" &&
         ARow.Params.VideoBitrate.toInt() > 0;
}
constexpr double kUnfilledShare = 0.8;

bool PcmSound(const TConversionRow& ARow) {
  const QString ext = QFileInfo(ARow.OutputName).suffix().toLower();
  return ARow.Params.AudioCodec.isEmpty() && (ext == "wav" || ext == "aiff");
}

}  // namespace

int64_t RowOutputDuration(const TRowSource& ASource) {
  if (ASource.TrimEnd >= 0)
    return ASource.TrimEnd - std::max<int64_t>(ASource.TrimStart, 0);
  if (ASource.Duration <= 0)
    return -1;
  return ASource.Duration - std::max<int64_t>(ASource.TrimStart, 0);
}

std::optional<int64_t> RateEstimate(const TConversionRow& ARow, bool AHasVideo, bool AHasAudio) {
  const int64_t duration = RowOutputDuration(ARow.Source);
  if (duration <= 0)
    return std::nullopt;
  const TContainerOverhead overhead =
      ContainerOverheadOf(S("." + QFileInfo(ARow.OutputName).suffix().toLower()));
  if (ARow.Edits.TargetSizeMb > 0) {
    const int64_t target = static_cast<int64_t>(ARow.Edits.TargetSizeMb * kTargetMegabyte);
    return static_cast<int64_t>(target * kTargetAimShare);
  }
  const bool video = ARow.Params.NoVideo != "True" && AHasVideo;
  const int videoRate = ARow.Params.VideoBitrate.toInt();
  if (video && videoRate <= 0)
    return std::nullopt;  // constant quality, a disc's or a GIF's own rates
  int audioRate = ARow.Params.AudioBitrate.toInt();
  if (PcmSound(ARow)) {
    const int channels = std::max(1, ARow.Params.Channels.toInt());
    audioRate = std::max(8000, ARow.Params.SampleRate.toInt()) * channels * 16;
  } else if (ARow.Params.AudioCodec == "flac") {
    return std::nullopt;
  }
  return EstimatedBytes(duration, video ? videoRate : -1, AHasAudio ? audioRate : -1, overhead);
}

QString SampleKey(const TConversionRow& ARow) {
  QStringList parts{ARow.Caption, QString::number(ARow.Source.TrimStart),
                    QString::number(ARow.Source.TrimEnd), ARow.FormatCode, ARow.OptionCode};
  for (const QString* p :
       {&ARow.Params.VideoCodec, &ARow.Params.AudioCodec, &ARow.Params.FrameSize,
        &ARow.Params.VideoBitrate, &ARow.Params.FrameRate, &ARow.Params.AudioBitrate,
        &ARow.Params.SampleRate, &ARow.Params.Channels})
    parts << *p;
  return parts.join('|');
}

TSizeEstimator::TSizeEstimator(TConversionList& AList, QObject* AParent)
    : QObject(AParent), list_(AList), taskMgr_(std::make_unique<TTaskManager>()) {
  // Below the window and a run's tasks, yet never starved by them.
  taskMgr_->SetThreadPriority(tpLowest);
  taskMgr_->SetOnTerminate([this](TCustomTaskManager*, const TTerminateInfo& AInfo) {
    if (AInfo.TaskIndex >= 0)
      return;
    // The sample of this run: the serial moves on only after ClearTasks, which waits for
    // this notification, so it cannot be the next sample's.
    const int serial = serial_.load();
    QMetaObject::invokeMethod(
        this, [this, serial] { SampleEnded(serial); }, Qt::QueuedConnection);
  });
  workDir_ =
      QDir::tempPath() + QString("/varnosk-estimate-%1").arg(QCoreApplication::applicationPid());
  // A change comes as several column changes (a format's parameters one by one): the samples
  // follow once they are all made.
  auto update = [this] {
    if (updatePending_)
      return;
    updatePending_ = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
          updatePending_ = false;
          Update();
        },
        Qt::QueuedConnection);
  };
  connect(&list_, &TConversionList::Inserted, this, update);
  connect(&list_, &TConversionList::Removed, this, update);
  connect(&list_, &TConversionList::Reset, this, update);
  connect(&list_, &TConversionList::TextChanged, this, update);
  update();  // the rows already listed
}

TSizeEstimator::~TSizeEstimator() {
  // The task manager's shutdown services queued calls (a sample's end, an update): with nothing
  // queued or running and no task manager they do nothing.
  queue_.clear();
  running_.clear();
  taskMgr_->SetOnTerminate(nullptr);
  taskMgr_->Stop(true);
  taskMgr_.reset();
  QDir(workDir_).removeRecursively();
}

std::optional<int64_t> TSizeEstimator::RowRateEstimate(const TConversionRow& ARow) const {
  if (ARow.CopyFacts.Read)
    return RateEstimate(ARow, ARow.CopyFacts.Video.Present, !ARow.CopyFacts.Audio.isEmpty());
  const auto streams = streams_.find(SampleKey(ARow));
  if (streams != streams_.end())
    return RateEstimate(ARow, streams->first, streams->second);
  return RateEstimate(ARow);
}

QString TSizeEstimator::Text(const TConversionRow& ARow) const {
  if (const auto bytes = RowRateEstimate(ARow)) {
    const auto sampled =
        RateRowSampled(ARow) && !ARow.Source.Joined() ? done_.find(SampleKey(ARow)) : done_.end();
    if (sampled != done_.end() && sampled.value() >= 0 && sampled.value() < *bytes * kUnfilledShare)
      return QString::fromStdString(EstimateText(sampled.value()));
    return QString::fromStdString(EstimateText(*bytes));
  }
  if (RowOutputDuration(ARow.Source) <= 0 || ARow.Source.Joined())
    return {};
  const auto found = done_.find(SampleKey(ARow));
  if (found == done_.end())
    return QCoreApplication::translate("TForm1", "估算中...");
  return found.value() >= 0 ? QString::fromStdString(EstimateText(found.value())) : QString();
}

bool TSizeEstimator::Settled(const TConversionRow& ARow) const {
  if ((RowRateEstimate(ARow) && !RateRowSampled(ARow)) || ARow.Source.Joined() ||
      RowOutputDuration(ARow.Source) <= 0 || ARow.FormatCode.isEmpty())
    return true;
  return done_.contains(SampleKey(ARow));
}

void TSizeEstimator::Update() {
  if (!taskMgr_)
    return;  // closing
  if (starting_) {
    // Setting a sample up services the window's events, and a change among them lands here:
    // it is taken once the set-up is over.
    Deferred([this] { Update(); });
    return;
  }
  QSet<QString> wanted;
  for (int r = 0; r < list_.Count(); ++r) {
    const TConversionRow& row = list_.Row(r);
    if ((RowRateEstimate(row) && !RateRowSampled(row)) || row.Source.Joined() ||
        RowOutputDuration(row.Source) <= 0 || row.FormatCode.isEmpty())
      continue;
    const QString key = SampleKey(row);
    wanted.insert(key);
    if (done_.contains(key) || key == running_ ||
        std::any_of(queue_.begin(), queue_.end(), [&](const TSample& s) { return s.Key == key; }))
      continue;
    TSample sample;
    sample.Key = key;
    sample.Input = row.Caption;
    sample.Ext = "." + QFileInfo(row.OutputName).suffix();
    sample.Duration = RowOutputDuration(row.Source);
    sample.IO = row.IO;
    sample.IO.TimeStart = std::max<int64_t>(row.Source.TrimStart, 0);
    sample.OO = row.OO;
    const QStringList texts = RowTexts(row);
    TRowTexts columns;
    for (int c = 0; c < fcColumnCount; ++c)
      columns[c] = S(texts[c]);
    UpdateOutputRecordFromColumns(columns, sample.OO);
    queue_.append(sample);
  }
  // Samples no row wants any more (changed or gone) are dropped, the running one stopped.
  queue_.erase(std::remove_if(queue_.begin(), queue_.end(),
                              [&](const TSample& s) { return !wanted.contains(s.Key); }),
               queue_.end());
  if (!running_.isEmpty() && !wanted.contains(running_)) {
    running_.clear();  // its end counts nothing, and starts the next sample
    taskMgr_->Stop(true);
  }
  StartNext();
}

void TSizeEstimator::SampleEnded(int ASerial) {
  if (starting_) {
    Deferred([this, ASerial] { SampleEnded(ASerial); });
    return;
  }
  if (ASerial == serial_.load())
    Ended();  // nothing when the sample was stopped for a change
  StartNext();
}

void TSizeEstimator::Deferred(std::function<void()> AWork) {
  QMetaObject::invokeMethod(this, std::move(AWork), Qt::QueuedConnection);
}

void TSizeEstimator::StartNext() {
  if (!taskMgr_)
    return;  // closing
  if (starting_) {
    Deferred([this] { StartNext(); });
    return;
  }
  // A sample stopped for a change ends on its own threads: the next one waits for that end,
  // whose notification calls here again.
  if (!running_.isEmpty() || queue_.isEmpty() || (taskMgr_->Working() && !taskMgr_->Terminated()))
    return;
  // ClearTasks and the opening of the sample's input service the window's events: a change
  // met there must not start or stop a sample in the middle of this one's set-up.
  const QScopedValueRollback<bool> starting(starting_, true);
  const TSample sample = queue_.takeFirst();
  running_ = sample.Key;
  runningDuration_ = sample.Duration;
  taskMgr_->ClearTasks();
  ++serial_;
  pieceFiles_.clear();
  pieceLengths_.clear();
  pieceLeads_.clear();
  QDir(workDir_).removeRecursively();
  QDir().mkpath(workDir_);
  const int pieces = sample.Duration > kPieces * kPieceLength * 2 ? kPieces : 1;
  for (int p = 0; p < pieces; ++p) {
    TInputOptions io = sample.IO;
    TOutputOptions oo = sample.OO;
    int64_t length = sample.Duration;
    int64_t lead = 0;
    if (pieces > 1) {
      length = kPieceLength;
      lead = kLeadIn;
      // Places spread over the part, away from its very start and end.
      io.TimeStart += (sample.Duration - length) * (2 * p + 1) / (2 * pieces) - lead;
    }
    if (io.TimeStart <= 0)
      io.TimeStart = NoTimeStamp;
    oo.TimeLength = lead + length;
    // Written as a run writes it: its resumable pieces ask the encoder for a key frame every
    // few seconds, and those key frames are much of a still picture's bytes.
    oo.Resumable = true;
    oo.PreferHardwareEncoder = false;
    const QString file = workDir_ + QString("/piece%1").arg(p) + sample.Ext;
    oo.FileName = S(file);
    const int t = taskMgr_->AddTask(S(sample.Input), &io);
    if (t < 0 || !taskMgr_->SetOutputFile(t, oo.FileName, &oo)) {
      done_.insert(running_, -1);
      running_.clear();
      taskMgr_->ClearTasks();
      emit Estimated();
      Deferred([this] { StartNext(); });
      return;
    }
    if (TMediaProbe* probe = taskMgr_->MediaProbes(t, 0))
      streams_.insert(running_, {probe->VideoStreamCount() > 0, probe->AudioStreamCount() > 0});
    pieceFiles_ << file;
    pieceLengths_ << length;
    pieceLeads_ << lead;
  }
  taskMgr_->Start(1);
}

void TSizeEstimator::Ended() {
  if (running_.isEmpty() || !taskMgr_)
    return;
  // The packets counted of the pieces scaled to the whole part, with the index the container
  // keeps for them; the container's own header once, as the pieces show it.
  const QString ext = "." + QFileInfo(pieceFiles_.value(0)).suffix();
  const int64_t perPacket = BytesPerPacket(ext);
  int64_t bytes = 0, count = 0, header = 0, length = 0;
  bool whole = true;
  for (int p = 0; p < pieceFiles_.size() && whole; ++p) {
    const int64_t size = QFileInfo(pieceFiles_[p]).size();
    const TPackets piece = PacketsOf(pieceFiles_[p], pieceLeads_[p]);
    whole = size > 0 && piece.Bytes > 0;
    bytes += piece.Bytes;
    count += piece.Count;
    header += std::max<int64_t>(size - piece.AllBytes - piece.AllCount * perPacket, 0);
    length += pieceLengths_[p];
  }
  int64_t estimate = -1;
  if (whole && length > 0) {
    const double scale = double(runningDuration_) / length;
    const double index = perPacket > 0
                             ? count * scale * perPacket
                             : runningDuration_ / 1e6 * ContainerOverheadOf(S(ext)).BytesPerSecond;
    estimate = static_cast<int64_t>(bytes * scale + index + double(header) / pieceFiles_.size());
  }
  done_.insert(running_, estimate);
  running_.clear();
  QDir(workDir_).removeRecursively();
  emit Estimated();
  StartNext();
}
