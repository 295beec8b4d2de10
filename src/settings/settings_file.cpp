/*
 * Maps the application's settings to keys of one INI file in the settings folder and opens a fresh
 * TIniFile for each load or save. Loaders read with the text "Error" as the default, so an absent
 * key and a stored "Error" are both treated as missing. Most loaders also write a valid default
 * back when the stored text is unusable. Folder settings create their folder on load, and the
 * folder savers refuse folders that do not exist. LoadOptionValues loads the [Options] keys
 * together and SaveOptionValues writes them together, while the interface language is a separate
 * key of that section.
 */
#include "settings/settings_file.h"

#include <QtGlobal>

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "media/base/ffutils.h"
#include "settings/ini_file.h"

namespace {

// The default passed to ReadString; a stored value equal to it cannot be told apart from a missing
// key.
constexpr std::string_view kError = "Error";

constexpr std::string_view kOutPathSection = "OutPath";
constexpr std::string_view kOutPathKey = "OutPath";
constexpr std::string_view kSkinSection = "Skin";
constexpr std::string_view kSkinKey = "SetSkin";
constexpr std::string_view kSnapshotSection = "SnapShot";
constexpr std::string_view kSnapshotDirKey = "Dir";
constexpr std::string_view kSnapshotPictureKey = "Picture";
constexpr std::string_view kOptionsSection = "Options";
constexpr std::string_view kThreadCountKey = "Thread_Count";

// A key of the [Options] section holding one of the values "0" .. Count-1.
struct TChoiceKey {
  // Default lies in 0..Count-1; LoadChoice writes it back when the stored text is not exactly one
  // of those numbers.
  std::string_view Key;
  int Count;
  int Default;
};

// Counts match the dialog's groups. Thread_Priority defaults to 3 (normal) and Overwrite_File to 1
// (rename).
constexpr TChoiceKey kAfterDone{"After_Done", 4, 0};
constexpr TChoiceKey kThreadPriority{"Thread_Priority", 4, 3};
constexpr TChoiceKey kOverwriteFile{"Overwrite_File", 2, 1};
// Show_Preview is stored as a two-way choice, so any text other than "0" or "1" is rewritten to
// "0".
constexpr TChoiceKey kShowPreview{"Show_Preview", 2, 0};

// The switches added after the five keys: off unless the file holds "1", and written only once
// they have been chosen.
struct TSwitchKey {
  std::string_view Key;
  // The TOptionValues member this key fills, so a single loop can load and save all four switches.
  bool TOptionValues::*Field;
};

constexpr TSwitchKey kSwitchKeys[] = {
    {"Hardware_Encode", &TOptionValues::HardwareEncode},
    {"Add_Subfolders", &TOptionValues::IncludeSubfolders},
    {"Keep_Folder_Tree", &TOptionValues::KeepFolderTree},
    {"Keep_File_Time", &TOptionValues::KeepFileTime},
};

// Empty text also counts as absent, so "Key=" behaves like no key.
bool IsAbsent(std::string_view value) { return value.empty() || value == kError; }

// The decimal value of a text made of 1 to 9 digits only; -1 for any other text.
int DecimalValue(std::string_view text) {
  // Nine digits at most keep the value below 1,000,000,000, under INT_MAX, so it cannot overflow.
  // "0012" gives 12; "+1", "1 " and "" give -1.
  if (text.empty() || text.size() > 9)
    return -1;
  int value = 0;
  for (char c : text) {
    if (c < '0' || c > '9')
      return -1;
    value = value * 10 + (c - '0');
  }
  return value;
}

std::string HomeFolder() {
  // $HOME is used when set and non-empty, then the password entry's home folder, and /tmp last.
  if (const char* home = std::getenv("HOME"); home && *home)
    return home;
  if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir && *pw->pw_dir)
    return pw->pw_dir;
  return "/tmp";
}

bool IsUsableFolderText(std::string_view folder) {
  // Only absolute paths are accepted, so a stored relative path gives way to the default. A path
  // with an embedded NUL is refused because system calls would cut it short there.
  return !folder.empty() && folder.front() == '/' && folder.find('\0') == std::string_view::npos;
}

bool FolderExists(const std::string& folder) {
  std::error_code ec;
  return IsUsableFolderText(folder) && std::filesystem::is_directory(folder, ec);
}

// Failures are not reported: whatever is later written into the folder fails instead.
void CreateFolder(const std::string& folder) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
}

