/*
 * Implements the headless batch mode: it turns the command-line arguments into TBatchArguments and
 * converts with a TAppCore without showing a window. ParseBatchArguments resolves a --preset
 * before walking the arguments, so the flags change the preset's format, options and edits rather
 * than the other way round. RunBatch then checks the encoders, builds the settings and the add
 * choice, and probes the output folder. After that it adds the inputs as rows and applies the
 * edits, trim and subtitles to each row. Finally it prints estimates, or converts while passing by
 * rows an earlier batch already finished. The exit status comes from the kBatch constants.
 */
#include "app/batch_command.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QTemporaryFile>
#include <QTextStream>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>

#include "app/batch_progress.h"
#include "app/core/add_controller.h"
#include "app/core/app_core.h"
#include "app/core/finished_outputs.h"
#include "app/core/run_controller.h"
#include "app/core/size_estimate.h"
#include "app/core/subtitle_plan.h"
#include "app/core/user_presets.h"
#include "app/trim_dialog.h"
#include "media/engine/engine.h"
#include "media/log/logger.h"
#include "settings/settings_file.h"

namespace {

// Printed to standard output for --help, and to standard error after a usage problem. BatchUsage
// hands it out as a QString.
const char kUsage[] =
    "Usage: varnosk --batch --format CODE [--options CODE12] [--out DIR] [--threads N]\n"
    "       varnosk --batch --remux mp4|mkv|mov|ts [OPTIONS] FILE|FOLDER...\n"
    "                       [--overwrite] [--again] [--subfolders] [--keep-tree] [--keep-time]\n"
    "                       [--direct] [--list FILE|-] [--progress json] [--estimate]\n"
    "                       [--subtitles FILE|N|auto | --burn-subtitles FILE|N|auto]\n"
    "                       [--subtitle-size PT]\n"
    "                       [--quiet | --verbose] [EDITS] FILE|FOLDER...\n"
    "       varnosk --batch --preset NAME|FILE [the options above] FILE|FOLDER...\n"
    "       varnosk --batch --help\n"
    "  --format CODE     output format code, 100 x (category + 1) + format (e.g. 100 = MP3;\n"
    "                    varnosk --formats lists every code with its name)\n"
    "  --remux mp4|mkv|mov|ts  instead of --format: only the container changes; every\n"
    "                    stream it holds is copied (all audio tracks, the first subtitle\n"
    "                    track, chapters and tags kept), the others become H.264 or AAC\n"
    "  --reencode        encode every stream (otherwise a stream that already is what\n"
    "                    the format and options ask for, and no edit changes, is copied)\n"
    "  --trim START,END  convert only that part of each input: seconds (12.5) or\n"
    "                    hh:mm:ss.mmm; either may be left out (10, = from 10 s to the end)\n"
    "  --options CODE12  six two-digit option entries: resolution, video bitrate, audio\n"
    "                    bitrate, aspect, frame rate, sample rate (default: the format's)\n"
    "  --preset NAME|FILE  in the place of --format and --options: a preset saved in the\n"
    "                    window (\"保存为预设...\") by its name, or a preset file of one\n"
    "                    preset exported from it; its edits go with every row (the EDITS\n"
    "                    given change them)\n"
    "  --out DIR         output folder (default: the program's output folder setting)\n"
    "  --threads N       files converted at the same time, 1 to 19 (default: one per core)\n"
    "  --overwrite       overwrite existing outputs instead of numbering new names\n"
    "  --again           convert again the files an earlier batch converted into the\n"
    "                    same folder with the same settings (otherwise they are\n"
    "                    passed by while their outputs are still as it made them)\n"
    "  --subfolders      a FOLDER also gives the files of all its sub-folders\n"
    "  --keep-tree       outputs of a FOLDER's sub-folders go to the same sub-folders\n"
    "                    of the output folder\n"
    "  --keep-time       each converted output gets its input's modification time\n"
    "                    (the three are on as well when the options dialog chose them)\n"
    "  --estimate        print each row's estimated output size (as the list's\n"
    "                    预计大小 shows it) and convert nothing\n"
    "  --direct          write each output directly (under a hidden name beside it,\n"
    "                    renamed when whole) instead of through a hidden work folder\n"
    "                    beside it; then an interrupted row starts over\n"
    "  --subtitles FILE|N  keep subtitles in each output as a subtitle stream where its\n"
    "                    format holds one (MP4: text; MKV: text and pictures): from an\n"
    "                    .srt, .ass or .ssa FILE, the input's N-th subtitle track, or\n"
    "                    (auto) the subtitle file beside each input with its name\n"
    "  --burn-subtitles FILE|N  draw the subtitles into the pictures instead (FILE, N or\n"
    "                    auto as for --subtitles)\n"
    "  --subtitle-size PT  burned text's size in points (at 288 lines; default: the\n"
    "                    subtitles' own)\n"
    "  --list FILE       also convert the files and folders FILE names, one a line\n"
    "                    (- reads them from standard input)\n"
    "  --progress json   report on standard output as one JSON object a line: each\n"
    "                    progress report, each row that continues an earlier run's\n"
    "                    work (state resumed) and each ended row (input, output,\n"
    "                    percent, time, size, state, error)\n"
    "  --quiet           print only what went wrong: rows that failed, paths that gave\n"
    "                    no row\n"
    "  --verbose         also print the conversion log and the encoders' own messages\n"
    "                    on standard error\n"
    "  --help            print this text\n"
    "EDITS, made on every row:\n"
    "  --audio-track N|all  keep the input's N-th audio track (from 1; default 1), or\n"
    "                    all of them where the output's format holds several\n"
    "  --crop auto|T:B:L:R  crop the black borders found in the file, or the given\n"
    "                    margins in pixels of the input (top:bottom:left:right)\n"
    "  --rotate 90|180|270  turn the picture clockwise (after the turn a phone clip's\n"
    "                    rotation tag asks for, which is always made)\n"
    "  --flip h|v        mirror the picture left to right (h) or upside down (v);\n"
    "                    may be given twice\n"
    "  --deinterlace auto|on|off  deinterlace the pictures marked as interlaced\n"
    "                    (auto, the default), every picture, or none\n"
    "  --watermark-text TEXT   draw TEXT in the bottom right corner\n"
    "  --watermark-image FILE  lay the PNG picture FILE over the bottom right corner\n"
    "  --volume DB       change the volume by DB decibels (-60 to 60)\n"
    "  --loudness LUFS   normalise the loudness to LUFS (EBU R128; -23, or -16 for\n"
    "                    phones and the web), measured over the whole input first\n"
    "  --target-size MB  make each output at most MB megabytes (1,048,576 bytes), and\n"
    "                    at least 95 % of it where the input can fill it\n"
    "  --title TEXT, --artist TEXT, --album TEXT  the output's tags (the input's\n"
    "                    tags and chapters are kept otherwise)\n"
    "The crop, turn and flip come before the output's size, which then applies to the\n"
    "turned picture; the watermark is drawn at the output's size.\n"
    "Each row prints a line when it ends (input -> output: 100% or its error). On a\n"
    "terminal one more line, redrawn in place, shows the row converting ([row/rows],\n"
    "file, percent, the whole run's percent, speed and time left).\n"
    "A row interrupted before (killed, stopped) continues where its work ended when the\n"
    "same batch runs again; an output appears under its name only when whole.\n"
    "Exit status: 0 every row converted, 1 some rows failed, 2 bad usage,\n"
    "3 the output folder cannot be written.\n";

// The codes of the catalogue by category: "100-114, 200-221, ...".
QString FormatCodeRanges() {
  // Categories with no formats give no range. Following the usage text's code rule, a first
  // category of 15 formats would give "100-114".
  QStringList ranges;
  for (int c = 0; c < static_cast<int>(Categories().size()); ++c) {
    const int count = static_cast<int>(FormatsOf(c).size());
    if (count > 0)
      ranges << QString("%1-%2").arg(FormatCode(c, 0)).arg(FormatCode(c, count - 1));
  }
  return ranges.join(", ");
}

// The paths of a list file, one a line; empty lines are skipped. False when it cannot be read.
bool ReadList(const QString& AName, QStringList& APaths) {
  QFile file;
  // "-" opens standard input instead of a file. The comma expression sets the file name before
  // opening it.
  const bool opened = AName == "-" ? file.open(stdin, QIODevice::ReadOnly)
                                   : (file.setFileName(AName), file.open(QIODevice::ReadOnly));
  if (!opened)
    return false;
  QTextStream in(&file);
  // The list is always read as UTF-8, whatever the locale.
  in.setEncoding(QStringConverter::Utf8);
  for (QString line; in.readLineInto(&line);) {
    // Chopping the trailing carriage return lets lists with Windows line endings work. Lines
    // holding only spaces are not empty, so they are kept as paths.
    if (line.endsWith('\r'))
      line.chop(1);
    if (!line.isEmpty())
      APaths << line;
  }
  return true;
}

// The output folder exists (or can be made) and a file can be created in it.
bool FolderWritable(const QString& AFolder) {
  // mkpath also creates missing parent folders. A folder that exists but cannot be written is
  // caught by the probe file, which QTemporaryFile removes when it goes out of scope.
  if (AFolder.isEmpty() || !QDir().mkpath(AFolder))
    return false;
  QTemporaryFile probe(AFolder + "/.varnosk-XXXXXX");
  return probe.open();
}

void Print(const QString& line) {
  // The text goes out in the local 8-bit encoding. Flushing each line keeps its order with the
  // progress lines that share standard output.
  std::fprintf(stdout, "%s\n", line.toLocal8Bit().constData());
  std::fflush(stdout);
}

// An edit's flag AFlag with its value (read by AValue); false when AFlag is no edit's.
// AProblem says what is wrong with the value.
template <class F>
bool ParseEditArgument(const QString& AFlag, F&& AValue, TRowEdits& AEdits, QString& AProblem) {
  // The result means "AFlag is an edit's flag", not success. A bad value still returns true, with
  // AProblem set, and the caller then checks AProblem. AValue consumes the following argument.
  TRowEdits& e = AEdits;
  QString v;
  auto problem = [&](const QString& AText) {
    AProblem = AText;
    return true;
  };
  // Rejects text that is not a number, and NaN or infinite values, before the range checks run.
  auto number = [&](double& AInto) {
    bool ok = false;
    AInto = v.toDouble(&ok);
    return ok && std::isfinite(AInto);
  };
  if (AFlag == "--audio-track") {
    bool ok = false;
    if (!AValue(v))
      return problem("--audio-track needs a track number from 1, or all");
    if (v == "all")
      e.AudioTrack = TRowEdits::kAllAudioTracks;
    else if ((e.AudioTrack = v.toInt(&ok), !ok) || e.AudioTrack < 1 || e.AudioTrack > 999)
      return problem("--audio-track needs a track number from 1, or all");
  } else if (AFlag == "--crop") {
    const QString need = "--crop needs auto or four margins in pixels, TOP:BOTTOM:LEFT:RIGHT";
    if (!AValue(v))
      return problem(need);
    // Auto returns at once and leaves any margins an earlier --crop or the preset gave untouched.
    if (v == "auto") {
      e.AutoCrop = true;
      return true;
    }
    const QStringList parts = v.split(':');
    int margins[4] = {};
    // The part count is checked inside the loop, so "1:2:3" fails at i = 0. The fields are written
    // only after all four margins pass, so "10:10:0:0" crops 10 pixels from the top and 10 from
    // the bottom.
    for (int i = 0; i < 4; ++i) {
      bool ok = parts.size() == 4;
      if (ok)
        margins[i] = parts[i].toInt(&ok);
      if (!ok || margins[i] < 0 || margins[i] > 100000)
        return problem(need);
    }
    e.AutoCrop = false;
    e.CropTop = margins[0];
    e.CropBottom = margins[1];
    e.CropLeft = margins[2];
    e.CropRight = margins[3];
  } else if (AFlag == "--rotate") {
    if (!AValue(v) || (v != "90" && v != "180" && v != "270"))
      return problem("--rotate needs 90, 180 or 270");
    // The text was already limited to 90, 180 or 270, so toInt cannot fail here.
    e.Rotate = v.toInt();
  } else if (AFlag == "--flip") {
    if (!AValue(v) || (v != "h" && v != "v"))
      return problem("--flip needs h or v");
    (v == "h" ? e.FlipHorizontal : e.FlipVertical) = true;
  } else if (AFlag == "--deinterlace") {
    if (!AValue(v) || (v != "auto" && v != "on" && v != "off"))
      return problem("--deinterlace needs auto, on or off");
    e.Deinterlace = v == "auto" ? TDeinterlace::Auto
                    : v == "on" ? TDeinterlace::On
                                : TDeinterlace::Off;
  } else if (AFlag == "--watermark-text") {
    if (!AValue(v) || v.isEmpty())
      return problem("--watermark-text needs a text");
    e.WatermarkText = v;
  } else if (AFlag == "--watermark-image") {
    if (!AValue(v) || v.isEmpty())
      return problem("--watermark-image needs a PNG file");
    // The picture is checked when the arguments are read. Its absolute path is kept so the path
    // does not depend on the working folder later.
    if (!QFileInfo(v).isFile() || !QFileInfo(v).isReadable())
      return problem("cannot read the picture " + v);
    e.WatermarkImage = QFileInfo(v).absoluteFilePath();
  } else if (AFlag == "--volume") {
    // The check reads the value straight into the edits, so "-6" leaves VolumeDb at -6.0. An
    // out-of-range value is only reported.
    if (!AValue(v) || !number(e.VolumeDb) || e.VolumeDb < -60 || e.VolumeDb > 60)
      return problem("--volume needs a change in dB from -60 to 60, e.g. -6 or 3.5");
  } else if (AFlag == "--loudness") {
    if (!AValue(v) || !number(e.LoudnessLufs) || e.LoudnessLufs < -70 || e.LoudnessLufs > -5)
      return problem(
          "--loudness needs a target from -70 to -5 LUFS, e.g. -23, or -16 for phones and the web");
  } else if (AFlag == "--target-size") {
    // The size must be above 0 and at most 1e6 MB; "9.5" is accepted.
    if (!AValue(v) || !number(e.TargetSizeMb) || e.TargetSizeMb <= 0 || e.TargetSizeMb > 1e6)
      return problem("--target-size needs a size in MB (1,048,576 bytes), e.g. 25 or 9.5");
  } else if (AFlag == "--title" || AFlag == "--artist" || AFlag == "--album") {
    if (!AValue(v) || v.isEmpty())
      return problem(AFlag + " needs a text");
    (AFlag == "--title" ? e.Title : AFlag == "--artist" ? e.Artist : e.Album) = v;
  } else {
    // Not an edit's flag: the caller goes on to its unknown-option and input handling.
    return false;
  }
  return true;
}

// The preset --preset names: an existing file holding one preset, else a preset of the store.
bool FindPreset(const QString& AValue, TUserPreset& APreset, QString& AProblem) {
  QList<TUserPreset> presets;
  // An existing file is read in preference to a stored preset of the same name. A file must hold
  // exactly one preset.
  if (QFileInfo(AValue).isFile()) {
    if (!ReadPresetFile(AValue, presets, AProblem))
      return (AProblem = "--preset: " + AValue + ": " + AProblem), false;
    if (presets.size() != 1)
      return (AProblem = QString("--preset: %1 holds %2 presets; export one preset for it")
                             .arg(AValue)
                             .arg(presets.size())),
             false;
    APreset = presets.first();
    return true;
  }
  // When no file matches, the user preset store is loaded and searched by name. A load problem is
  // reported in the store's own words.
  TUserPresets store;
  if (!store.Load())
    return (AProblem = "--preset: " + store.Problem()), false;
  if (const TUserPreset* preset = store.Find(AValue)) {
    APreset = *preset;
    return true;
  }
  AProblem = "--preset: no preset file and no preset named " + AValue;
  // The error lists the stored presets' names when there are any.
  if (!store.Names().isEmpty())
    AProblem += " (the presets: " + store.Names().join(", ") + ")";
  return false;
}

}  // namespace

