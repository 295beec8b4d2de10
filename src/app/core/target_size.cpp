#include "app/core/target_size.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

// The sound keeps its rate while it takes at most this share of a target.
constexpr double kAudioShare = 0.25;

}  // namespace

TContainerOverhead ContainerOverheadOf(const std::string& AExt) {
  // Measured on outputs of the catalogue's formats: an MP4's index takes some ten bytes a
  // packet, Matroska's block and cluster headers about as much, MPEG program streams pack
  // headers every 2 KB.
  if (AExt == ".mp4" || AExt == ".m4a" || AExt == ".mov" || AExt == ".3gp")
    return {4096, 900};
  if (AExt == ".mkv" || AExt == ".webm")
    return {4096, 1100};
  if (AExt == ".mpg")
    return {4096, 4000};
  // Sound in frames of its own (MP3, ADTS): a tag and a few bytes a frame; Ogg pages.
  if (AExt == ".mp3" || AExt == ".mp2" || AExt == ".aac" || AExt == ".ac3" || AExt == ".amr")
    return {2048, 400};
  if (AExt == ".ogg" || AExt == ".opus")
    return {4096, 800};
  return {8192, 2000};
}

int64_t NonVideoBytes(int64_t ADurationUs, int AAudioBitrate, const TContainerOverhead& AOverhead) {
  const double seconds = std::max<int64_t>(ADurationUs, 0) / 1e6;
  return AOverhead.FixedBytes + static_cast<int64_t>(seconds * (AOverhead.BytesPerSecond +
                                                                std::max(AAudioBitrate, 0) / 8.0));
}

TTargetRates TargetRates(int64_t ATargetBytes, int64_t ADurationUs, bool AHasVideo,
                         int AAudioBitrate, const std::vector<int>& AAudioRates,
                         int AMaxVideoBitrate, const TContainerOverhead& AOverhead) {
  TTargetRates rates;
  if (ADurationUs <= 0 || ATargetBytes <= 0) {
    rates.Fits = false;
    return rates;
  }
  const double seconds = ADurationUs / 1e6;
  // The bits a second the streams may take together.
  const double budget =
      (ATargetBytes * kTargetAimShare - AOverhead.FixedBytes - AOverhead.BytesPerSecond * seconds) *
      8 / seconds;
  std::vector<int> sorted = AAudioRates;
  std::sort(sorted.begin(), sorted.end());
  // The highest rate of the list that is at most ALimit; the lowest when none is.
  auto highestUpTo = [&](double ALimit) {
    int chosen = sorted.front();
    for (int r : sorted)
      if (r <= ALimit)
        chosen = r;
    return chosen;
  };
  if (!AHasVideo) {
    if (sorted.empty()) {
      rates.AudioBitrate = AAudioBitrate;
      rates.Fits = AAudioBitrate <= budget;
    } else {
      rates.AudioBitrate = highestUpTo(budget);
      rates.Fits = rates.AudioBitrate <= budget;
    }
    return rates;
  }
  if (AAudioBitrate > 0) {
    rates.AudioBitrate = AAudioBitrate;
    if (AAudioBitrate > budget * kAudioShare)
      rates.AudioBitrate = sorted.empty()
                               ? std::max(8000, static_cast<int>(budget * kAudioShare))
                               : std::min(AAudioBitrate, highestUpTo(budget * kAudioShare));
  }
  const double video = budget - std::max(rates.AudioBitrate, 0);
  // Below this no encoder keeps to its rate.
  constexpr int kLowestVideo = 8000;
  rates.Fits = video >= kLowestVideo;
  rates.VideoBitrate = static_cast<int>(std::clamp(video, double(kLowestVideo), 2e9));
  if (AMaxVideoBitrate > 0)
    rates.VideoBitrate = std::min(rates.VideoBitrate, AMaxVideoBitrate);
  return rates;
}

