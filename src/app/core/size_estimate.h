// "预计大小": the size a row's output will have, shown before it is converted. A row whose
// rates decide its size (a bit rate for the pictures, a rate or PCM for the sound) is worked
// out from its duration and rates at once; a row of constant quality (H.265 CRF 28, FLAC, ...)
// from a short sample encode of a few pieces of its input, made in the background by a task
// manager of the estimator's own (never on the window's thread) and kept by input and settings.
// A row at a bit rate is sampled as well, after the others: where its input cannot fill the
// rate (a still picture), the sample's smaller size replaces the rates' one.
//
// QtCore only; the core's thread.
#pragma once

#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

#include "app/core/conversion_list.h"

class TTaskManager;

// The part of the input a row converts, in microseconds; -1 when unknown.
int64_t RowOutputDuration(const TRowSource& ASource);

// The size of ARow's output from its duration and rates; nullopt when its rates do not decide
// it (constant quality, a lossless sound, a disc format) or its duration is unknown.
// AHasVideo and AHasAudio: whether the input has pictures and sound (as far as known).
std::optional<int64_t> RateEstimate(const TConversionRow& ARow, bool AHasVideo = true,
                                    bool AHasAudio = true);

// What a sample encode of ARow depends on: its input, part, format and parameters.
QString SampleKey(const TConversionRow& ARow);

class TSizeEstimator : public QObject {
  Q_OBJECT

public:
  explicit TSizeEstimator(TConversionList& AList, QObject* AParent = nullptr);
  ~TSizeEstimator() override;

  // What the column shows for ARow: "约 12.3MB", "估算中..." while its sample is encoded, or
  // empty when nothing can be told.
  QString Text(const TConversionRow& ARow) const;
  // No sample encode of ARow is waiting or under way: Text is final.
  bool Settled(const TConversionRow& ARow) const;

signals:
  // A sample encode ended: the rows with its key show their estimate now.
  void Estimated();

private:
  // ARow's rate estimate, counting only the streams its input has (as read when the row was
  // added, or by its sample; both while unknown).
  std::optional<int64_t> RowRateEstimate(const TConversionRow& ARow) const;

  struct TSample {
    QString Key;
    QString Input;
    QString Ext;  // of the row's output: ".mp4"
    int64_t Duration = 0;
    TInputOptions IO;
    TOutputOptions OO;
  };
  void Update();  // the list changed: drop the samples no row wants, queue the new ones
  void StartNext();
  void Ended();
  // The run of sample number ASerial ended (on the core's thread).
  void SampleEnded(int ASerial);
  // AWork once the events now waiting are handled.
  void Deferred(std::function<void()> AWork);

  TConversionList& list_;
  std::unique_ptr<TTaskManager> taskMgr_;
  QHash<QString, int64_t> done_;  // key -> estimated bytes (-1: could not be encoded)
  // key -> whether the input has pictures and sound, as its sample's task found them
  QHash<QString, std::pair<bool, bool>> streams_;
  QList<TSample> queue_;
  QString running_;  // key of the sample being encoded
  QStringList pieceFiles_;
  QList<int64_t> pieceLengths_;  // counted
  QList<int64_t> pieceLeads_;    // encoded before the counted length, not counted
  int64_t runningDuration_ = 0;
  QString workDir_;
  // Counts the samples started; the task manager's notification thread reads it.
  std::atomic<int> serial_{0};
  bool starting_ = false;  // a sample is being set up (its set-up services events)
  bool updatePending_ = false;
};