namespace {

// Each row's estimated size, as the list's column shows it, once the sample encodes are done.
int PrintEstimates(TConversionList& AList) {
  // Each row's estimate settles once its sample encodes are done. pending scans every row until
  // all have settled.
  TSizeEstimator estimator(AList);
  auto pending = [&] {
    for (int row = 0; row < AList.Count(); ++row)
      if (!estimator.Settled(AList.Row(row)))
        return true;
    return false;
  };
  // WaitForMoreEvents would block while no event comes; the 50 ms timer wakes the loop so pending
  // is checked again.
  QTimer wake;
  wake.start(50);
  while (pending())
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
  for (int row = 0; row < AList.Count(); ++row) {
    const QString text = estimator.Text(AList.Row(row));
    // A row with no estimate text prints N/A. The function always returns kBatchConverted.
    Print(AList.Row(row).Caption + ": " + (text.isEmpty() ? QString("N/A") : text));
  }
  return kBatchConverted;
}

}  // namespace

QString BatchUsage() { return QString::fromUtf8(kUsage); }

int PrintBatchUsage(const QString& AProblem) {
  // An empty problem means help: the usage goes to standard output with status kBatchConverted.
  // Otherwise the problem and the usage go to standard error with kBatchUsage.
  if (AProblem.isEmpty()) {
    std::fputs(kUsage, stdout);
    std::fflush(stdout);
    return kBatchConverted;
  }
  std::fprintf(stderr, "varnosk: %s\n%s", AProblem.toLocal8Bit().constData(), kUsage);
  return kBatchUsage;
}

