// What a run learns of its source before it converts: the black borders around the pictures
// (sampled at a few places of the file) and the loudness of the sound (measured over the whole
// input). Each opens the input once more on its own, so the run's reading is not disturbed.
//
// Threads: the worker, while the run is set up.
#pragma once

#include <optional>
#include <string>

class TRunControl;

// Margins to crop, in pixels of the source's pictures.
struct TCropBands {
  int top = 0, bottom = 0, left = 0, right = 0;
  bool Any() const { return top || bottom || left || right; }
};

// The black borders of stream AStream of ALibFileName (a name for the libraries), found by the
// library's cropdetect on a few pictures at each of several places of the file; the picture
// kept is the largest found, even-sized. Nothing when the pictures cannot be read or the run
// is to stop.
std::optional<TCropBands> DetectBlackBorders(const std::string& ALibFileName, int AStream,
                                             TRunControl& AControl);

// The whole sound of stream AStream after AFilters (may be empty): its integrated loudness in
// LUFS (EBU R128) and its true peak in dBTP. Nothing when no loudness could be measured
// (silence, unreadable sound) or the run is to stop.
struct TLoudness {
  double integrated = 0.0;
  double true_peak = 0.0;
};
std::optional<TLoudness> MeasureLoudness(const std::string& ALibFileName, int AStream,
                                         const std::string& AFilters, TRunControl& AControl);

// The filter text that brings sound of loudness AMeasured to ATarget LUFS: a gain, and a
// limiter at -1 dBTP when the gain would lift the peaks above it.
std::string LoudnessFilters(const TLoudness& AMeasured, double ATarget);
