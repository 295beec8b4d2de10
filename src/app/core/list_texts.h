// Texts the file list shows for times and sizes.
#pragma once

#include <QString>
#include <cstdint>

// "hh:mm:ss" of a whole number of seconds; the hours wrap at 24 (90061 s gives "01:01:01").
// Negative counts show as "00:00:00".
QString SecToDate(int64_t Sec);

// Bytes in megabytes, rounded to the hundredth, in the shortest decimal form with the locale's
// decimal separator, followed by "MB": 1572864 gives "1.5MB", 10485760 "10MB", 0 "0MB".
QString SizeToMBText(int64_t Bytes);

// Column "视频时间" of a duration in microseconds: SecToDate of its whole seconds, "N/A" when
// the duration is not positive (unknown).
QString DurationColumnText(int64_t AMicroseconds);
// The microseconds a duration column text ("01:02:03") stands for, half a second more than its
// whole seconds; -1 for any other text ("N/A").
int64_t DurationFromColumnText(const QString& AText);

// "hh:mm:ss.d" of a time in microseconds, to the tenth of a second below (a time read short of a
// file's end: "00:00:01.4"); negative times show as "00:00:00.0".
QString PreciseTimeText(int64_t AMicroseconds);
