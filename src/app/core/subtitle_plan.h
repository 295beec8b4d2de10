// What a row's subtitle choice asks of its task: a subtitle file opened as a second input, the
// subtitle stream its output carries (made from which input stream, copied or encoded how), or
// the lines drawn into the pictures (a libass filter for text, the engine's overlay for
// pictures), and a line for the log when the choice cannot be done in this output.
//
// PlanSubtitles is a pure function of the choice and the facts probed from the input; the
// rest reads files (the subtitle file's encoding, the input's tracks, the fonts).
#pragma once

#include <QList>
#include <QString>

#include <cstdint>

#include "app/core/row_edits.h"

struct AVFormatContext;
struct TInputOptions;
struct TOutputOptions;

// One subtitle track of an input.
struct TSubtitleTrackFact {
  int StreamIndex = -1;   // among all the input's streams
  QString Codec;          // the library's codec name: "subrip", "ass", "dvd_subtitle", ...
  bool Bitmap = false;    // pictures (DVD, PGS, DVB), not text
  bool Decodable = true;  // the libraries have its decoder
};

// What the plan needs to know of a row's input and output.
struct TSubtitleFacts {
  QList<TSubtitleTrackFact> Tracks;  // in the input's order
  int64_t InputStartTime = 0;        // the container's first time, microseconds
  bool HasPictures = true;           // the output has a picture stream to draw into
  QString InputFile;                 // the input's path (its tracks are drawn from it)
  QString OutputFormat;              // forced container name, or empty
  QString OutputFile;                // the output's path (its extension names the container)
  int64_t TrimStart = 0;             // microseconds of the input skipped by a trim
  QString FileCharset;  // the subtitle file's encoding for the decoder, empty: UTF-8 or a BOM
  QString FontFamily;   // drawn text's font (one with Chinese glyphs)
};

// Which subtitle streams an output container holds.
enum class TSubtitleHolder {
  None,      // none (AVI, audio formats, ...)
  MovText,   // MP4, MOV, 3GP: text as mov_text
  Matroska,  // MKV: text and pictures as they are
};
TSubtitleHolder SubtitleHolderOf(const QString& AFormatName, const QString& AOutputFile);

struct TSubtitlePlan {
  // A subtitle file opened as the task's second input (its trim start, its encoding).
  QString InputFile;
  int64_t InputStart = 0;
  QString InputCharset;
  // The output's subtitle stream: its codec ("copy" keeps the packets) and its source (input
  // file, stream); empty codec: the output's own default stays.
  QString Codec;
  int SourceFile = -1;
  int SourceStream = -1;
  bool DisableSubtitles = false;  // the output gets no subtitle stream
  QString VideoFilter;            // drawn text: a filter graph appended to the output's
  int BurnStream = -1;            // drawn pictures: the input stream whose pictures overlay
  QString Note;                   // for the log: why the choice cannot be done here

  bool operator==(const TSubtitlePlan&) const = default;
};

// The plan of AEdits' subtitle choice for an output of AFacts. A row without a choice keeps the
// input's first subtitle track where the output holds it (MKV as it is, MP4 text as mov_text).
TSubtitlePlan PlanSubtitles(const TRowEdits& AEdits, const TSubtitleFacts& AFacts);

// The subtitle tracks, the first time of an opened input.
void ReadSubtitleFacts(const AVFormatContext* AInput, TSubtitleFacts& AFacts);

// The plan applied to a task's output record (codec, source, filter) and to the record of its
// subtitle file's input (trim start, encoding).
void ApplySubtitlePlan(const TSubtitlePlan& APlan, TOutputOptions& AOutput);
void ApplySubtitlePlan(const TSubtitlePlan& APlan, TInputOptions& ASubtitleInput);

// The family of an installed font with Chinese glyphs (fontconfig's best for zh-cn), or
// "WenQuanYi Micro Hei" when fontconfig knows none.
QString ChineseFontFamily();

// The .srt, .ass or .ssa file beside AInput with its base name (movie.mkv: movie.srt), or empty.
QString SubtitleFileBeside(const QString& AInput);