QString FormatListText() {
  const QString missingText = QCoreApplication::translate("TForm1", "缺少编码器：");
  const QString separator = QCoreApplication::translate("TForm1", "、");
  const auto categories = Categories();
  QStringList names;
  // Widths are measured in terminal columns rather than characters, so the padding lines up the
  // format names after each category name.
  int width = 0;  // of the widest category name, for a column of names
  for (const TCategory& category : categories) {
    names << QCoreApplication::translate("Catalogue", category.DisplayText);
    width = std::max(width, TerminalColumns(names.back()));
  }
  QString text;
  for (int c = 0; c < static_cast<int>(categories.size()); ++c) {
    const QString category = names[c] + QString(width - TerminalColumns(names[c]), ' ');
    const auto formats = FormatsOf(c);
    for (int f = 0; f < static_cast<int>(formats.size()); ++f) {
      text += QString("%1  %2  %3")
                  .arg(FormatCode(c, f))
                  .arg(category, QCoreApplication::translate("Catalogue", formats[f].DisplayText));
      QStringList missing;
      // A format that cannot encode is still listed, with the names of the encoders it lacks in
      // parentheses.
      for (const std::string& name : MissingEncoders(c, f))
        missing << QString::fromStdString(name);
      if (!missing.isEmpty())
        text += "  (" + missingText + missing.join(separator) + ")";
      text += "\n";
    }
  }
  return text;
}

