// libFuzzer target: bytes opened as a media file by the probe, which then answers what it
// offers about the file (information text, file and stream records) and works through its frame
// operations (decoding, key frames forward and back, seeking by time and by byte, copying a
// picture into a bitmap). Refusals are expected; crashes, sanitizer reports, leaks and hangs are
// not. Built by scripts/fuzz.sh, not by the normal build; scripts/fuzz_seeds.sh makes its seeds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz/media_fuzz_support.h"
#include "media/probe/media_probe.h"

namespace {

// A refusal leaves the probe closed, with a reason.
void CheckRefused(const TMediaProbe& AProbe) {
  if (AProbe.FileHandle() || AProbe.LastErrMsg().empty() || AProbe.StreamCount() != -1)
    std::abort();
}

void ReadRecords(TMediaProbe& AProbe) {
  (void)AProbe.FileInfoText();
  (void)AProbe.FileStreamInfo();
  (void)AProbe.FormatName();
  (void)AProbe.FormatLongName();
  for (int i = -1; i <= AProbe.StreamCount(); ++i) {
    TAudioStreamInfo audio;
    TVideoStreamInfo video;
    TSubtitleStreamInfo subtitle;
    AProbe.GetAudioStreamInfo(i, audio);
    AProbe.GetVideoStreamInfo(i, video);
    AProbe.GetSubtitleStreamInfo(i, subtitle);
    AProbe.IsAudioStream(i);
    AProbe.IsVideoStream(i);
    AProbe.IsSubtitleStream(i);
  }
}

// A decoded picture's record describes the picture it carries.
void CheckPicture(const TMediaProbe& AProbe) {
  const TFrameInfo& info = AProbe.FrameInfo();
  if (info.Ready && (info.Width <= 0 || info.Height <= 0 || !info.Buffer || info.Size <= 0))
    std::abort();
}

void Frames(TMediaProbe& AProbe) {
  TBitmap24 bitmap;
  for (int i = 0; i < 12 && AProbe.Decode(); ++i) {
    CheckPicture(AProbe);
    if (i == 0 || i == 5)
      AProbe.CopyToBitmap(bitmap);
  }
  AProbe.DecodePreviousFrame();
  CheckPicture(AProbe);
  AProbe.DecodePreviousKeyFrame();
  AProbe.DecodeNextKeyFrame();
  CheckPicture(AProbe);
  AProbe.CopyToBitmap(bitmap);
  (void)AProbe.Position();
  const int64_t duration = AProbe.FileStreamInfo().Duration;
  if (AProbe.Seek(duration > 0 ? duration / 2 : 500000))
    AProbe.Decode();
  if (AProbe.Seek(0, sfBackward))
    AProbe.DecodeNextKeyFrame();
  if (AProbe.Seek(AProbe.FileSize() / 3, sfByte | sfAny))
    AProbe.Decode();
  CheckPicture(AProbe);
  AProbe.CopyToBitmap(bitmap);
  for (int i = 0; i < 4 && AProbe.Decode(-1); ++i) {
  }
  AProbe.DecodePreviousFrame(-1);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  media_fuzz::QuietLogger();
  TMediaProbe probe;
  if (!probe.LoadAVLib("")) {
    std::fprintf(stderr, "%s\n", probe.LastErrMsg().c_str());
    std::abort();
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  const std::string file = media_fuzz::WriteInput("input", AData, ASize);
  TMediaProbe probe;
  if (!probe.LoadFile(file)) {
    CheckRefused(probe);
    return 0;
  }
  if (probe.FileSize() != static_cast<int64_t>(ASize))
    std::abort();
  ReadRecords(probe);
  if (probe.VideoStreamCount() > 0)
    Frames(probe);
  probe.CloseFile();
  // A closed probe answers without a file.
  if (!probe.FileInfoText().empty())
    std::abort();
  return 0;
}
