// What the process holds open: a row between its add and its run must hold nothing.
#pragma once

#include <QDir>
#include <QFileInfo>
#include <QStringList>

// The files below AFolder the process holds open now.
inline QStringList OpenFilesUnder(const QString& AFolder) {
  QStringList open;
  const QString root = QFileInfo(AFolder).canonicalFilePath();
  for (const QFileInfo& fd : QDir("/proc/self/fd").entryInfoList(QDir::System | QDir::Files)) {
    const QString target = fd.symLinkTarget();
    if (!root.isEmpty() && target.startsWith(root + "/"))
      open << target;
  }
  return open;
}