namespace {

// The flags that switch a choice on.
struct TSwitch {
  const char* Flag;
  // A pointer to the bool member the flag sets, so one table serves every on-only switch.
  bool TBatchArguments::*Member;
};
constexpr TSwitch kSwitches[] = {
    {"--overwrite", &TBatchArguments::Overwrite},   {"--again", &TBatchArguments::Again},
    {"--subfolders", &TBatchArguments::Subfolders}, {"--keep-tree", &TBatchArguments::KeepTree},
    {"--keep-time", &TBatchArguments::KeepTime},    {"--direct", &TBatchArguments::Direct},
    {"--estimate", &TBatchArguments::Estimate},     {"--quiet", &TBatchArguments::Quiet},
    {"--verbose", &TBatchArguments::Verbose},
};

// --trim's START,END (one may be left out; END after START).
bool ParseTrim(const QString& AValue, TBatchArguments& AParsed) {
  const QStringList ends = AValue.split(',');
  // -1 stands for an open end. For example, "10," takes start from "10" and end -1 and is
  // accepted. "," is rejected because both ends are open. "5,3" is rejected because end is not
  // after start. ",0" is rejected because 0 is not above max(-1, 0). A time ParseTrimTime cannot
  // read gives nullopt and fails too.
  const std::optional<int64_t> none = -1;
  const auto start = ends.size() == 2 && !ends[0].isEmpty() ? ParseTrimTime(ends[0]) : none;
  const auto end = ends.size() == 2 && !ends[1].isEmpty() ? ParseTrimTime(ends[1]) : none;
  if (ends.size() != 2 || !start || !end || (*start < 0 && *end < 0) ||
      (*end >= 0 && *end <= std::max<int64_t>(*start, 0)))
    return false;
  AParsed.TrimStart = *start;
  AParsed.TrimEnd = *end;
  return true;
}

// The value of --subtitles or --burn-subtitles (AFlag): a file, a track number or auto.
bool ParseSubtitles(const QString& AFlag, const QString& AValue, TBatchArguments& AParsed,
                    QString& AProblem) {
  // The mode is set before the value is checked; a failure fails the whole parse anyway. This also
  // lets the caller notice a second subtitle flag.
  AParsed.Subtitles.SubtitleMode =
      AFlag == "--subtitles" ? TSubtitleMode::Soft : TSubtitleMode::Burn;
  bool number = false;
  // Any whole number is taken as a track number, so a subtitle file whose name is all digits needs
  // a path such as ./2.
  const int track = AValue.toInt(&number);
  if (AValue == "auto") {
    AParsed.SubtitlesBeside = true;
  } else if (number) {
    if (track < 1) {
      AProblem = AFlag + " needs a track number from 1";
      return false;
    }
    AParsed.Subtitles.SubtitleTrack = track;
  } else if (!QFileInfo(AValue).isFile()) {
    AProblem = AFlag + ": no such file " + AValue;
    return false;
  } else {
    AParsed.Subtitles.SubtitleFile = QFileInfo(AValue).absoluteFilePath();
  }
  return true;
}

}  // namespace

