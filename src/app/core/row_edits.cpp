/*
 * Converts TRowEdits to and from JSON by walking one table, kFields, that pairs each key with a
 * pointer to its member and, for limited values, the bounds to check. EditsToJson writes only the
 * members that differ from a default-constructed record. EditsFromJson reads the keys that are
 * present, checks each value's type and range, and stores only the values that pass. A member
 * missing from kFields is neither written nor read, and renaming a key makes lists saved earlier
 * lose that field on reading.
 */
#include "app/core/row_edits.h"

#include <QJsonValue>

#include <cmath>
#include <variant>

namespace {

// A whole number field and the values it may take.
struct TIntRange {
  int TRowEdits::*Member;
  int Min, Max;
};

template <class E>
struct TEnumField {
  // Last is the highest accepted enumerator, and stored values run from 0 to Last by their int
  // value. For TSubtitleMode, Burn is 2, so 0, 1 and 2 are read back.
  E TRowEdits::*Member;
  E Last;
};

struct TField {
  const char* Name;
  std::variant<QString TRowEdits::*, bool TRowEdits::*, double TRowEdits::*, TIntRange,
               TEnumField<TSubtitleMode>, TEnumField<TDeinterlace>, TEnumField<TCorner>>
      Member;
};

// Bounds are inclusive. audioTrack starts at kAllAudioTracks (-1), so "all tracks" survives a
// save. rotate's range alone would admit 45; the check after the loop rejects it.
const TField kFields[] = {
    {"subtitleMode", TEnumField<TSubtitleMode>{&TRowEdits::SubtitleMode, TSubtitleMode::Burn}},
    {"subtitleFile", &TRowEdits::SubtitleFile},
    {"subtitleTrack", TIntRange{&TRowEdits::SubtitleTrack, 0, 999}},
    {"subtitleSize", TIntRange{&TRowEdits::SubtitleSize, 0, 200}},
    {"audioTrack", TIntRange{&TRowEdits::AudioTrack, TRowEdits::kAllAudioTracks, 999}},
    {"autoCrop", &TRowEdits::AutoCrop},
    {"cropTop", TIntRange{&TRowEdits::CropTop, 0, 100000}},
    {"cropBottom", TIntRange{&TRowEdits::CropBottom, 0, 100000}},
    {"cropLeft", TIntRange{&TRowEdits::CropLeft, 0, 100000}},
    {"cropRight", TIntRange{&TRowEdits::CropRight, 0, 100000}},
    {"autoRotate", &TRowEdits::AutoRotate},
    {"rotate", TIntRange{&TRowEdits::Rotate, 0, 270}},
    {"flipHorizontal", &TRowEdits::FlipHorizontal},
    {"flipVertical", &TRowEdits::FlipVertical},
    {"deinterlace", TEnumField<TDeinterlace>{&TRowEdits::Deinterlace, TDeinterlace::Off}},
    {"watermarkText", &TRowEdits::WatermarkText},
    {"watermarkFont", &TRowEdits::WatermarkFont},
    {"watermarkSize", TIntRange{&TRowEdits::WatermarkSize, 1, 1000}},
    {"watermarkColor", &TRowEdits::WatermarkColor},
    {"watermarkImage", &TRowEdits::WatermarkImage},
    {"watermarkCorner", TEnumField<TCorner>{&TRowEdits::WatermarkCorner, TCorner::BottomRight}},
    {"watermarkMargin", TIntRange{&TRowEdits::WatermarkMargin, 0, 10000}},
    {"watermarkOpacity", TIntRange{&TRowEdits::WatermarkOpacity, 0, 100}},
    {"volumeDb", &TRowEdits::VolumeDb},
    {"loudnessLufs", &TRowEdits::LoudnessLufs},
    {"title", &TRowEdits::Title},
    {"artist", &TRowEdits::Artist},
    {"album", &TRowEdits::Album},
    {"reencode", &TRowEdits::Reencode},
    {"targetSizeMb", &TRowEdits::TargetSizeMb},
};

template <class... F>
struct TOverload : F... {
  using F::operator()...;
};
// The deduction guide lets TOverload{...} take the lambdas' types from its arguments.
template <class... F>
TOverload(F...) -> TOverload<F...>;

}  // namespace

QJsonObject EditsToJson(const TRowEdits& AEdits) {
  // A member left at its default is not written. On reading, an absent key leaves the member as
  // AEdits already holds it, so only a fresh AEdits reproduces the saved record.
  const TRowEdits fresh;
  QJsonObject object;
  for (const TField& f : kFields) {
    std::visit(TOverload{[&](QString TRowEdits::*m) {
                           if (AEdits.*m != fresh.*m)
                             object.insert(f.Name, AEdits.*m);
                         },
                         [&](bool TRowEdits::*m) {
                           if (AEdits.*m != fresh.*m)
                             object.insert(f.Name, AEdits.*m);
                         },
                         [&](double TRowEdits::*m) {
                           if (AEdits.*m != fresh.*m)
                             object.insert(f.Name, AEdits.*m);
                         },
                         [&](TIntRange r) {
                           if (AEdits.*r.Member != fresh.*r.Member)
                             object.insert(f.Name, AEdits.*r.Member);
                         },
                         [&](auto e) {
                           if (AEdits.*e.Member != fresh.*e.Member)
                             object.insert(f.Name, static_cast<int>(AEdits.*e.Member));
                         }},
               f.Member);
  }
  return object;
}

bool EditsFromJson(const QJsonObject& AObject, TRowEdits& AEdits) {
  bool sound = true;
  for (const TField& f : kFields) {
    const QJsonValue v = AObject.value(f.Name);
    if (v.isUndefined())
      continue;
    const bool taken = std::visit(
        TOverload{[&](QString TRowEdits::*m) {
                    if (!v.isString())
                      return false;
                    AEdits.*m = v.toString();
                    return true;
                  },
                  [&](bool TRowEdits::*m) {
                    if (!v.isBool())
                      return false;
                    AEdits.*m = v.toBool();
                    return true;
                  },
                  [&](double TRowEdits::*m) {
                    if (!v.isDouble() || !std::isfinite(v.toDouble()))
                      return false;
                    AEdits.*m = v.toDouble();
                    return true;
                  },
                  [&](TIntRange r) {
                    // A fractional number such as 2.5 is rejected, as is any value that is not a
                    // number, including JSON null.
                    const double d = v.toDouble(-1e18);
                    if (!v.isDouble() || d != std::floor(d) || d < r.Min || d > r.Max)
                      return false;
                    AEdits.*r.Member = static_cast<int>(d);
                    return true;
                  },
                  [&](auto e) {
                    const double d = v.toDouble(-1);
                    if (!v.isDouble() || d != std::floor(d) || d < 0 ||
                        d > static_cast<int>(e.Last))
                      return false;
                    AEdits.*e.Member = static_cast<decltype(e.Last)>(static_cast<int>(d));
                    return true;
                  }},
        f.Member);
    // The visit runs before the AND, so a rejected field does not stop the later fields from being
    // read.
    sound = sound && taken;
  }
  // kFields gives TargetSizeMb no range, so a negative value such as -5 is caught here, set to 0
  // and reported.
  if (AEdits.TargetSizeMb < 0) {
    AEdits.TargetSizeMb = 0;
    sound = false;
  }
  // The range 0 to 270 admits values such as 45; 45 % 90 is 45, so Rotate falls back to 0.
  if (AEdits.Rotate % 90 != 0) {
    AEdits.Rotate = 0;
    sound = false;
  }
  return sound;
}
