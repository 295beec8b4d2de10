/*
 * Turns durations and byte counts into the list's column texts, with two-digit time fields, and
 * reads a duration column text back into microseconds.
 */
#include "app/core/list_texts.h"

#include <algorithm>

#include <QLocale>
#include <cmath>

QString SecToDate(int64_t Sec) {
  if (Sec < 0)
    Sec = 0;
  const int64_t seconds = Sec % 60;
  const int64_t minutes = (Sec / 60) % 60;
  const int64_t hours = (Sec / 3600) % 24;
  return QString::asprintf("%.2lld:%.2lld:%.2lld", static_cast<long long>(hours),
                           static_cast<long long>(minutes), static_cast<long long>(seconds));
}

QString PreciseTimeText(int64_t AMicroseconds) {
  // Integer division truncates, so 1,450,000 microseconds is 14 tenths, which is 1 second and 4
  // tenths, giving "00:00:01.4"; unlike SecToDate, the hours do not wrap at 24.
  const int64_t tenths = std::max<int64_t>(AMicroseconds, 0) / 100000;
  const int64_t seconds = tenths / 10;
  return QString::asprintf("%.2lld:%.2lld:%.2lld.%lld", static_cast<long long>(seconds / 3600),
                           static_cast<long long>(seconds / 60 % 60),
                           static_cast<long long>(seconds % 60),
                           static_cast<long long>(tenths % 10));
}

QString SizeToMBText(int64_t Bytes) {
  const double megabytes = std::round(static_cast<double>(Bytes) / 1024.0 / 1024.0 * 100.0) / 100.0;
  QLocale locale;
  locale.setNumberOptions(QLocale::OmitGroupSeparator);
  QString text = locale.toString(megabytes, 'f', 2);  // always two decimals here
  // The loop cannot eat into the whole part: "10.00" loses zeros only down to "10." and then stops
  // at the decimal point, which the next step removes.
  while (text.endsWith('0'))
    text.chop(1);
  if (text.endsWith(locale.decimalPoint()))
    text.chop(locale.decimalPoint().size());
  return text + "MB";
}

QString DurationColumnText(int64_t AMicroseconds) {
  return AMicroseconds > 0 ? SecToDate(AMicroseconds / 1000000) : QString("N/A");
}

int64_t DurationFromColumnText(const QString& AText) {
  const QStringList parts = AText.split(':');
  if (parts.size() != 3)
    return -1;
  int64_t seconds = 0;
  for (const QString& part : parts) {
    bool ok = false;
    const int value = part.toInt(&ok);
    if (!ok || value < 0 || part.size() != 2)
      return -1;
    seconds = seconds * 60 + value;
  }
  // Each field must be exactly two characters. "01:02:03" sums to ((1*60)+2)*60+3 = 3723 s, and
  // the added half second puts the value mid-second, so DurationColumnText gives back the same
  // text.
  return seconds * 1000000 + 500000;
}
