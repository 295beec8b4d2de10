// What an input offers to the edits of its row: its audio and subtitle tracks, numbered from 1
// within their kind, as the edits and --audio-track count them.
#pragma once

#include <QList>
#include <QString>

#include "app/core/edit_plan.h"

struct TInputTrack {
  int Number = 0;  // 1 for the input's first track of its kind
  QString Language, Title, Codec;
  int Channels = 0;     // sound
  bool Bitmap = false;  // subtitles drawn as pictures (DVD, PGS, DVB), not text
};

struct TInputTracks {
  QList<TInputTrack> Audio;
  QList<TInputTrack> Subtitles;
  TInputFacts Facts;  // its pictures' size and turn, its count of sound tracks
  bool Read = false;  // the file could be read
};

// The tracks of AInput (the media libraries loaded); Read false when it cannot be opened.
TInputTracks ReadInputTracks(const QString& AInput);
