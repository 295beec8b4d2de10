// Which streams of a row reach its output as they are (their packets copied) and which are
// encoded. A stream is copied when the input's stream already is what the row's format and
// option choices ask for and no edit of the row changes it; the row may also refuse copying
// (TRowSource::Reencode). A format that only changes the container (RemuxFormat) copies every
// stream its container holds and encodes the rest to the container's usual codec.
//
// PlanStreamCopy is a pure function of the facts read from the input (ReadCopyFacts) and what
// the row asks; the run controller applies its result to the task's copy of the output record.
#pragma once

#include <QList>
#include <QString>

#include <cstdint>
#include <string>

#include "app/core/row_edits.h"
#include "media/engine/option_records.h"

struct AVFormatContext;
struct TConversionRow;

// The input's first video stream.
struct TVideoCopyFact {
  bool Present = false;
  int CodecId = 0;  // AVCodecID
  int Profile = -99;
  int Width = 0, Height = 0;
  int PixelFormat = -1;  // AVPixelFormat; -1 unknown
  double FrameRate = 0;  // pictures a second; 0 unknown
  int64_t BitRate = 0;   // bit/s; 0 unknown
  int SarNum = 0, SarDen = 1;
  bool Interlaced = false;  // its pictures are marked as fields
  int Rotation = 0;         // degrees clockwise its rotation tag asks for
  bool Holdable = false;    // the output's container can hold its codec

  bool operator==(const TVideoCopyFact&) const = default;
};

// One audio track of the input that the output keeps.
struct TAudioCopyFact {
  int CodecId = 0;
  int SampleRate = 0;
  int Channels = 0;
  int64_t BitRate = 0;  // bit/s; 0 unknown
  bool Holdable = false;

  bool operator==(const TAudioCopyFact&) const = default;
};

struct TCopyFacts {
  bool Read = false;  // read from the input (a row listed before the program started: not yet)
  TVideoCopyFact Video;
  QList<TAudioCopyFact> Audio;  // the tracks the output keeps (the first, the N-th, or all)
  // The codec the output's encoder makes (the record's encoder, or the container's default
  // when it names none); 0 unknown.
  int VideoEncoderCodec = 0;
  int AudioEncoderCodec = 0;
  // A joined row: every input's streams share codec and parameters (and codec headers).
  bool InputsAlike = true;
  // The engine can cut the copied video exactly at a trim's ends (a smart cut); read with the
  // video's facts.
  bool SmartCutPossible = false;
  // The engine shows or hands on every picture it encodes (the live preview): it refuses to
  // copy pictures then.
  bool PicturesWatched = false;

  bool operator==(const TCopyFacts&) const = default;
};

// What the row asks beyond its output record.
struct TCopyRequest {
  bool Remux = false;  // its format only changes the container
  bool Trimmed = false;
  bool Joined = false;
  TRowEdits Edits;  // Edits.Reencode: the row refuses copying
};

struct TStreamCopyDecision {
  bool Present = false;  // the output has such a stream
  bool Copy = false;
  QString Reason;  // why it is encoded (for the log); empty when copied

  bool operator==(const TStreamCopyDecision&) const = default;
};

struct TCopyPlan {
  TStreamCopyDecision Video;
  TStreamCopyDecision Audio;  // every audio track kept, together

  bool operator==(const TCopyPlan&) const = default;
  bool CopiesAll() const {
    return (Video.Present || Audio.Present) && (!Video.Present || Video.Copy) &&
           (!Audio.Present || Audio.Copy);
  }
};

// The plan for an output of ARecord (the row's output record as the run builds it, before the
// edits are applied) with the input AFacts and the row's request.
//
// Video is encoded when: the row refuses copying; an edit touches the picture (crop, turn,
// flip, watermark, burnt subtitles, deinterlacing asked, or automatic deinterlacing of a picture
// marked as interlaced, or a rotation tag to follow); the live preview watches the pictures;
// the format filters the picture; the
// container cannot hold the codec; the format's encoder makes another codec; its size, frame
// rate, aspect or pixel format differ from the input's; a bitrate is asked and the input's is
// unknown or higher; an iPod's H.264 that is not Baseline; a trimmed row whose video cannot be
// cut exactly; joined inputs that differ. Sound likewise: the row refuses; a sound edit (volume,
// loudness); a trim (as for the picture: copied packets are cut exactly, and in step with the
// picture, only by a smart cut); the container; the codec; channels, sample rate; the bitrate.
// A remux format asks nothing but the container.
TCopyPlan PlanStreamCopy(const TCopyFacts& AFacts, const TOutputOptions& ARecord,
                         const TCopyRequest& ARequest);

// APlan applied to a task's output record: a copied stream's codec becomes "copy" and what
// only an encoder reads (size, rate, bitrate, preset, tag, filters) is cleared.
void ApplyCopyPlan(const TCopyPlan& APlan, TOutputOptions& ARecord);

// What the list shows for a row: "复制：视频、音频", "复制：音频", or empty when nothing is
// copied.
QString CopyPlanText(const TCopyPlan& APlan);
// The log's line for a row's plan: what is copied and why the rest is encoded.
QString CopyPlanLogText(const TCopyPlan& APlan);

// What the opened input AInput holds (the first input of a joined row; AOthers its further
// inputs, compared with it): its first video stream and every audio track. A stream whose
// container records no bit rate is measured over the packets of up to a minute of the file.
// The output's side (Holdable, the encoder codecs) is left for CompleteCopyFacts.
TCopyFacts ReadCopyFacts(AVFormatContext* AInput, const QList<AVFormatContext*>& AOthers);

// AFacts read by ReadCopyFacts narrowed to the audio tracks an output keeps (AAudioTrack: 1 the
// first, N the N-th, TRowEdits::kAllAudioTracks all) and completed for an output of ARecord
// written to AOutputFile: what its container holds, what its encoders make.
TCopyFacts CompleteCopyFacts(const TCopyFacts& AFacts, const TOutputOptions& ARecord,
                             const std::string& AOutputFile, int AAudioTrack);

// ---- a row of the list ----

// The edits a run makes of ARow's: a format that only changes the container keeps every audio
// track unless one was chosen.
TRowEdits RunEditsOf(const TConversionRow& ARow);
// What ARow asks: its format, trim, join and RunEditsOf.
TCopyRequest CopyRequestOf(const TConversionRow& ARow);
// The plan of ARow for the output record ARecord a run builds for it (before its edits) written
// to AOutputFile, from ARow.CopyFacts; nothing copied while they are not read.
TCopyPlan PlanRowCopy(const TConversionRow& ARow, const TOutputOptions& ARecord,
                      const std::string& AOutputFile, bool APicturesWatched = false);
// What the list shows for ARow (CopyPlanText of its plan, its record built from its columns as a
// run builds it).
QString RowCopyText(const TConversionRow& ARow);

// The codec an encoder name makes ("libx264" -> H.264, "libfaac" -> AAC); 0 unknown or empty.
int EncoderCodecId(const std::string& AEncoder);
