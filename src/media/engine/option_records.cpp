/*
 * Turns option text into input and output records. OptionTextLines trims the whole text, makes
 * every line break a LF and splits each non-empty line at its first "=". The two builders walk
 * those pairs: names they know (any letter case) go into record fields, and every other line is
 * written back to ExtOptions as name=value and LF. Reset puts a record back to its in-class
 * defaults.
 */
#include "media/engine/option_records.h"

#include <algorithm>
#include <cctype>
#include <charconv>

// Assigning a fresh object resets every field to its declared default, for example TimeStamp to
// -1.0 and Year to -1.
void TStreamInfo::Reset() { *this = TStreamInfo(); }
void TInputOptions::Reset() { *this = TInputOptions(); }
void TOutputOptions::Reset() { *this = TOutputOptions(); }

namespace {

bool IsBlankOrControl(char c) { return static_cast<unsigned char>(c) <= ' '; }

std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

void ReplaceAll(std::string& s, const std::string& from, const std::string& to) {
  // The search resumes just past the inserted text, so the replacement is never searched again;
  // "a\r\n\r\nb" with "\r\n" to "\n" gives "a\n\nb".
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
}

// A whole decimal number with an optional sign; anything else is NoTimeStamp.
int64_t TimeValue(const std::string& text) {
  const char* first = text.data();
  const char* last = first + text.size();
  // std::from_chars takes "-" but not "+", so a plus sign is skipped here: "+5" gives 5, and "+"
  // alone leaves nothing and gives NoTimeStamp.
  if (first != last && *first == '+')
    ++first;
  int64_t value = 0;
  auto [end, ec] = std::from_chars(first, last, value);
  // Empty text, a value out of range, or trailing text such as "12s" or "1.5" all give
  // NoTimeStamp.
  if (first == last || ec != std::errc() || end != last)
    return NoTimeStamp;
  return value;
}

void AppendLine(std::string& ext, const TOptionLine& line) {
  ext += line.first;
  ext += '=';
  ext += line.second;
  ext += '\n';
}

}  // namespace

std::vector<TOptionLine> OptionTextLines(const std::string& AText) {
  auto first = std::find_if_not(AText.begin(), AText.end(), IsBlankOrControl);
  auto last = std::find_if_not(AText.rbegin(), AText.rend(), IsBlankOrControl).base();
  std::string text = first < last ? std::string(first, last) : std::string();
  ReplaceAll(text, "\r\n", "\n");
  // CR LF is replaced before a lone CR, so that pair makes one break and not two.
  ReplaceAll(text, "\r", "\n");
  ReplaceAll(text, "<CRLF>", "\n");

  std::vector<TOptionLine> lines;
  size_t start = 0;
  // Using <= runs the loop once more after a final LF; the empty line that results is skipped, as
  // is the single empty line from empty text.
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos)
      end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty()) {
      size_t eq = line.find('=');
      if (eq == std::string::npos)
        lines.emplace_back(line, std::string());
      else
        lines.emplace_back(line.substr(0, eq), line.substr(eq + 1));
    }
    start = end + 1;
  }
  return lines;
}

TInputOptions InputOptionsFromText(const std::string& AText) {
  TInputOptions rec;
  for (const TOptionLine& line : OptionTextLines(AText)) {
    if (Lower(line.first) == "timestart")
      rec.TimeStart = TimeValue(line.second);
    else
      AppendLine(rec.ExtOptions, line);
  }
  return rec;
}

TOutputOptions OutputOptionsFromText(const std::string& AText) {
  TOutputOptions rec;
  for (const TOptionLine& line : OptionTextLines(AText)) {
    std::string name = Lower(line.first);
    if (name == "hook" || name == "customhook")
      rec.CustomHook = true;
    else if (name == "join")
      rec.Join = true;
    else if (name == "timestart")
      rec.TimeStart = TimeValue(line.second);
    else if (name == "timelength")
      rec.TimeLength = TimeValue(line.second);
    else
      AppendLine(rec.ExtOptions, line);
  }
  return rec;
}
