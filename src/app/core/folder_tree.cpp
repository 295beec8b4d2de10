#include "app/core/folder_tree.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace {

fs::path FsPath(const QString& APath) { return fs::path(QFile::encodeName(APath).toStdString()); }

// A relative folder or file name made of plain parts only.
bool PlainParts(const QString& APath) {
  if (APath.startsWith('/'))
    return false;
  for (const QString& part : APath.split('/'))
    if (part.isEmpty() || part == "." || part == "..")
      return false;
  return true;
}

}  // namespace

QStringList FolderTreeFiles(const QString& AFolder) {
  if (AFolder.isEmpty() || !QFileInfo(AFolder).isDir())
    return {};
  QStringList paths;
  QDirIterator it(AFolder, QStringList{"*"}, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot,
                  QDirIterator::Subdirectories);
  while (it.hasNext())
    paths << it.next();
  paths.sort();
  return paths;
}

QString RelativeSubFolder(const QString& ARoot, const QString& AFile) {
  const QString relative = QDir(ARoot).relativeFilePath(QFileInfo(AFile).absolutePath());
  return relative == "." || !PlainParts(relative) ? QString() : relative;
}

QString OutputPathIn(const QString& AFolder, const QString& ASubFolder, const QString& AName) {
  if (AName.contains('/') || !PlainParts(AName))
    return {};
  if (ASubFolder.isEmpty())
    return AFolder + "/" + AName;
  if (!PlainParts(ASubFolder))
    return {};
  return AFolder + "/" + ASubFolder + "/" + AName;
}

bool TakeModificationTime(const QStringList& AInputs, const QString& AOutput, QString& AError) {
  std::error_code ec;
  fs::file_time_type newest = fs::file_time_type::min();
  for (const QString& input : AInputs) {
    const fs::file_time_type time = fs::last_write_time(FsPath(input), ec);
    if (ec) {
      AError = input + ": " + QString::fromStdString(ec.message());
      return false;
    }
    newest = std::max(newest, time);
  }
  if (AInputs.isEmpty()) {
    AError = AOutput + ": no input";
    return false;
  }
  fs::last_write_time(FsPath(AOutput), newest, ec);
  if (ec) {
    AError = AOutput + ": " + QString::fromStdString(ec.message());
    return false;
  }
  return true;
}

bool SameFile(const QString& A, const QString& B) {
  const QFileInfo a(A), b(B);
  if (a.exists() && b.exists())
    return a.canonicalFilePath() == b.canonicalFilePath();
  return QDir::cleanPath(a.absoluteFilePath()) == QDir::cleanPath(b.absoluteFilePath());
}