// A stored absolute folder is used and created if missing, whether or not the creation succeeds.
// Any other value, a missing settings file included, makes the default folder, stores it and
// returns it.
std::string LoadFolder(std::string_view section, std::string_view key,
                       const std::string& default_folder) {
  TIniFile ini(SettingsFilePath());
  const std::string value = ini.ReadString(section, key, kError);
  if (!IsAbsent(value) && IsUsableFolderText(value)) {
    CreateFolder(value);
    return value;
  }
  CreateFolder(default_folder);
  ini.WriteString(section, key, default_folder);
  return default_folder;
}

bool SaveFolder(std::string_view section, std::string_view key, const std::string& folder) {
  return FolderExists(folder) && TIniFile(SettingsFilePath()).WriteString(section, key, folder);
}

// The text is compared exactly with "0".."Count-1", so "01" or " 1" inside the value are invalid
// and the default is written back.
int LoadChoice(TIniFile& ini, const TChoiceKey& choice) {
  const std::string value = ini.ReadString(kOptionsSection, choice.Key, kError);
  for (int i = 0; i < choice.Count; ++i)
    if (value == std::to_string(i))
      return i;
  ini.WriteString(kOptionsSection, choice.Key, std::to_string(choice.Default));
  return choice.Default;
}

}  // namespace

std::string SettingsFilePath() { return SettingsFolder() + "option.ini"; }

std::string DefaultOutputFolder() { return HomeFolder() + "/Pellum视频软件/输出"; }

std::string DefaultSnapshotFolder() { return HomeFolder() + "/Pellum视频软件/快照"; }

std::string LoadOutputFolder() {
  return LoadFolder(kOutPathSection, kOutPathKey, DefaultOutputFolder());
}

bool SaveOutputFolder(const std::string& AFolder) {
  return SaveFolder(kOutPathSection, kOutPathKey, AFolder);
}

// Returns nullopt only when the settings file does not exist yet, and that call creates it with
// SetSkin=0. A later unreadable value is rewritten to "0" and gives 0, not nullopt. Any
// non-negative number of up to nine digits is accepted.
std::optional<int> LoadSkinIndex() {
  TIniFile ini(SettingsFilePath());
  std::error_code ec;
  if (!std::filesystem::exists(ini.FileName(), ec)) {
    ini.WriteString(kSkinSection, kSkinKey, "0");
    return std::nullopt;
  }
  const int index = DecimalValue(ini.ReadString(kSkinSection, kSkinKey, kError));
  if (index >= 0)
    return index;
  ini.WriteString(kSkinSection, kSkinKey, "0");
  return 0;
}

std::string ReadSnapshotFolder() {
  return LoadFolder(kSnapshotSection, kSnapshotDirKey, DefaultSnapshotFolder());
}

bool SaveSnapshotFolder(const std::string& AFolder) {
  return SaveFolder(kSnapshotSection, kSnapshotDirKey, AFolder);
}

const std::array<TSnapshotTypeInfo, 4> kSnapshotTypes = {{
    {TSnapshotType::stBMP, "BMP", QT_TRANSLATE_NOOP("TForm1", "BMP文件"), ".bmp"},
    {TSnapshotType::stJPG, "JPG", QT_TRANSLATE_NOOP("TForm1", "JPG文件"), ".jpg"},
    {TSnapshotType::stGIF, "GIF", QT_TRANSLATE_NOOP("TForm1", "GIF文件"), ".gif"},
    {TSnapshotType::stPNG, "PNG", QT_TRANSLATE_NOOP("TForm1", "PNG文件"), ".png"},
}};

// A type missing from the table falls back to the first entry (BMP).
const TSnapshotTypeInfo& SnapshotTypeInfo(TSnapshotType AType) {
  for (const auto& info : kSnapshotTypes)
    if (info.Type == AType)
      return info;
  return kSnapshotTypes.front();
}

// Keys compare exactly, case included, so "jpg" is invalid and is replaced by "BMP" in the file.
TSnapshotType ReadSnapshotType() {
  TIniFile ini(SettingsFilePath());
  const std::string value = ini.ReadString(kSnapshotSection, kSnapshotPictureKey, kError);
  for (const auto& info : kSnapshotTypes)
    if (value == info.Key)
      return info.Type;
  const auto& fallback = kSnapshotTypes.front();
  ini.WriteString(kSnapshotSection, kSnapshotPictureKey, fallback.Key);
  return fallback.Type;
}

