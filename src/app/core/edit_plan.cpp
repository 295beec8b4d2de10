/*
 * Turns a row's edits into the option lines and filter text the engine gets. PlanEdits checks the
 * edits against the probed input facts and collects name and value pairs, ApplyEditPlan writes
 * them into an output record, and PreviewFilters runs PlanEdits again to build one graph for a
 * player. Each value set inside a filter graph passes through FilterOptionValue, which escapes it
 * twice. PlanEdits stops at the first edit it cannot make and returns the options collected so far
 * with Error set.
 */
#include "app/core/edit_plan.h"

#include <QCoreApplication>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "media/probe/media_probe.h"

namespace {

std::string Number(double AValue) {
  char text[32];
  // %g drops trailing zeros: 3.0 gives "3", -1.5 gives "-1.5".
  std::snprintf(text, sizeof text, "%g", AValue);
  return text;
}

// A text for one line of option text: its line breaks become spaces.
std::string OneLine(const QString& AText) {
  QString text = AText;
  // <CRLF> is replaced before any single line breaks, so the value stays on one option line.
  text.replace("<CRLF>", " ");
  for (QChar& c : text)
    if (c == '\r' || c == '\n')
      c = ' ';
  return text.toStdString();
}

// The filters that turn a picture ADegrees clockwise (0, 90, 180, 270).
std::string TurnFilters(int ADegrees) {
  // Any multiple of 90, negative ones included, is brought into 0 to 359: -90 gives (-90 + 360) %
  // 360 = 270, so transpose=cclock; 450 gives 90. Other angles give no filter.
  switch ((ADegrees % 360 + 360) % 360) {
    case 90: return "transpose=clock";
    case 180: return "hflip,vflip";
    case 270: return "transpose=cclock";
    default: return {};
  }
}

void Append(std::string& AChain, const std::string& AFilter) {
  // Empty filters are skipped, so the chain never gets a stray comma.
  if (AFilter.empty())
    return;
  if (!AChain.empty())
    AChain += ',';
  AChain += AFilter;
}

// The filter graph of the watermark from the label [in] to [AOut].
std::string WatermarkGraph(const TRowEdits& e, const std::string& AOut) {
  const std::string m = std::to_string(e.WatermarkMargin);
  // The corner picks the anchor: a left or top edge takes the margin as it is, and the other edges
  // measure from the far side (W-w-m for the image, w-text_w-m for the text).
  const bool left =
      e.WatermarkCorner == TCorner::TopLeft || e.WatermarkCorner == TCorner::BottomLeft;
  const bool top = e.WatermarkCorner == TCorner::TopLeft || e.WatermarkCorner == TCorner::TopRight;
  char opacity[16];
  // Opacity 0 to 100 becomes a factor with two decimals: 75 gives 0.75.
  std::snprintf(opacity, sizeof opacity, "%.2f", e.WatermarkOpacity / 100.0);
  std::string graph;
  if (!e.WatermarkImage.isEmpty()) {
    graph = "movie=" + FilterOptionValue(e.WatermarkImage.toStdString()) +
            ",format=rgba,colorchannelmixer=aa=" + opacity +
            "[vwm];[in][vwm]overlay=x=" + (left ? m : "W-w-" + m) + ":y=" + (top ? m : "H-h-" + m);
  }
  if (!e.WatermarkText.isEmpty()) {
    // A font family with Chinese glyphs unless one is named; fontconfig finds its file (the
    // nearest family when it is not installed).
    const std::string font =
        e.WatermarkFont.isEmpty() ? "WenQuanYi Micro Hei" : e.WatermarkFont.toStdString();
    const std::string text =
        "drawtext=font=" + FilterOptionValue(font) +
        ":text=" + FilterOptionValue(OneLine(e.WatermarkText)) + ":expansion=none" +
        ":fontsize=" + std::to_string(e.WatermarkSize) +
        ":fontcolor=" + FilterOptionValue(e.WatermarkColor.toStdString() + "@" + opacity) +
        ":x=" + (left ? m : "w-text_w-" + m) + ":y=" + (top ? m : "h-text_h-" + m);
    // With an image, the text is chained after the overlay; without one, it starts from [in].
    graph += graph.empty() ? "[in]" + text : "," + text;
  }
  // Empty when there is neither image nor text; otherwise the last filter's output gets the label
  // AOut.
  return graph.empty() ? graph : graph + "[" + AOut + "]";
}

}  // namespace

