/*
 * Runs the probe over each named file in turn with one probe and one library load, writing each
 * file's information text or its load error and closing the file before the next one.
 */
#include "media/probe/report.h"

#include <exception>

#include "media/base/ffutils.h"
#include "media/probe/media_probe.h"

int RunProbeCommand(const std::vector<std::string>& files, std::ostream& out) {
  if (files.empty()) {
    out << "Usage: varnosk --probe FILE...\n";
    return 1;
  }
  int result = 0;
  TCustomMediaProbe probe;
  bool libraries = probe.LoadAVLib(ExeFolder() + "LibAV");
  for (const auto& file : files) {
    bool loaded = false;
    try {
      loaded = libraries && probe.LoadFile(file);
    } catch (const std::exception& e) {
      out << "***File load error: " << e.what() << "\n";
      result = 1;
      continue;
    }
    if (loaded)
      out << probe.FileInfoText();
    else
      out << "***File load error: " << probe.LastErrMsg() << "\n";
    if (!loaded)
      result = 1;
    probe.CloseFile();
  }
  return result;
}
