// The user's own presets: a catalogue format with the entries chosen in its six option lists
// and a row's edits, kept under a name in presets.json in the settings folder, exported to and
// imported from files of the same form (docs/presets.md).
//
// The options are kept as the option code rows and `--options` use (six list indexes): the
// catalogue is constant, so an index names the same entry in every version of the program, and
// it does not depend on the language the lists are shown in. A file is checked whole before
// anything of it is taken: a damaged or foreign file changes nothing.
//
// QtCore only; the core's thread.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include "app/core/row_edits.h"
#include "presets/option_code.h"

struct TUserPreset {
  QString Name;
  int Category = 0;  // the catalogue format
  int Format = 0;
  TOptionIndexes Options{};  // the entry of each option list, by TOptionList
  TRowEdits Edits;

  bool operator==(const TUserPreset&) const = default;
  int Code() const;  // the format code, 100 x (category + 1) + format
};

// The name as kept: blanks around it removed. Empty when it is no name (empty, or holding a
// line break or another control character, or longer than kMaxPresetName characters).
inline constexpr int kMaxPresetName = 100;
QString PresetName(const QString& AName);

// AName, or when ATaken holds it "AName (2)", "AName (3)", ...
QString FreePresetName(const QString& AName, const QStringList& ATaken);

// The file form of presets (version 1).
QByteArray PresetsToJson(const QList<TUserPreset>& APresets);
// Reads a whole file's text. False, with what is wrong in AProblem, unless every preset in it is
// sound; APresets is then left as it was. Names repeated within the text are kept as they are.
bool PresetsFromJson(const QByteArray& AText, QList<TUserPreset>& APresets, QString& AProblem);

class TUserPresets {
public:
  // SettingsFolder() + "presets.json".
  static QString FilePath();

  explicit TUserPresets(QString APath = FilePath());

  const QString& Path() const { return path_; }
  // Reads the file: a missing one holds no presets. A file that cannot be read as presets
  // leaves the store empty and read-only (every change refused with Problem()): the file stays
  // as it is until the user mends or removes it.
  bool Load();
  // Why the file could not be read, or empty.
  const QString& Problem() const { return problem_; }

  const QList<TUserPreset>& Items() const { return items_; }
  QStringList Names() const;
  const TUserPreset* Find(const QString& AName) const;

  // Each change is written at once (the whole file, replaced atomically); false with what went
  // wrong in AError, and then the store is as it was.
  // Adds APreset under its name made free (FreePresetName); AGiven: the name it got.
  bool Add(const TUserPreset& APreset, QString& AGiven, QString& AError);
  bool Rename(const QString& AFrom, const QString& ATo, QString& AError);
  bool Remove(const QString& AName, QString& AError);
  // Writes the presets named (all of them when ANames is empty) to AFile.
  bool Export(const QString& AFile, const QStringList& ANames, QString& AError) const;
  // Adds every preset of AFile, each under its name made free; AGiven: the names they got.
  // Nothing is added unless the whole file is sound.
  bool Import(const QString& AFile, QStringList& AGiven, QString& AError);

private:
  bool Write(const QList<TUserPreset>& AItems, QString& AError);

  QString path_;
  QList<TUserPreset> items_;
  QString problem_;
};

// A preset file's presets (a file exported, or the store's own file). False with what is wrong.
bool ReadPresetFile(const QString& AFile, QList<TUserPreset>& APresets, QString& AProblem);
// Writes APresets to AFile atomically.
bool WritePresetFile(const QString& AFile, const QList<TUserPreset>& APresets, QString& AError);
