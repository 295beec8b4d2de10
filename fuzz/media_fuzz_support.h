// What the media-input fuzz targets share: a private folder for the input file and the output
// each run writes, and the media libraries loaded once with their log delivered into the
// project's logger (whose text the targets throw away). Built by scripts/fuzz.sh, not by the
// normal build.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

#include "media/log/logger.h"

namespace media_fuzz {

// A folder of this process under TMPDIR (or /tmp), removed at exit; a crash leaves it behind
// with the input that crashed (libFuzzer keeps its own copy anyway).
inline const std::string& WorkFolder() {
  static const std::string folder = [] {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/varnosk-fuzz-XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (!::mkdtemp(buf.data())) {
      std::perror("mkdtemp");
      std::abort();
    }
    std::string made = buf.data();
    static std::string removed_at_exit = made;
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(removed_at_exit, ec);
    });
    return made;
  }();
  return folder;
}

inline std::string WorkFile(const std::string& AName) { return WorkFolder() + "/" + AName; }

// Writes the bytes as the file AName of the work folder and returns its path.
inline std::string WriteInput(const std::string& AName, const uint8_t* AData, size_t ASize) {
  const std::string path = WorkFile(AName);
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f || (ASize && std::fwrite(AData, 1, ASize, f) != ASize) || std::fclose(f) != 0) {
    std::perror(path.c_str());
    std::abort();
  }
  return path;
}

// The logger delivers up to warnings (so the media library's messages pass through the log
// bridge's formatting) to a handler that drops them, on the thread that logs.
inline void QuietLogger() {
  TMediaLogger& logger = LoggerInstance();
  logger.SetTriggerEventInMainThread(false);
  logger.SetLogLevel(llWarning);
  logger.SetOnLog([](const void*, uint32_t, TLogLevel, const std::string&) {});
}

}  // namespace media_fuzz