bool SaveSnapshotType(TSnapshotType AType) {
  return TIniFile(SettingsFilePath())
      .WriteString(kSnapshotSection, kSnapshotPictureKey, SnapshotTypeInfo(AType).Key);
}

TOptionValues LoadOptionValues() {
  TIniFile ini(SettingsFilePath());
  TOptionValues values;

  // A saved count is restored. Only "0" (the default, meaning "not chosen") is left as it is;
  // everything else outside 1..19 is replaced by "0", and the list then shows 1.
  const std::string count = ini.ReadString(kOptionsSection, kThreadCountKey, kError);
  const int stored = DecimalValue(count);
  // The round trip through to_string rejects leading zeros: "05" parses as 5 but differs from "5".
  if (stored >= 1 && stored <= kMaxThreadCount && count == std::to_string(stored)) {
    values.ThreadCount = stored;
  } else {
    values.ThreadCount = 1;
    if (count != "0")
      ini.WriteString(kOptionsSection, kThreadCountKey, "0");
  }

  values.AfterDone = LoadChoice(ini, kAfterDone);
  values.ThreadPriority = LoadChoice(ini, kThreadPriority);
  values.OverwriteFile = LoadChoice(ini, kOverwriteFile);
  // Only "1" turns the preview on; the value itself was already checked and repaired by
  // LoadChoice.
  values.ShowPreview = LoadChoice(ini, kShowPreview) == 1;

  // An absent switch is not written, so it stays absent until chosen. A stored "0" or "1" is kept,
  // and any other text is reset to "0".
  for (const TSwitchKey& key : kSwitchKeys) {
    const std::string value = ini.ReadString(kOptionsSection, key.Key, kError);
    values.*key.Field = value == "1";
    if (value != "1" && value != "0" && !IsAbsent(value))
      ini.WriteString(kOptionsSection, key.Key, "0");
  }
  return values;
}

// Each write is tried even after another has failed, because the write is the left operand of each
// "&&". The result is false if any write failed.
bool SaveOptionValues(const TOptionValues& AValues) {
  TIniFile ini(SettingsFilePath());
  bool ok = ini.WriteString(kOptionsSection, kThreadCountKey, std::to_string(AValues.ThreadCount));
  ok = ini.WriteString(kOptionsSection, kAfterDone.Key, std::to_string(AValues.AfterDone)) && ok;
  ok = ini.WriteString(kOptionsSection, kShowPreview.Key, AValues.ShowPreview ? "1" : "0") && ok;
  ok = ini.WriteString(kOptionsSection, kThreadPriority.Key,
                       std::to_string(AValues.ThreadPriority)) &&
       ok;
  ok =
      ini.WriteString(kOptionsSection, kOverwriteFile.Key, std::to_string(AValues.OverwriteFile)) &&
      ok;
  // A switch that is off and still absent stays absent; a switch that is on, or already stored, is
  // written. Each switch costs one extra file read for this check.
  for (const TSwitchKey& key : kSwitchKeys)
    if (AValues.*key.Field || ini.ReadString(kOptionsSection, key.Key, kError) != kError)
      ok = ini.WriteString(kOptionsSection, key.Key, AValues.*key.Field ? "1" : "0") && ok;
  return ok;
}

namespace {

constexpr std::string_view kLanguageKey = "Language";

struct TLanguageKey {
  TInterfaceLanguage Language;
  const char* Value;
};
// Stored texts of the three languages. Any other text reads as Chinese, and the key is not
// rewritten.
constexpr TLanguageKey kLanguageKeys[] = {
    {TInterfaceLanguage::Chinese, "zh_CN"},
    {TInterfaceLanguage::English, "en"},
    {TInterfaceLanguage::System, "system"},
};

}  // namespace

TInterfaceLanguage ReadInterfaceLanguage() {
  const std::string value =
      TIniFile(SettingsFilePath()).ReadString(kOptionsSection, kLanguageKey, kError);
  for (const TLanguageKey& key : kLanguageKeys)
    if (value == key.Value)
      return key.Language;
  return TInterfaceLanguage::Chinese;
}

// False only for a language outside the table or a failed write.
bool SaveInterfaceLanguage(TInterfaceLanguage ALanguage) {
  for (const TLanguageKey& key : kLanguageKeys)
    if (key.Language == ALanguage)
      return TIniFile(SettingsFilePath()).WriteString(kOptionsSection, kLanguageKey, key.Value);
  return false;
}