std::string FilterOptionValue(const std::string& AValue) {
  // The option parser reads \ ' : as special; the graph parser then \ ' [ ] , ; as well.
  std::string option;
  // Example: a:b becomes a\:b after the option pass, then a\\:b once the graph pass escapes that
  // backslash.
  for (char c : AValue) {
    if (c == '\\' || c == '\'' || c == ':' || c == '=')
      option += '\\';
    option += c;
  }
  std::string graph;
  for (char c : option) {
    if (c == '\\' || c == '\'' || c == '[' || c == ']' || c == ',' || c == ';' || c == '=')
      graph += '\\';
    graph += c;
  }
  return graph;
}

TEditPlan PlanEdits(const TRowEdits& AEdits, const TInputFacts& AFacts,
                    const std::string& AFormatFilters) {
  const TRowEdits& e = AEdits;
  TEditPlan plan;
  auto option = [&](const char* AName, const std::string& AValue) {
    plan.Options.emplace_back(AName, AValue);
  };

  // The input's tags (title, artist, album, date, comment, ...) are kept; those given win.
  option("map_meta_data", "0:0");
  const std::pair<const char*, const QString*> tags[] = {
      {"title", &e.Title}, {"artist", &e.Artist}, {"album", &e.Album}};
  // Only the tags given are added, each flattened to one line.
  for (auto [key, value] : tags)
    if (!value->isEmpty())
      option("metadata", std::string(key) + "=" + OneLine(*value));

  // Audio tracks.
  if (e.AudioTrack == TRowEdits::kAllAudioTracks) {
    option("atrack", "all");
  } else if (e.AudioTrack >= 1 && (e.AudioTrack != 1 || AFacts.AudioTracks > 1)) {
    // Checked only when the count is known: asking for track 3 of 2 fails the plan.
    if (AFacts.AudioTracks >= 0 && e.AudioTrack > AFacts.AudioTracks) {
      plan.Error = QCoreApplication::translate("TEditPlan", "输入文件只有 %1 条音轨，没有第 %2 条")
                       .arg(AFacts.AudioTracks)
                       .arg(e.AudioTrack);
      return plan;
    }
    option("atrack", std::to_string(e.AudioTrack));
  }

  // The picture before its size: crop, turn, flips.
  std::string source;
  if (e.AutoCrop) {
    option("autocrop", "1");
  } else if (e.HasCrop()) {
    // When the size is known, the margins must leave at least one pixel each way: a 1920-wide
    // input allows CropLeft + CropRight up to 1919.
    if (e.CropTop < 0 || e.CropBottom < 0 || e.CropLeft < 0 || e.CropRight < 0 ||
        (AFacts.Width > 0 && e.CropLeft + e.CropRight >= AFacts.Width) ||
        (AFacts.Height > 0 && e.CropTop + e.CropBottom >= AFacts.Height)) {
      plan.Error = QCoreApplication::translate("TEditPlan", "裁剪的边距超出了画面 (%1x%2)")
                       .arg(AFacts.Width)
                       .arg(AFacts.Height);
      return plan;
    }
    // Margins left 10, right 20, top 4 and bottom 6 give crop=w=iw-30:h=ih-10:x=10:y=4:exact=1.
    Append(source, "crop=w=iw-" + std::to_string(e.CropLeft + e.CropRight) + ":h=ih-" +
                       std::to_string(e.CropTop + e.CropBottom) + ":x=" +
                       std::to_string(e.CropLeft) + ":y=" + std::to_string(e.CropTop) + ":exact=1");
  }
  // The input's own rotation counts only with AutoRotate; the two add, so 90 + 270 makes 360 and
  // no turn.
  Append(source, TurnFilters((e.AutoRotate ? AFacts.Rotation : 0) + e.Rotate));
  if (e.FlipHorizontal)
    Append(source, "hflip");
  if (e.FlipVertical)
    Append(source, "vflip");
  // The crop, turn and flips go in one vfin option, or none when no edit asks for them.
  if (!source.empty())
    option("vfin", source);

  switch (e.Deinterlace) {
    case TDeinterlace::Auto: option("deinterlace", "auto"); break;
    case TDeinterlace::On: option("deinterlace", "1"); break;
    case TDeinterlace::Off: option("deinterlace", "0"); break;
  }

  // The sound.
  if (e.VolumeDb != 0.0 && std::isfinite(e.VolumeDb))
    option("af", "volume=" + Number(e.VolumeDb) + "dB");
  if (e.LoudnessLufs != 0.0 && std::isfinite(e.LoudnessLufs)) {
    if (e.LoudnessLufs < -70.0 || e.LoudnessLufs > -5.0) {
      plan.Error = QCoreApplication::translate("TEditPlan", "响度目标须在 -70 到 -5 LUFS 之间");
      return plan;
    }
    option("loudnorm", Number(e.LoudnessLufs));
  }

  // The watermark at the output's size, before the format's own filters.
  if (e.WatermarkText.isEmpty() && e.WatermarkImage.isEmpty())
    plan.VideoFilters = AFormatFilters;
  else if (AFormatFilters.empty())
    plan.VideoFilters = WatermarkGraph(e, "out");
  else
    plan.VideoFilters = WatermarkGraph(e, "vwmout") + ";[vwmout]" + AFormatFilters;
  return plan;
}

