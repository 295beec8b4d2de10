/*
 * Turns option text into numbers, formats printf-style messages, and raises internal check
 * failures with a short file-and-line suffix. OptionInt, OptionInt64 and OptionFloat all go
 * through ParseWhole, which trims the text, allows one leading plus, and requires the whole text
 * to be consumed.
 */
#include "media/engine/options_values.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <vector>

std::string FormatText(const char* AFormat, ...) {
  va_list args;
  va_start(args, AFormat);
  va_list copy;
  va_copy(copy, args);
  // The first pass only measures the length; it works on a copy because args must stay unread for
  // the second pass. A negative or zero size yields an empty string.
  int size = std::vsnprintf(nullptr, 0, AFormat, copy);
  va_end(copy);
  std::string text;
  if (size > 0) {
    std::vector<char> buffer(static_cast<size_t>(size) + 1);
    std::vsnprintf(buffer.data(), buffer.size(), AFormat, args);
    text.assign(buffer.data(), static_cast<size_t>(size));
  }
  va_end(args);
  return text;
}

void AssertionFailure(const std::string& AMessage, const char* AFile, int ALine) {
  // Only the file name part is kept, so a full build path reduces to "options_values.cpp".
  throw TAssertionFailure(AMessage + " (" + std::filesystem::path(AFile).filename().string() +
                          ", line " + std::to_string(ALine) + ")");
}

std::string LowerCase(std::string AText) {
  std::transform(AText.begin(), AText.end(), AText.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return AText;
}

std::string TrimText(const std::string& AText) {
  // Any byte up to and including space counts as blank, control characters among them; an
  // all-blank text gives an empty string.
  auto blank = [](unsigned char c) { return c <= ' '; };
  auto first = std::find_if_not(AText.begin(), AText.end(), blank);
  auto last = std::find_if_not(AText.rbegin(), AText.rend(), blank).base();
  return first < last ? std::string(first, last) : std::string();
}

namespace {

template <class T>
bool ParseWhole(const std::string& AValue, T& AResult) {
  std::string text = TrimText(AValue);
  const char* first = text.data();
  const char* last = first + text.size();
  // from_chars rejects '+', so one is dropped first: "+5" parses, while "+" alone and "+-5" keep
  // it and fail.
  if (first != last && *first == '+' && last - first > 1 && first[1] != '-')
    ++first;
  auto [end, ec] = std::from_chars(first, last, AResult);
  // Trailing text, empty input and out-of-range values all fail: "12x" stops early, and
  // "99999999999" overflows an int.
  return first != last && ec == std::errc() && end == last;
}

}  // namespace

int OptionInt(const std::string& AValue) {
  int value = 0;
  if (!ParseWhole(AValue, value))
    throw std::invalid_argument("'" + AValue + "' is not a valid integer value");
  return value;
}

int64_t OptionInt64(const std::string& AValue) {
  int64_t value = 0;
  if (!ParseWhole(AValue, value))
    throw std::invalid_argument("'" + AValue + "' is not a valid integer value");
  return value;
}

double OptionFloat(const std::string& AValue) {
  double value = 0;
  // from_chars accepts "inf" and "nan" for a double, and the isfinite test refuses them.
  if (!ParseWhole(AValue, value) || !std::isfinite(value))
    throw std::invalid_argument("'" + AValue + "' is not a valid floating point value");
  return value;
}
