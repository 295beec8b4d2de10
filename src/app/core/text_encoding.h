// The character encoding of a text file (a subtitle file): its byte-order mark, or what
// uchardet makes of its bytes.
#pragma once

#include <QByteArray>
#include <QString>

// The encoding's iconv name: "UTF-8", "UTF-16LE", "UTF-16BE", "GB18030", "BIG5", ...; plain
// ASCII and empty text are "UTF-8"; empty when nothing fits.
QString DetectTextEncoding(const QByteArray& AText);

// DetectTextEncoding of the file's first megabyte; empty when it cannot be read.
QString DetectFileEncoding(const QString& AFileName);

// The encoding a subtitle decoder is told (its sub_charenc): empty for UTF-8 and for text with
// a byte-order mark, which the library's subtitle readers turn into UTF-8 themselves.
QString SubtitleDecoderCharset(const QByteArray& AText);
QString SubtitleFileCharset(const QString& AFileName);

// A subtitle file the library's subtitle readers can read: UTF-16 text (which they cannot, with
// or without a byte-order mark) as a UTF-8 copy in AFolder, named by its content and keeping
// its extension (the same file gives the same copy at every run); any other file as it is.
// Empty with AError when the file cannot be read or the copy written.
QString ReadableSubtitleFile(const QString& AFileName, const QString& AFolder, QString& AError);
