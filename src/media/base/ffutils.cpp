/*
 * Finds the program's folders from the environment and the executable's location, and formats
 * sizes, times and library errors as text. Each folder query rebuilds the answer through
 * RunningProgramFolders, which passes ProgramFoldersFor the executable folder, whether it is
 * writable, and the environment values; SettingsFolder also creates its result. The text helpers
 * share Format, a snprintf wrapper that retries with an exactly sized string when 64 bytes are too
 * few. The rest checks library formats, splits option text and passes file names to and from the
 * library.
 */
#include "media/base/ffutils.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <system_error>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

extern "C" {
#include <libavutil/error.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
#include <libavutil/samplefmt.h>
}

namespace {

std::string WithSlash(std::string AFolder) {
  if (AFolder.empty() || AFolder.back() != '/')
    AFolder += '/';
  return AFolder;
}

// A null pointer and an empty text both count as unset.
bool Set(const char* AText) { return AText && *AText; }

// The program folder without VARNOSK_HOME: the running executable's.
std::string ExecutableFolder() {
  std::error_code ec;
  // When the link cannot be read, the current directory is used instead.
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return WithSlash(ec ? std::filesystem::current_path(ec).string() : exe.parent_path().string());
}

}  // namespace

std::string ExeFolder() {
  if (const char* home = std::getenv("VARNOSK_HOME"); Set(home))
    return WithSlash(home);
  return ExecutableFolder();
}

TProgramFolders ProgramFoldersFor(const std::string& AExeFolder, bool AExeFolderWritable,
                                  const char* AVarnoskHome, const char* AXdgConfigHome,
                                  const char* AHome) {
  if (Set(AVarnoskHome))
    return {WithSlash(AVarnoskHome), WithSlash(AVarnoskHome)};
  const std::string exe = WithSlash(AExeFolder);
  std::error_code ec;
  const auto share = std::filesystem::path(exe) / ".." / "share" / "varnosk";
  // A failed check counts as not installed.
  const bool installed = std::filesystem::is_directory(share, ec);
  // A writable build tree keeps both settings and data beside the executable.
  if (!installed && AExeFolderWritable)
    return {exe, exe};
  // With XDG_CONFIG_HOME unset and HOME "/home/u", settings go to "/home/u/.config/varnosk/"; with
  // neither set, to "/.config/varnosk/".
  const std::string config = Set(AXdgConfigHome) ? WithSlash(AXdgConfigHome)
                                                 : WithSlash(Set(AHome) ? AHome : "/") + ".config/";
  const std::string data =
      installed ? WithSlash(std::filesystem::weakly_canonical(share, ec).string()) : exe;
  return {config + "varnosk/", data};
}

namespace {

TProgramFolders RunningProgramFolders() {
  const std::string exe = ExecutableFolder();
  const char* home = std::getenv("HOME");
  // With HOME unset or empty, the password entry's home is used; if that lookup fails too,
  // ProgramFoldersFor falls back to "/".
  if (!Set(home))
    if (const passwd* user = ::getpwuid(::getuid()))
      home = user->pw_dir;
  return ProgramFoldersFor(exe, ::access(exe.c_str(), W_OK) == 0, std::getenv("VARNOSK_HOME"),
                           std::getenv("XDG_CONFIG_HOME"), home);
}

}  // namespace

std::string SettingsFolder() {
  std::string folder = RunningProgramFolders().Settings;
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  return folder;
}

std::string DataFolder() { return RunningProgramFolders().Data; }