bool ParseBatchArguments(const QStringList& AArguments, TBatchArguments& AParsed,
                         QString& AProblem) {
  TBatchArguments& p = AParsed;
  // Starting from defaults keeps values from an earlier parse out of this one.
  p = TBatchArguments{};
  // Help is help wherever it stands, whatever else is wrong.
  if (AArguments.contains("--help") || AArguments.contains("-h")) {
    p.Help = true;
    return true;
  }
  auto problem = [&](const QString& AText) {
    AProblem = AText;
    return false;
  };
  // A preset is the format, the options and the edits the flags then change.
  const qsizetype presetAt = AArguments.indexOf("--preset");
  TRowEdits presetEdits;
  if (presetAt >= 0) {
    TUserPreset preset;
    if (presetAt + 1 >= AArguments.size())
      return problem("--preset needs a preset's name or a preset file");
    if (!FindPreset(AArguments[presetAt + 1], preset, AProblem))
      return false;
    p.Format = TFormatRef{preset.Category, preset.Format};
    p.Options = preset.Options;
    p.Edits = presetEdits = preset.Edits;
  }
  for (qsizetype i = 0; i < AArguments.size(); ++i) {
    const QString& a = AArguments[i];
    auto value = [&](QString& into) {
      if (i + 1 >= AArguments.size())
        return false;
      into = AArguments[++i];
      return true;
    };
    QString v;
    // With a preset, --format, --options and --remux are refused wherever they stand, before or
    // after --preset.
    if (presetAt >= 0 && (a == "--format" || a == "--options" || a == "--remux")) {
      return problem("--preset takes the place of --format, --remux and --options");
    } else if (a == "--preset") {
      // The loop reaches the first --preset at presetAt and skips its already-used value. Any
      // other --preset is a second one.
      if (i != presetAt)
        return problem("--preset may be given once");
      ++i;
    } else if (a == "--format") {
      // Without a preset, the last --format or --remux wins, since each overwrites p.Format.
      if (!value(v) || !(p.Format = DecodeFormatCode(v.toStdString())))
        return problem("--format needs a format code of the catalogue, one of " +
                       FormatCodeRanges() + " (varnosk --formats lists them with their names)");
    } else if (a == "--remux") {
      if (!value(v) || !(p.Format = RemuxFormatOf(v.toStdString())))
        return problem("--remux needs a container: mp4, mkv, mov or ts");
    } else if (a == "--reencode") {
      p.Edits.Reencode = true;
    } else if (a == "--trim") {
      if (!value(v) || !ParseTrim(v, p))
        return problem(
            "--trim needs START,END (seconds or hh:mm:ss.mmm; one may be left out; "
            "END after START)");
    } else if (a == "--options") {
      if (!value(v) || !(p.Options = DecodeOptionCode(v.toStdString())))
        return problem("--options needs twelve digits");
    } else if (a == "--out") {
      if (!value(p.Out) || p.Out.isEmpty())
        return problem("--out needs a folder");
    } else if (a == "--threads") {
      bool ok = false;
      if (!value(v) || (p.Threads = v.toInt(&ok), !ok) || p.Threads < 1 || p.Threads > 19)
        return problem("--threads needs a number from 1 to 19");
    } else if (const auto on = std::find_if(std::begin(kSwitches), std::end(kSwitches),
                                            [&](const TSwitch& w) { return a == w.Flag; });
               on != std::end(kSwitches)) {
      // Each switch only turns its choice on; none can be turned off again from the command line.
      p.*(on->Member) = true;
    } else if (a == "--list") {
      if (!value(v) || v.isEmpty())
        return problem("--list needs a file name or -");
      // The list's paths are appended where --list stands among the other inputs, so the rows keep
      // the command line's order.
      if (!ReadList(v, p.Inputs))
        return problem("cannot read the list " + v);
    } else if (a == "--subtitles" || a == "--burn-subtitles") {
      // Any earlier subtitle flag, including auto, has already set a mode, so a second one is
      // refused.
      if (p.Subtitles.SubtitleMode != TSubtitleMode::None)
        return problem("--subtitles and --burn-subtitles exclude each other");
      const QString flag = a;
      if (!value(v) || v.isEmpty())
        return problem(flag + " needs a subtitle file, a track number or auto");
      if (!ParseSubtitles(flag, v, p, AProblem))
        return false;
    } else if (a == "--subtitle-size") {
      bool ok = false;
      int size = 0;
      if (!value(v) || (size = v.toInt(&ok), !ok) || size < 1 || size > 200)
        return problem("--subtitle-size needs a number from 1 to 200");
      p.Subtitles.SubtitleSize = size;
    } else if (a == "--progress") {
      if (!value(v) || v != "json")
        return problem("--progress needs the report kind json");
      p.Json = true;
    } else if (ParseEditArgument(a, value, p.Edits, AProblem)) {
      if (!AProblem.isEmpty())
        return false;
    } else if (a.startsWith("--")) {
      return problem("unknown option " + a);
    } else {
      p.Inputs << a;
    }
  }
  if (p.Quiet && p.Verbose)
    return problem("--quiet and --verbose exclude each other");
  if (!p.Format)
    return problem("--format, --remux or --preset is required");
  // This check runs before the preset's subtitles are merged, so a preset's own size never
  // triggers it.
  if (p.Subtitles.SubtitleSize > 0 && p.Subtitles.SubtitleMode != TSubtitleMode::Burn)
    return problem("--subtitle-size goes with --burn-subtitles");
  // The preset's subtitles, unless the flags choose others.
  if (p.Subtitles.SubtitleMode == TSubtitleMode::None && !p.SubtitlesBeside) {
    p.Subtitles.SubtitleMode = presetEdits.SubtitleMode;
    p.Subtitles.SubtitleFile = presetEdits.SubtitleFile;
    p.Subtitles.SubtitleTrack = presetEdits.SubtitleTrack;
    p.Subtitles.SubtitleSize = presetEdits.SubtitleSize;
  }
  if (p.Inputs.isEmpty())
    return problem("no input files");
  // The options are checked against the final format, whichever of --format, --remux or --preset
  // gave it.
  if (p.Options && !OptionIndexesFit(p.Format->Category, p.Format->Format, *p.Options))
    return problem("--options names entries the format does not offer");
  return true;
}