int CorrectedVideoBitrate(int AVideoBitrate, int64_t ATargetBytes, int64_t AActualBytes,
                          int64_t AOtherBytes, int AMaxVideoBitrate, int AEarlierBitrate,
                          int64_t AEarlierBytes) {
  const double wanted = ATargetBytes * kTargetAimShare - AOtherBytes;
  const double took = static_cast<double>(AActualBytes - AOtherBytes);
  double rate = AVideoBitrate;
  const double perBit =
      AEarlierBitrate > 0 && AEarlierBitrate != AVideoBitrate
          ? double(AActualBytes - AEarlierBytes) / (AVideoBitrate - AEarlierBitrate)
          : 0;
  if (perBit > 0 && wanted > 0)
    rate = std::clamp(AVideoBitrate + (ATargetBytes * kTargetAimShare - AActualBytes) / perBit,
                      AVideoBitrate / 2.0, AVideoBitrate * 2.0);
  else if (took > 0 && wanted > 0)
    rate = AVideoBitrate * wanted / took;
  else if (wanted <= 0)
    rate = AVideoBitrate / 2.0;
  // An encode over the target goes a little further down than the ratio says: encoders spend
  // a share of bits that does not follow the rate (headers, key frames).
  if (AActualBytes > ATargetBytes && perBit <= 0)
    rate *= 0.97;
  int corrected = static_cast<int>(std::clamp(rate, 1000.0, 2e9));
  if (AMaxVideoBitrate > 0)
    corrected = std::min(corrected, AMaxVideoBitrate);
  return corrected;
}

int RaisedAudioBitrate(int64_t ATargetBytes, int64_t ADurationUs, int64_t AVideoBytes, int ACurrent,
                       int ACeiling, const std::vector<int>& AAudioRates,
                       const TContainerOverhead& AOverhead) {
  if (ADurationUs <= 0 || ACurrent <= 0)
    return ACurrent;
  const double seconds = ADurationUs / 1e6;
  // Aimed at the lowest share: a sound encoder keeps to its rate less closely than the
  // pictures' two passes (ffmpeg's AAC made 3.6 % more than its 125 kbit/s on noise).
  const double room = (ATargetBytes * kTargetLowestShare - std::max<int64_t>(AVideoBytes, 0) -
                       NonVideoBytes(ADurationUs, 0, AOverhead)) *
                      8 / seconds;
  const double limit = std::min<double>(room, ACeiling);
  int raised = ACurrent;
  if (AAudioRates.empty())
    return limit > ACurrent ? static_cast<int>(limit) : ACurrent;
  for (int r : AAudioRates)
    if (r > raised && r <= limit)
      raised = r;
  return raised;
}

int64_t EstimatedBytes(int64_t ADurationUs, int AVideoBitrate, int AAudioBitrate,
                       const TContainerOverhead& AOverhead) {
  if (ADurationUs <= 0)
    return -1;
  const double seconds = ADurationUs / 1e6;
  return NonVideoBytes(ADurationUs, AAudioBitrate, AOverhead) +
         static_cast<int64_t>(seconds * std::max(AVideoBitrate, 0) / 8.0);
}

bool TwoPassEncoder(const std::string& AVideoCodec) {
  return AVideoCodec == "libx264" || AVideoCodec == "libx265" || AVideoCodec == "libvpx-vp9";
}

std::vector<int> RatesOfList(const std::vector<std::string>& ATexts) {
  std::vector<int> rates;
  for (const std::string& text : ATexts) {
    const size_t unit = text.find("kbps");
    if (unit == std::string::npos)
      continue;
    char* end = nullptr;
    const std::string number = text.substr(0, unit);
    const double kbps = std::strtod(number.c_str(), &end);
    if (end == number.c_str() || kbps <= 0)
      continue;
    rates.push_back(static_cast<int>(std::lround(kbps * 1000)));
  }
  return rates;
}

std::string EstimateText(int64_t ABytes) {
  char text[64];
  // Two decimals under 10 MB, so a small output's figure is not a rounding away from its size.
  const double megabytes = ABytes / double(kTargetMegabyte);
  std::snprintf(text, sizeof text, megabytes < 9.995 ? "约 %.2fMB" : "约 %.1fMB", megabytes);
  return text;
}
