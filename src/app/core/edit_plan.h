// What a row's edits (TRowEdits) make of its task: the lines of option text and the filter
// texts the engine gets, from the edits and what the probe found in the input. A pure
// function: the run controller applies its result to a copy of the row's output record when
// it builds the row's task.
//
// The engine's order for the pictures: deinterlacing (by the decoder, on the pictures as they
// come), then before the output's size the crop (the black borders found, or the margins
// given, in pixels of the input), the turn (the input's own rotation, then the one asked
// for) and the flips; then the output's size; then the watermark, at the output's size. The
// sound: the volume change, then the loudness normalisation (measured over the whole input by
// the engine before it converts, after the volume change).
#pragma once

#include <QString>

#include <string>
#include <utility>
#include <vector>

#include "app/core/row_edits.h"
#include "media/engine/option_records.h"

class TMediaProbe;

// What the edits need to know of the input (its first file for a joined row).
struct TInputFacts {
  int AudioTracks = -1;       // -1: unknown
  int Rotation = 0;           // degrees clockwise that turn its pictures upright
  int Width = 0, Height = 0;  // of its pictures; 0: unknown (or none)
};

struct TEditPlan {
  QString Error;  // the edits cannot be made on this input: the row fails with it
  // Lines of the output's option text, in order, after the format's own.
  std::vector<std::pair<std::string, std::string>> Options;
  // The output's filter text after its size: the watermark, then the format's own filters.
  std::string VideoFilters;
};

// The plan for AEdits on an input of AFacts, whose format filters its pictures with
// AFormatFilters (the output record's VideoFilters) after their size.
TEditPlan PlanEdits(const TRowEdits& AEdits, const TInputFacts& AFacts,
                    const std::string& AFormatFilters);

// APlan's lines appended to AOutput's option text, its filters in place of AOutput's.
void ApplyEditPlan(const TEditPlan& APlan, TOutputOptions& AOutput);

// What the probe found in an input (its first video stream), as the edits need it.
TInputFacts InputFactsOf(TMediaProbe* AProbe);

// The picture edits of AEdits as one filter graph for a player's pictures (from its "in" to
// its "out"): deinterlacing, crop, turn, flips and watermark as a run makes them; empty when
// there are none. Black borders found automatically are not shown (they are measured by the
// run).
std::string PreviewFilters(const TRowEdits& AEdits, const TInputFacts& AFacts);

// AValue as a value of a filter's option inside a filter graph text: escaped for the option
// parser and again for the graph parser.
std::string FilterOptionValue(const std::string& AValue);