int RunBatchCommand(const QStringList& AArguments) {
  TBatchArguments arguments;
  QString problem;
  if (!ParseBatchArguments(AArguments, arguments, problem))
    return PrintBatchUsage(problem);
  if (arguments.Help)
    return PrintBatchUsage();
  return RunBatch(arguments);
}

namespace {

// The options dialog's choices as option.ini keeps them; the switches add to them. A batch is
// run by scripts and job runners: the window's completion action (open the output folder, power
// off, a sound) is not theirs to trigger.
TOptionValues BatchSettings(const TBatchArguments& a) {
  // The option.ini choices are the base. The three folder and time switches are ORed in, so a flag
  // can turn a saved choice on but never off.
  TOptionValues settings = LoadOptionValues();
  // A batch has the machine to itself: without a count it converts one file per core (the
  // window's count is the window's, chosen beside other work on the desktop).
  settings.ThreadCount = a.Threads > 0 ? a.Threads : std::clamp(MachineCores(), 1, kMaxThreadCount);
  // Setting 0 makes outputs overwrite existing files instead of getting new numbered names.
  if (a.Overwrite)
    settings.OverwriteFile = 0;
  settings.IncludeSubfolders = settings.IncludeSubfolders || a.Subfolders;
  settings.KeepFolderTree = settings.KeepFolderTree || a.KeepTree;
  settings.KeepFileTime = settings.KeepFileTime || a.KeepTime;
  settings.AfterDone = 3;
  return settings;
}

// The format and its six options as the rows are added with them.
TAddChoice BatchChoice(const TBatchArguments& a) {
  const TFormatRef format = *a.Format;
  // Without --options, the format's defaults are used. With them, each of the six list indexes
  // picks its item text. This relies on ParseBatchArguments having checked the indexes with
  // OptionIndexesFit.
  TAddChoice choice = DefaultAddChoice(format.Category, format.Format);
  if (a.Options) {
    const TFormat* entry = FindFormat(format.Category, format.Format);
    for (int l = 0; l < kOptionListCount; ++l) {
      const auto items = ItemListItems(entry->Options[l].List);
      choice.Indexes[l] = (*a.Options)[l];
      choice.Texts[l] = items[static_cast<size_t>((*a.Options)[l])];
    }
  }
  return choice;
}

// Adds the inputs (files and folders) as rows; ANotAdded hears of each path that gave none.
void AddInputs(TAppCore& ACore, const TBatchArguments& a,
               const std::function<void(const QString&, const QString&)>& ANotAdded) {
  TAddController& adder = ACore.Adder();
  const TConversionList& list = ACore.List();
  for (const QString& input : a.Inputs) {
    // The absolute path is added, but problems are reported with the input exactly as it was
    // given.
    const QString path = QFileInfo(input).absoluteFilePath();
    if (QFileInfo(path).isDir()) {
      // AddFolder reports nothing itself, so an unchanged row count is how a folder that gave no
      // media file is detected.
      const int before = list.Count();
      adder.AddFolder(path);
      if (list.Count() == before)
        ANotAdded(input, "在该目录没有发现可以用的视频或音频文件！");
      continue;
    }
    // A file counts as added only on arSuccess. For any other result the adder's last problem is
    // passed on.
    if (adder.AddFile(path) != TAddController::arSuccess)
      ANotAdded(input, adder.LastProblem());
  }
}

// The edits go with every row, with the subtitle choice of each: auto takes the file beside
// each input, and a row without one keeps what its format keeps; the trim too.
void ApplyRowChoices(TAppCore& ACore, const TBatchArguments& a, TBatchProgress& AProgress) {
  TConversionList& list = ACore.List();
  for (int row = 0; row < list.Count(); ++row) {
    TRowEdits& edits = list.MutableRow(row).Edits;
    // Every row's edits are replaced by the command's edits. The subtitle fields then come from
    // a.Subtitles, not from a.Edits.
    edits = a.Edits;
    TRowEdits subtitles = a.Subtitles;
    if (a.SubtitlesBeside) {
      // For auto, each row looks for its own subtitle file. A row without one is noted on standard
      // error and gets default subtitle fields, keeping no subtitles.
      subtitles.SubtitleFile = SubtitleFileBeside(list.Row(row).Caption);
      if (subtitles.SubtitleFile.isEmpty()) {
        AProgress.Note(stderr, "varnosk: no subtitle file beside " + list.Row(row).Caption);
        subtitles = TRowEdits{};
      }
    }
    edits.SubtitleMode = subtitles.SubtitleMode;
    edits.SubtitleFile = subtitles.SubtitleFile;
    edits.SubtitleTrack = subtitles.SubtitleTrack;
    edits.SubtitleSize = subtitles.SubtitleSize;
    TRowSource& source = list.MutableRow(row).Source;
    // The trim applies to every row's source in the same way; -1 leaves that end open.
    source.TrimStart = a.TrimStart;
    source.TrimEnd = a.TrimEnd;
  }
}

// The rows an earlier batch converted into the same folder with the same settings, whose outputs
// are still as it made them: each takes that output's name and is finished (passed by as the
// window passes by the rows it finished). Returns their ids.
QSet<quint64> PassFinishedRows(TAppCore& ACore, const TFinishedOutputs& AFinished) {
  TConversionList& list = ACore.List();
  QSet<quint64> passed;
  for (int row = 0; row < list.Count(); ++row) {
    // The key combines the row, its output path and the hardware-encode setting. Changing any of
    // them gives a new key, so the row is converted again.
    const QString key =
        RowMakingKey(list.Row(row), ACore.RowOutputPath(row), ACore.Settings().HardwareEncode);
    const QString made = AFinished.Find(key);
    if (made.isEmpty())
      continue;
    list.SetText(row, fcOutputFile, QFileInfo(made).fileName());
    list.SetText(row, fcProgress, "100%");
    // The row is marked finished, with its earlier output's name and 100%, so the run passes it by
    // as the window does.
    list.SetStatus(row, TRowStatus{TRowState::Finished, {}, true});
    passed.insert(list.Row(row).Id);
  }
  return passed;
}

// Converts the rows, reporting each one's progress and end; false when a row did not convert.
// APassed: the rows converted by an earlier batch; the others that finish are recorded in
// AFinished.
bool ConvertRows(TAppCore& ACore, const TBatchArguments& a, TBatchProgress& AProgress,
                 const QSet<quint64>& APassed, TFinishedOutputs& AFinished) {
  TRunController& runner = ACore.Runner();
  const TConversionList& list = ACore.List();
  bool recordFailed = false;
  // Connected before Start so the first progress reports are not missed.
  QObject::connect(&runner, &TRunController::RowProgress,
                   [&](int ARow, const TProgressInfo& AInfo) {
                     AProgress.Progress(ARow, AInfo.CurrentDuration, AInfo.TotalDuration,
                                        AInfo.ResumedFrom, AInfo.CurrentSize);
                   });
  auto rowEnded = [&](int ARow) {
    const QString output = ACore.RowOutputPath(ARow);
    const QFileInfo made(output);
    const TRowStatus& status = list.Row(ARow).Status;
    const bool before = APassed.contains(list.Row(ARow).Id);
    // A row finished now is recorded: the same batch run again passes it by.
    QString error;
    // Only rows finished in this run are recorded. Once recording fails it is not tried again, so
    // the note is printed only once.
    if (status.State == TRowState::Finished && !before && !recordFailed &&
        !AFinished.Add(RowMakingKey(list.Row(ARow), output, ACore.Settings().HardwareEncode),
                       output, error)) {
      recordFailed = true;  // said once
      AProgress.Note(stderr, "varnosk: finished outputs not recorded: " + error);
    }
    // A size of -1 tells the progress report that no output file exists.
    AProgress.Ended(ARow, list.Row(ARow).Progress.Percent, runner.RowError(ARow),
                    made.isFile() ? made.size() : -1, runner.TargetBytes(ARow),
                    runner.TargetShortfall(ARow), status.Warning, before);
    // The target-size result is printed only in the plain-text, non-quiet mode.
    if (const QString target = runner.TargetResult(ARow); !target.isEmpty() && !a.Quiet && !a.Json)
      AProgress.Note(stdout, list.Row(ARow).Caption + ": " + target);
  };
  QObject::connect(&runner, &TRunController::RowEnded, rowEnded);

  // The rows are read after Start because starting can rename an output, for example one that
  // would overwrite its own input.
  const bool started = runner.Start() == TRunController::srStarted;
  // The rows as the run took them (an output renamed because it was its own input included).
  std::vector<TBatchProgress::TRow> rows;
  for (int row = 0; row < list.Count(); ++row)
    rows.push_back(
        {list.Row(row).Caption, ACore.RowOutputPath(row), list.Row(row).Source.Duration});
  AProgress.Start(std::move(rows));
  // Rows that could not start are done with at once.
  for (int row = 0; row < list.Count(); ++row)
    if (list.Row(row).Status.State == TRowState::Failed)
      rowEnded(row);
  // Sleeps only until the next event: the conversion's calls into this thread (log lines,
  // progress) are handled as soon as they come. The timer bounds each wait.
  QTimer wake;
  wake.start(50);
  // When the run did not start, the loop is skipped. The extra processEvents afterwards handles
  // the signals queued just before the run ended.
  while (started && !runner.RunEnded())
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
  QCoreApplication::processEvents();
  // Converted means finished: a row whose task failed, or that no task took, did not convert.
  bool converted = true;
  // HasEnded keeps any row from being reported twice; a row the run never ended is reported now.
  for (int row = 0; row < list.Count(); ++row) {
    if (!AProgress.HasEnded(row))
      rowEnded(row);
    // Any row not finished, including those passed by as failed, makes the result false.
    if (list.Row(row).Status.State != TRowState::Finished)
      converted = false;
  }
  AProgress.Finish();
  return converted;
}

}  // namespace

