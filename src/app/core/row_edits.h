// What a row does to its file on the way, beside its format and the six options: subtitles,
// the audio tracks kept, the picture's crop, turn, deinterlacing and watermark, the sound's
// volume and loudness, the tags, and whether streams that fit are copied. A fresh record
// changes nothing.
//
// Kept with the row in the saved list (EditsToJson / EditsFromJson: fields equal to a fresh
// record's are left out), and part of what a resumed output must have been started with.
#pragma once

#include <QJsonObject>
#include <QString>

enum class TSubtitleMode {
  None,  // the output gets no subtitles of ours
  Soft,  // a subtitle stream where the container holds one (MP4: mov_text; MKV: as they are)
  Burn,  // drawn into the pictures
};

enum class TDeinterlace { Auto, On, Off };

// Where a watermark stands.
enum class TCorner { TopLeft, TopRight, BottomLeft, BottomRight };

struct TRowEdits {
  // Subtitles: from SubtitleFile (an .srt, .ass or .ssa file) or, when it is empty, the
  // input's subtitle track SubtitleTrack (counted from 1 among the input's subtitle tracks).
  TSubtitleMode SubtitleMode = TSubtitleMode::None;
  QString SubtitleFile;
  int SubtitleTrack = 0;  // 0: none chosen
  int SubtitleSize = 0;   // burned text's height in points at 288 lines; 0: automatic

  // Audio tracks: 1 the input's first (the default), N its N-th, kAllAudioTracks every one.
  static constexpr int kAllAudioTracks = -1;
  int AudioTrack = 1;

  // Picture, in this order: crop (AutoCrop: the black borders found in the file), turn by the
  // input's rotation tag (AutoRotate), turn by Rotate degrees clockwise (0, 90, 180, 270), flip,
  // deinterlace, then (at the output's size) the watermark.
  bool AutoCrop = false;
  int CropTop = 0, CropBottom = 0, CropLeft = 0, CropRight = 0;  // pixels of the input
  bool AutoRotate = true;
  int Rotate = 0;
  bool FlipHorizontal = false;
  bool FlipVertical = false;
  TDeinterlace Deinterlace = TDeinterlace::Auto;
  QString WatermarkText;
  QString WatermarkFont;   // empty: a font with Chinese glyphs
  int WatermarkSize = 24;  // points
  QString WatermarkColor = QStringLiteral("#ffffff");
  QString WatermarkImage;  // a PNG file; with a text, both are drawn
  TCorner WatermarkCorner = TCorner::BottomRight;
  int WatermarkMargin = 10;    // pixels of the output
  int WatermarkOpacity = 100;  // percent

  // Sound: a change of volume in dB, then loudness normalised to LoudnessLufs (EBU R128,
  // measured over the whole input first); 0 leaves the loudness as it is.
  double VolumeDb = 0;
  double LoudnessLufs = 0;

  // Tags: the input's tags and chapters are kept; a non-empty field replaces the input's.
  QString Title, Artist, Album;

  // Streams that already are what the format and options ask for are copied, not encoded
  // (the default); Reencode encodes every stream.
  bool Reencode = false;
  // The output's size in MB (1,048,576 bytes) it must not exceed; 0: the format's own rates.
  double TargetSizeMb = 0;

  bool operator==(const TRowEdits&) const = default;
  bool IsEmpty() const { return *this == TRowEdits{}; }
  bool HasCrop() const { return CropTop || CropBottom || CropLeft || CropRight; }
};

QJsonObject EditsToJson(const TRowEdits& AEdits);
// Fields of the wrong type or out of range keep a fresh record's value; false when one did.
bool EditsFromJson(const QJsonObject& AObject, TRowEdits& AEdits);
