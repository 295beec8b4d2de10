// Folder trees: the files below a folder, the sub-folder a file's output keeps, where a row's
// output goes inside the output folder, and the modification time a finished output takes over.
#pragma once

#include <QString>
#include <QStringList>

// The regular files (and links to them, hidden ones too) of AFolder and of every sub-folder at
// any depth, sorted by path. Links to folders are not entered, so a link back up the tree
// cannot make the walk endless. Empty when AFolder is not a folder.
QStringList FolderTreeFiles(const QString& AFolder);

// The folder of AFile relative to ARoot: "a/b" for ARoot/a/b/c.avi, empty for a file directly
// in ARoot or one outside it.
QString RelativeSubFolder(const QString& ARoot, const QString& AFile);

// AFolder + "/" + ASubFolder + "/" + AName, or the empty text when that would not name a file
// inside AFolder: ASubFolder must be relative without empty, "." or ".." parts, and AName a
// plain file name (no "/", not "." or "..").
QString OutputPathIn(const QString& AFolder, const QString& ASubFolder, const QString& AName);

// Whether two paths name the same file: the same file through links when both exist, else
// the same path once cleaned.
bool SameFile(const QString& A, const QString& B);

// Gives AOutput the modification time of the newest of AInputs (to the nanosecond). False with
// AError set when an input cannot be read or the output's time cannot be set.
bool TakeModificationTime(const QStringList& AInputs, const QString& AOutput, QString& AError);
