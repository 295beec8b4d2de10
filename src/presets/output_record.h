// The output record of a file row: filled from the parameter fields when the file is added,
// written into the row's hidden columns, and updated from those columns when a run builds the
// row's task.
#pragma once

#include <array>
#include <optional>
#include <string>

#include "media/engine/option_records.h"
#include "presets/parameter_set.h"

// A row's texts by column number (0 to 24).
using TRowTexts = std::array<std::string, 25>;

// The fields of AOptions the parameter set decides (codecs, preset, sizes, rates, channels,
// target and norm, volume, bitrates); the others keep their values. A libx264 row's preset is
// X264PresetOf its format and frame size.
void FillOutputRecord(const TParameterSet& AParams, TOutputOptions& AOptions);

// Columns 11 to 24 of a row just added: 11 to 21 from the record (numbers as decimal text),
// 22 to 24 empty.
void WriteAddedRowColumns(const TOutputOptions& AOptions, TRowTexts& ARow);

// Updates AOptions from columns 11 to 24 of ARow as a run does before it builds the row's task
// (exact, case-sensitive comparisons; "AUTO" and empty columns keep what the record holds). The
// preset of a libx264 row follows its format code (column 9) and frame size.
void UpdateOutputRecordFromColumns(const TRowTexts& ARow, TOutputOptions& AOptions);

// The fields a format's settings own, for the format AFormat: ExtOptions, VideoFilters and
// DisableAudio. A format of 新一代格式 hands on its encoder options, and its quality options
// when VideoBitrate is kBitrateConstantQuality (which then becomes kBitrateNotSet); a
// width-only FrameSize ("480*等比例") becomes a scaling filter in front of the format's own
// filters; a format without sound sets DisableAudio. Other formats clear the three fields.
// Nothing happens when AFormat is empty or names no format. Applied to a record whose
// FrameSize and VideoBitrate are as the row's columns give them: UpdateOutputRecordFromColumns
// ends with it, and a record just filled by FillOutputRecord takes it before it reaches the
// engine.
void ApplyFormatSettings(std::optional<TFormatRef> AFormat, TOutputOptions& AOptions);