int64_t FileSizeOf(const std::string& AFileName) {
  struct stat st;
  // Empty names, failed stat calls, directories and devices all give -1.
  if (AFileName.empty() || ::stat(AFileName.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
    return -1;
  return st.st_size;
}

namespace {
template <typename... Args>
std::string Format(const char* fmt, Args... args) {
  char buf[64];
  int n = std::snprintf(buf, sizeof buf, fmt, args...);
  if (n < 0)
    return {};
  // n excludes the terminator, so the text fits when n is below 64; otherwise a second pass writes
  // into a string of exactly n characters.
  if (static_cast<size_t>(n) < sizeof buf)
    return std::string(buf, n);
  std::string out(static_cast<size_t>(n), '\0');
  std::snprintf(out.data(), out.size() + 1, fmt, args...);
  return out;
}
}  // namespace

std::string FileSizeText(int64_t ASize) {
  // The limits are strict: 1024 gives "1024 Byte", 1536 gives "1.50 KB".
  if (ASize > 1073741824)
    return Format("%.2f GB", ASize / 1073741824.0);
  if (ASize > 1048576)
    return Format("%.2f MB", ASize / 1048576.0);
  if (ASize > 1024)
    return Format("%.2f KB", ASize / 1024.0);
  return Format("%" PRId64 " Byte", ASize);
}

std::string DurationText(int64_t ATime) {
  if (ATime == NoTimeStamp)
    return "N/A";
  // For example, 3723500000 µs gives 3723 seconds and 500 ms, printed "01:02:03.500".
  int64_t seconds = ATime / 1000000;
  return Format("%.2" PRId64 ":%.2" PRId64 ":%.2" PRId64 ".%.3" PRId64, seconds / 60 / 60,
                seconds / 60 % 60, seconds % 60, ATime % 1000000 * 1000 / 1000000);
}

std::string SecondsText(int64_t ATime) {
  // Split the magnitude so a negative time is not printed as "0.-500000"; the magnitude of
  // INT64_MIN does not fit an int64, hence the unsigned arithmetic.
  uint64_t magnitude = ATime < 0 ? 0 - static_cast<uint64_t>(ATime) : static_cast<uint64_t>(ATime);
  // For example, 1234567 gives "1.234567".
  return Format("%s%" PRIu64 ".%.6" PRIu64, ATime < 0 ? "-" : "", magnitude / 1000000,
                magnitude % 1000000);
}

std::string TimeStampText(int64_t ASeconds) {
  std::time_t t = static_cast<std::time_t>(ASeconds);
  std::tm tm{};
  // A time that localtime_r cannot convert gives an empty string.
  if (!localtime_r(&t, &tm))
    return {};
  char buf[32];
  size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return std::string(buf, n);
}

namespace {
struct TErrorTextItem {
  int code;
  const char* text;
};
// Library error codes with a text of their own.
const TErrorTextItem kErrorTexts[] = {
    {AVERROR(ENOENT), "No such file or directory"},
    {AVERROR(EIO), "I/O error"},
    {AVERROR(ENOMEM), "Not enough memory"},
    {AVERROR_INVALIDDATA, "Invalid data found when processing input"},
    {AVERROR(EINVAL), "Invalid data found when processing input"},
    {AVERROR_EOF, "End of file"},
    {AVERROR(EDOM), "Number syntax expected in filename"},
    {AVERROR_DEMUXER_NOT_FOUND, "Unknown format"},
    {AVERROR_PROTOCOL_NOT_FOUND, "Unsupported network protocol"},
    {AVERROR_PATCHWELCOME, "Not yet implemented in FFmpeg"},
};
}  // namespace

// The table is searched in order, and the first match wins. A code not in it, such as 42, gives
// "AName: Error number 42 occurred".
std::string ErrorText(const std::string& AName, int AErrorCode) {
  for (const auto& item : kErrorTexts)
    if (item.code == AErrorCode)
      return AName + ": " + item.text;
  return AName + ": " + Format("Error number %d occurred", AErrorCode);
}

bool KnownPictureFormat(int APixFmt, int AWidth, int AHeight) {
  // The casts turn a negative width or height into a huge value, which the size check rejects.
  return av_pix_fmt_desc_get(static_cast<AVPixelFormat>(APixFmt)) != nullptr &&
         av_image_check_size(static_cast<unsigned>(AWidth), static_cast<unsigned>(AHeight), 0,
                             nullptr) >= 0;
}

bool KnownSoundFormat(int ASampleFmt, int ASampleRate, int AChannels) {
  return ASampleFmt > AV_SAMPLE_FMT_NONE && ASampleFmt < AV_SAMPLE_FMT_NB && ASampleRate > 0 &&
         AChannels > 0;
}

std::string SplitAt(std::string& AText, const std::string& ASeparator, bool ARemove) {
  // An empty separator is treated as not found, so the whole text is the head.
  size_t at = ASeparator.empty() ? std::string::npos : AText.find(ASeparator);
  if (at == std::string::npos) {
    std::string head = AText;
    if (ARemove)
      AText.clear();
    return head;
  }
  std::string head = AText.substr(0, at);
  // For example, AText "a=b=c" with "=" and ARemove returns "a" and leaves "b=c".
  if (ARemove)
    AText.erase(0, at + ASeparator.size());
  return head;
}

std::string ToLibFileName(const std::string& AFileName) { return AFileName; }

std::string FromLibFileName(const std::string& ALibName) {
  static constexpr char kUnicodePrefix[] = "unicode:utf8:";
  constexpr size_t kPrefixLen = sizeof kUnicodePrefix - 1;
  // The prefix is removed only when text follows it; the bare prefix is returned unchanged.
  if (ALibName.size() > kPrefixLen && ALibName.compare(0, kPrefixLen, kUnicodePrefix) == 0)
    return ALibName.substr(kPrefixLen);
  return ALibName;
}
