// Joined rows: several inputs converted one after another into one output (the engine's join
// mode).
#pragma once

#include <QString>
#include <QStringList>

#include "media/engine/option_records.h"

class TMediaProbe;

// Column "输入文件" of a joined row: its inputs joined by " + ".
QString JoinCaption(const QStringList& AInputs);

// What the output record leaves to the input (frame size, frame rate, display aspect, sample
// rate, channels) becomes the first input's, so the inputs after it are fitted and resampled
// to it. AFirst describes the first input.
void KeepFirstInputFormat(TMediaProbe& AFirst, TOutputOptions& AOO);