void ApplyEditPlan(const TEditPlan& APlan, TOutputOptions& AOutput) {
  std::string& text = AOutput.ExtOptions;
  for (const auto& [name, value] : APlan.Options) {
    // The existing text gets its missing final newline first, so the first new line does not join
    // onto the format's last.
    if (!text.empty() && text.back() != '\n')
      text += '\n';
    text += name + "=" + value + "\n";
  }
  // Replaces instead of appending: the plan's VideoFilters already hold the format's filters.
  AOutput.VideoFilters = APlan.VideoFilters;
}

TInputFacts InputFactsOf(TMediaProbe* AProbe) {
  TInputFacts facts;
  if (!AProbe)
    return facts;
  // Negative counts become 0, so facts from a probe never say the track count is unknown.
  facts.AudioTracks = std::max(AProbe->AudioStreamCount(), 0);
  TVideoStreamInfo video;
  // Without a video stream, rotation and size stay 0.
  if (AProbe->VideoStreamCount() > 0 && AProbe->GetVideoStreamInfo(-1, video)) {
    facts.Rotation = video.Rotation;
    facts.Width = std::max(video.Width, 0);
    facts.Height = std::max(video.Height, 0);
  }
  return facts;
}

std::string PreviewFilters(const TRowEdits& AEdits, const TInputFacts& AFacts) {
  // With no format filters, only the watermark lands in VideoFilters; an edit that fails gives no
  // preview at all.
  const TEditPlan plan = PlanEdits(AEdits, AFacts, std::string());
  if (!plan.Error.isEmpty())
    return {};
  // As the engine does them: deinterlacing first, then what acts before the output's size.
  std::string chain, before;
  for (const auto& [name, value] : plan.Options) {
    // Auto becomes yadif limited to frames marked interlaced, On becomes plain yadif, and Off adds
    // nothing.
    if (name == "deinterlace" && value != "0")
      chain = value == "1" ? "yadif" : "yadif=deint=interlaced";
    else if (name == "vfin")
      before = value;
  }
  Append(chain, before);
  if (plan.VideoFilters.empty())
    return chain;
  if (chain.empty())
    return plan.VideoFilters;
  // The watermark's graph starts from [in]: it takes the chain's end instead.
  std::string watermark = plan.VideoFilters;
  // Every [in] of the watermark graph is renamed so that it reads the edited pictures: an hflip
  // chain and a text watermark give [in]hflip[vedit];[vedit]drawtext=…[out].
  for (size_t at = watermark.find("[in]"); at != std::string::npos;
       at = watermark.find("[in]", at + 1))
    watermark.replace(at, 4, "[vedit]");
  return "[in]" + chain + "[vedit];" + watermark;
}