int RunBatch(const TBatchArguments& AArguments) {
  const TBatchArguments& a = AArguments;
  const TFormatRef format = *a.Format;
  // A format the window greys out cannot convert here either.
  const std::vector<std::string> missing = MissingEncoders(format.Category, format.Format);
  if (!missing.empty()) {
    QStringList names;
    for (const std::string& name : missing)
      names << QString::fromStdString(name);
    Print(QString::fromUtf8("varnosk: 缺少编码器：") + names.join(QString::fromUtf8("、")));
    return kBatchSomeFailed;
  }

  TAppCore core;
  TOptionValues settings = BatchSettings(a);
  core.SetSettings(&settings);
  // With --direct, writing that can be resumed is off, so an interrupted row starts over.
  if (a.Direct)
    core.Runner().SetResumableWriting(false);
  // Verbose: the libraries' verbose messages join the log, and the encoders that write their
  // own lines (libx265) follow the libraries' level.
  if (a.Verbose)
    LoggerInstance().SetLogLevel(llVerbose);
  // Without --out, the output folder saved in the settings is used.
  core.SetOutputFolder(a.Out.isEmpty() ? QString::fromStdString(LoadOutputFolder())
                                       : QFileInfo(a.Out).absoluteFilePath());
  const TAddChoice choice = BatchChoice(a);
  // The lambda holds its own copy of the choice, so every added row gets the same format and
  // options.
  core.Adder().SetChoiceSource([choice] { return choice; });
  // The folder is probed only after the core has been given it, so the path checked is the one the
  // core will use.
  if (!FolderWritable(core.OutputFolder())) {
    std::fprintf(stderr, "varnosk: cannot write into the output folder %s\n",
                 core.OutputFolder().toLocal8Bit().constData());
    return kBatchFolderNotWritable;
  }

  TBatchProgress progress(stdout, a.Json ? TBatchProgress::bsJson : TBatchProgress::bsText, a.Quiet,
                          TBatchProgress::IsTerminal(stdout));
  // With --verbose the log follows on standard error as it grows.
  if (a.Verbose)
    QObject::connect(&core, &TAppCore::LogAppended,
                     [&progress](const QString& ALine) { progress.Note(stderr, ALine); });

  int exitCode = kBatchConverted;
  // The adder's preparation must succeed before any input is added; its error comes from the task
  // manager.
  if (!core.Adder().Prepare()) {
    Print("varnosk: " + QString::fromStdString(core.TaskMgr().LastErrMsg()));
    return kBatchSomeFailed;
  }
  // A path that gives no row sets exit status 1 even when every row converts.
  AddInputs(core, a, [&](const QString& AInput, const QString& AReason) {
    exitCode = kBatchSomeFailed;
    progress.NotAdded(AInput, AReason);
  });
  if (core.List().Count() == 0)
    return kBatchSomeFailed;
  ApplyRowChoices(core, a, progress);
  // Estimating ends the batch before any conversion, so nothing is recorded as finished.
  if (a.Estimate)
    return PrintEstimates(core.List());
  TFinishedOutputs finished;
  // With --again, nothing is passed by, yet every row finished in this run is still recorded for
  // the next run.
  const QSet<quint64> passed = a.Again ? QSet<quint64>() : PassFinishedRows(core, finished);
  if (!ConvertRows(core, a, progress, passed, finished))
    exitCode = kBatchSomeFailed;
  return exitCode;
}
