// The file list kept across starts of the program. Every change of the list (a row added,
// removed, moved or renamed, its format or options changed, its state changed by a run) is
// saved at once to "file_list.json" in the settings folder, atomically (a new file replaces the
// old one, so a crash or a power cut leaves one or the other whole); at the next start the rows
// come back with their choices and state. docs/file_list_format.md describes the file.
//
// The window's thread only.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>

#include <vector>

#include "app/file_list_model.h"
#include "media/engine/option_records.h"

class QTimer;
class TForm1;

// One row as the file keeps it.
struct TSavedRow {
  QStringList Columns;  // fcColumnCount texts
  TInputOptions Input;
  TOutputOptions Output;
  TRowStatus Status;  // Kept is not saved
};

// The file's text for the rows of AModel.
QByteArray SavedListText(const TFileListModel& AModel);
// The rows of a file's text; false with AError saying why when the text is not a list of this
// program (damaged, another program's, a later version's).
bool ReadSavedList(const QByteArray& AText, std::vector<TSavedRow>& ARows, QString& AError);

class TListStore : public QObject {
  Q_OBJECT

public:
  // Keeps AWindow's list from now on (the window outlives the store).
  explicit TListStore(TForm1& AWindow);
  // Saves a change not yet saved.
  ~TListStore() override;

  // SettingsFolder() + "file_list.json".
  static QString FilePath();

  // Start-up, with the list empty: brings the saved rows back. Finished rows show "100%" and
  // are not converted again until "重新转换"; failed ones show their error; the others are
  // ready, except those whose input file is gone, which are marked missing. A file that is not
  // a list of this program is moved aside (kept under another name) and reported in the log
  // and the status line; the list then starts empty. Returns the number of rows restored.
  int Restore();
  // Writes the list now.
  void Save();

private:
  void Changed();
  void SetAside(const QString& AReason);

  TForm1& window_;
  QTimer* timer_ = nullptr;  // the save after a change, once the change is complete
  bool restoring_ = false;
  bool pending_ = false;   // a change is not saved yet
  bool disabled_ = false;  // a file that could not be set aside must not be overwritten
  bool reported_ = false;  // a failed write was logged
};
