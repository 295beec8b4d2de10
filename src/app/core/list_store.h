// The file list kept across starts of the program. Every change of the list (a row added,
// removed, moved or renamed, its format or options changed, its state changed by a run) is
// saved at once to "file_list.json" in the settings folder, atomically (a new file replaces the
// old one, so a crash or a power cut leaves one or the other whole); at the next start the rows
// come back with their choices and state. docs/file_list_format.md describes the file.
//
// The core's thread, except the writing: the list is copied there and written by a thread of
// the store's own, so a long list never holds the window up.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "app/core/conversion_list.h"
#include "media/engine/option_records.h"

class QTimer;
class TAppCore;

// One row as the file keeps it.
struct TSavedRow {
  QStringList Columns;  // fcColumnCount texts
  TInputOptions Input;
  TOutputOptions Output;
  TRowSource Source;  // a trim, a join's inputs, a sub-folder of the output folder
  TRowEdits Edits;    // what the row does to its file on the way
  TRowStatus Status;  // Kept is not saved
};

// The rows of AList as the file keeps them.
std::vector<TSavedRow> SavedRows(const TConversionList& AList);
// The file's text for ARows.
QByteArray SavedListText(const std::vector<TSavedRow>& ARows);
// The rows of a file's text; false with AError saying why when the text is not a list of this
// program (damaged, another program's, a later version's).
bool ReadSavedList(const QByteArray& AText, std::vector<TSavedRow>& ARows, QString& AError);

class TListStore : public QObject {
  Q_OBJECT

public:
  // Keeps ACore's list from now on (the core outlives the store).
  explicit TListStore(TAppCore& ACore);
  // Saves a change not yet saved and waits until the list is written.
  ~TListStore() override;

  // SettingsFolder() + "file_list.json".
  static QString FilePath();

  // Start-up, with the list empty: brings the saved rows back. Finished rows show "100%" and
  // are not converted again until "重新转换"; failed ones show their error; the others are
  // ready, except those whose input file is gone, which are marked missing. A file that is not
  // a list of this program is moved aside (kept under another name) and reported in the log
  // and to the user (the core's Notice); the list then starts empty. Returns the number of rows
  // restored.
  int Restore();
  // Writes the list now (the writer thread takes it at once).
  void Save();

private:
  void Changed();
  void SetAside(const QString& AReason);
  void Write();  // the writer thread

  TAppCore& core_;
  const QString path_;       // FilePath() when the store was made
  QTimer* timer_ = nullptr;  // the save after a change, once the change is complete
  bool restoring_ = false;
  bool pending_ = false;   // a change is not saved yet
  bool disabled_ = false;  // a file that could not be set aside must not be overwritten

  std::mutex mutex_;  // protects next_ and stop_
  std::condition_variable wake_;
  std::optional<std::vector<TSavedRow>> next_;  // the list to write next
  bool stop_ = false;                           // write what is left, then end
  std::thread writer_;
};
