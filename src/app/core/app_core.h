// The application without a window: the conversion list, the diagnostic log, the media logger
// that feeds it, the settings record, the output folder, and the add and run controllers (the
// run controller owns the task manager). The window is one client (a view over it); the
// command-line batch, under a QCoreApplication, is the other.
//
// QtCore only; the thread that made it only, except where a member says otherwise.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>

#include "app/core/conversion_list.h"
#include "settings/settings_file.h"

class TAddController;
class TMediaLogger;
class TQtDispatcher;
class TRunController;
class TTaskManager;

class TAppCore : public QObject {
  Q_OBJECT

public:
  explicit TAppCore(QObject* parent = nullptr);
  ~TAppCore() override;

  TConversionList& List() { return list_; }
  const TConversionList& List() const { return list_; }
  TAddController& Adder() { return *adder_; }
  const TAddController& Adder() const { return *adder_; }
  TRunController& Runner() { return *runner_; }
  const TRunController& Runner() const { return *runner_; }
  TTaskManager& TaskMgr();
  TMediaLogger& MediaLogger() { return *mediaLogger_; }

  // The diagnostic log: lines are only appended, never shown.
  const QStringList& Log() const { return log_; }
  void AppendLog(const QString& ALine);
  // An entry of the log that stands apart: ALine between empty lines.
  void AppendLogEntry(const QString& ALine);
  // An error that ended a command: "***Error: <text>" between empty lines, and ErrorRaised.
  void ReportError(const QString& AText);

  // The [Options] choices in force: the record set here (the options dialog's, or a batch's),
  // or, without one, the defaults with no completion action.
  const TOptionValues& Settings() const { return settings_ ? *settings_ : ownSettings_; }
  // ASettings outlives the core or is set back to nullptr first.
  void SetSettings(const TOptionValues* ASettings) { settings_ = ASettings; }

  // The folder outputs go to (each row's sub-folder below it).
  const QString& OutputFolder() const { return outputFolder_; }
  void SetOutputFolder(const QString& AFolder) { outputFolder_ = AFolder; }

  // Where the row's output goes in the output folder; empty when its name or sub-folder would
  // lead out of that folder.
  QString RowOutputPath(int ARow) const;
  // The file a row's preview plays: its input (a joined row's first input).
  QString RowPreviewFile(int ARow) const;
  // The first of the row's inputs that is gone, or empty.
  QString RowMissingInput(int ARow) const;

  // Removes the rows ARows (any order) in one go; the task numbers of the rows after them close
  // up.
  void RemoveRows(const QList<int>& ARows);

  // Makes a folder for outputs; false (logged, and kept for the command's one report) when it
  // cannot be made.
  bool MakeOutputFolder(const QString& AFolder);
  // The folders a command could not make, if any, in FoldersNotMade; the list starts again.
  void ReportFoldersNotMade();
  bool HasFoldersNotMade() const { return !foldersNotMade_.isEmpty(); }

  // Rows to convert came into the list (an add, a join, the kept list): RowsAdded.
  void AnnounceRowsAdded() { emit RowsAdded(); }
  // Tells the user AText (a kept list that cannot be read, ...): Notice.
  void Notify(const QString& AText) { emit Notice(AText); }

  // The media libraries are loaded for tasks; false, with the reason logged, when they cannot be.
  bool LoadMediaLibraries();

  // Whether the core may stop servicing its events: a window that closes detaches the run's
  // handlers and ends the waits of its commands.
  bool Closing() const { return closing_; }
  void SetClosing();

signals:
  void LogAppended(const QString& ALine);
  void RowsAdded();
  void ErrorRaised(const QString& AText);
  // The output folders a command could not make.
  void FoldersNotMade(const QStringList& AFolders);
  // A text for the user about the whole list (a kept list that cannot be read, ...).
  void Notice(const QString& AText);

private:
  std::unique_ptr<TMediaLogger> mediaLogger_;
  std::unique_ptr<TQtDispatcher> ownDispatcher_;  // when the application installed none
  TConversionList list_;
  QStringList log_;
  TOptionValues ownSettings_;
  const TOptionValues* settings_ = nullptr;
  QString outputFolder_;
  QStringList foldersNotMade_;
  bool closing_ = false;
  std::unique_ptr<TRunController> runner_;
  std::unique_ptr<TAddController> adder_;
};
