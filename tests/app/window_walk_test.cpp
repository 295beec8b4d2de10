// A walk through the window at random: a seeded sequence of what users do (add files and
// folders, select rows, change category, format and options, edit, save and choose presets,
// trim, join, rename, remove, clear, start, pause, resume, stop, wait, close and reopen the
// window), each done with the real widgets, menus and dialogs, and after every step the
// promises that hold whatever was done before:
//   - no handler ends with an exception ("***Error: " in the log);
//   - every input is byte for byte what it was, and nothing outside the output folders, the
//     settings folder and the temporary folder was touched;
//   - no file that was in an output folder is replaced or removed unless the options choose
//     "直接覆盖输出文件", and every file in an output folder decodes whole once no run goes on;
//   - the kept list (file_list.json) holds the rows shown, and a restart shows them again;
//   - a finished row's output decodes whole and lasts as long as its part, at the frame rate
//     its options chose;
//   - the run's percentages (title, status line, each row) never go back within a run;
//   - what is shown is what is used: the panel shows the selected row's choices, its hidden
//     parameters are those of its choices, new rows get what the panel shows, every row shows
//     its estimated size.
//
// Every step is announced on standard error before it is done ("walk SEED.STEP: ..."), so even
// a crash names its seed and step; a broken promise prints the steps so far. The choices come
// from std::mt19937 with the seed (each step draws the same count of numbers whatever happens),
// so a seed replays the same gestures.
//
// VARNOSK_WALK_SEEDS=1,2,3 and VARNOSK_WALK_STEPS=N walk those seeds for N steps each;
// VARNOSK_WALK_MINUTES=M walks fresh seeds (printed) until M minutes have passed. Without them
// the fixed seeds below walk a few hundred steps in all.
#include <QAbstractButton>
#include <QCryptographicHash>
#include <QDirIterator>
#include <QDoubleSpinBox>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QHeaderView>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QTabBar>
#include <QTabWidget>

#include <sys/stat.h>

#include <cstdio>
#include <functional>
#include <map>
#include <random>

#include "app/core/list_store.h"
#include "app/core/size_estimate.h"
#include "app/core/user_presets.h"
#include "app/edit_dialog.h"
#include "app/media_fixtures.h"
#include "app/row_gestures.h"
#include "app/trim_dialog.h"
#include "presets/option_code.h"
#include "presets/parameter_set.h"

namespace {

// The walk the test runs without settings: a few hundred steps in all.
const uint32_t kDefaultSeeds[] = {101, 202, 303, 404, 505};
constexpr int kDefaultSteps = 50;

void Say(const QString& AText) {
  std::fprintf(stderr, "%s\n", AText.toUtf8().constData());
  std::fflush(stderr);
}

// The promises not checked (VARNOSK_WALK_IGNORE=estimate,replaced,...): to walk on past a
// fault already known. Every problem is named by its promise.
bool Ignored(const QString& APromise) {
  static const QStringList ignored =
      qEnvironmentVariable("VARNOSK_WALK_IGNORE").split(',', Qt::SkipEmptyParts);
  return ignored.contains(APromise);
}

// ---- the media the walk adds ------------------------------------------------------------

// Made once per process with the ffmpeg tool (or once for several processes, in the folder
// VARNOSK_WALK_CLIPS); each seed works on a copy of its own.
struct TClipCache {
  QTemporaryDir temporary;
  QString path;
  bool ok = false;
};

bool WriteBytes(const QString& APath, const QByteArray& ABytes) {
  QFile f(APath);
  return f.open(QIODevice::WriteOnly) && f.write(ABytes) == ABytes.size();
}

bool MakeClips(const QString& AFolder) {
  const QString lavfiSine = "sine=frequency=%1:sample_rate=44100:duration=%2";
  auto video = [](const QString& ASource, const QString& ASize, double ASeconds) {
    return QString("%1=size=%2:rate=25:duration=%3").arg(ASource, ASize).arg(ASeconds);
  };
  QDir(AFolder).mkpath("album/deep");
  QDir(AFolder).mkpath("empty");
  const bool made =
      // 16:9, H.264 and AAC: what the container-only formats copy.
      RunFfmpeg({"-f",       "lavfi",   "-i",        video("testsrc2", "320x180", 2),
                 "-f",       "lavfi",   "-i",        lavfiSine.arg(440).arg(2),
                 "-c:v",     "libx264", "-preset",   "ultrafast",
                 "-pix_fmt", "yuv420p", "-g",        "25",
                 "-c:a",     "aac",     "-shortest", AFolder + "/wide.mp4"}) &&
      // 4:3 AVI.
      RunFfmpeg({"-f", "lavfi", "-i", video("testsrc", "160x120", 2), "-f", "lavfi", "-i",
                 lavfiSine.arg(660).arg(2), "-c:v", "mpeg4", "-c:a", "libmp3lame", "-shortest",
                 AFolder + "/box.avi"}) &&
      // Two sound tracks.
      RunFfmpeg({"-f",   "lavfi", "-i",        video("testsrc", "128x72", 1.5),
                 "-f",   "lavfi", "-i",        lavfiSine.arg(440).arg(1.5),
                 "-f",   "lavfi", "-i",        lavfiSine.arg(880).arg(1.5),
                 "-map", "0:v",   "-map",      "1:a",
                 "-map", "2:a",   "-c:v",      "mpeg4",
                 "-c:a", "aac",   "-shortest", AFolder + "/twoaudio.mkv"}) &&
      RunFfmpeg({"-f", "lavfi", "-i", lavfiSine.arg(330).arg(1.5), AFolder + "/tone.wav"}) &&
      RunFfmpeg({"-f", "lavfi", "-i", video("testsrc", "64x48", 1), "-f", "lavfi", "-i",
                 lavfiSine.arg(550).arg(1), "-c:v", "mpeg4", "-c:a", "aac", "-shortest",
                 AFolder + "/tiny.mov"}) &&
      // Cut off: it says 3 s, its first bytes hold about one.
      RunFfmpeg({"-f", "lavfi", "-i", video("testsrc", "160x120", 3), "-f", "lavfi", "-i",
                 lavfiSine.arg(440).arg(3), "-c:v", "mpeg4", "-c:a", "mp2", "-shortest",
                 AFolder + "/whole.mkv"}) &&
      RunFfmpeg({"-f", "lavfi", "-i", video("testsrc", "64x48", 1), "-f", "lavfi", "-i",
                 lavfiSine.arg(770).arg(1), "-c:v", "mpeg4", "-c:a", "mp2", "-shortest",
                 AFolder + "/album/a.avi"}) &&
      RunFfmpeg({"-f", "lavfi", "-i", lavfiSine.arg(990).arg(1), AFolder + "/album/b.wav"}) &&
      RunFfmpeg({"-f", "lavfi", "-i", video("testsrc2", "96x54", 1), "-f", "lavfi", "-i",
                 lavfiSine.arg(220).arg(1), "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt",
                 "yuv420p", "-c:a", "aac", "-shortest", AFolder + "/album/deep/d.mp4"});
  if (!made)
    return false;
  QFile whole(AFolder + "/whole.mkv");
  if (!whole.open(QIODevice::ReadOnly))
    return false;
  const QByteArray bytes = whole.readAll();
  whole.close();
  QFile::remove(AFolder + "/whole.mkv");
  QByteArray garbage(20000, 0);
  uint32_t x = 12345;
  for (char& c : garbage) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 16);
  }
  const QByteArray srt = "1\n00:00:00,200 --> 00:00:01,500\n字幕 one\n\n";
  return WriteBytes(AFolder + "/trunc.mkv", bytes.left(bytes.size() * 2 / 5)) &&
         WriteBytes(AFolder + "/garbage.mp4", garbage) && WriteBytes(AFolder + "/wide.srt", srt) &&
         WriteBytes(AFolder + "/notes.txt", "notes\n") &&
         WriteBytes(AFolder + "/album/c.srt", srt) &&
         WriteBytes(AFolder + "/empty/readme.txt", "nothing to convert\n");
}

const TClipCache& Clips() {
  static TClipCache cache;
  static bool tried = false;
  if (!tried) {
    tried = true;
    cache.path = qEnvironmentVariable("VARNOSK_WALK_CLIPS", cache.temporary.path());
    const QString made = cache.path + "/.made";
    cache.ok = QFileInfo::exists(made) ||
               (QDir().mkpath(cache.path) && MakeClips(cache.path) && WriteBytes(made, "made\n"));
  }
  return cache;
}

bool CopyTree(const QString& AFrom, const QString& ATo) {
  QDir().mkpath(ATo);
  for (const QFileInfo& e : QDir(AFrom).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot)) {
    const QString to = ATo + "/" + e.fileName();
    if (e.isDir() ? !CopyTree(e.filePath(), to) : !QFile::copy(e.filePath(), to))
      return false;
  }
  return true;
}

// The inputs the walk adds one by one, and the folders it adds.
const QStringList kMediaFiles = {"wide.mp4",  "box.avi",     "twoaudio.mkv", "tone.wav", "tiny.mov",
                                 "trunc.mkv", "garbage.mp4", "wide.srt",     "notes.txt"};
const QStringList kFolders = {"album", ".", "album/deep", "empty"};
// Inputs that do not hold what they say: their outputs may be shorter when the row says so.
const QStringList kDamaged = {"trunc.mkv", "garbage.mp4"};

// A file of sound or pictures (not a subtitle or text file).
bool IsMedia(const QString& APath) {
  const QString suffix = QFileInfo(APath).suffix().toLower();
  return suffix != "srt" && suffix != "txt";
}
// Names outputs will want, some planted in the output folder beforehand.
const QStringList kBaseNames = {"tone", "wide", "box", "twoaudio", "tiny", "a", "b", "d"};
const QStringList kPlantedExts = {"mp4", "avi", "mp3", "mkv"};

// ---- files as the walk watches them -----------------------------------------------------

struct TStat {
  quint64 Inode = 0;
  qint64 Size = -1;
  qint64 MtimeNs = 0;
  bool operator==(const TStat&) const = default;
};

std::optional<TStat> StatOf(const QString& APath) {
  struct stat st {};
  if (::lstat(QFile::encodeName(APath).constData(), &st) != 0)
    return std::nullopt;
  return TStat{static_cast<quint64>(st.st_ino), static_cast<qint64>(st.st_size),
               static_cast<qint64>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

using TTree = std::map<QString, TStat>;

// Every file and folder below AFolder (hidden ones too), by path.
TTree TreeOf(const QString& AFolder) {
  TTree tree;
  QDirIterator it(AFolder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = it.next();
    if (const auto st = StatOf(path))
      tree[path] = *st;
  }
  return tree;
}

// The differences of two trees, as lines ("new: PATH", "changed: PATH", "gone: PATH").
QStringList TreeChanges(const TTree& ABefore, const TTree& AAfter) {
  QStringList changes;
  for (const auto& [path, st] : AAfter) {
    const auto was = ABefore.find(path);
    if (was == ABefore.end())
      changes << "new: " + path;
    else if (!(was->second == st) && !QFileInfo(path).isDir())
      changes << "changed: " + path;
  }
  for (const auto& [path, st] : ABefore)
    if (!AAfter.count(path))
      changes << "gone: " + path;
  return changes;
}

QByteArray HashOf(const QString& APath) {
  QFile f(APath);
  if (!f.open(QIODevice::ReadOnly))
    return {};
  QCryptographicHash hash(QCryptographicHash::Sha256);
  hash.addData(&f);
  return hash.result().toHex();
}

// The program's work beside an output (".NAME.varnosk-parts/...", ".NAME.varnosk-size/...",
// a hidden name an output is written under before it is whole).
bool IsWorkFile(const QString& AFolder, const QString& APath) {
  for (const QString& part : QDir(AFolder).relativeFilePath(APath).split('/'))
    if (part.startsWith('.'))
      return true;
  return false;
}

// ---- what the tools say of an output ----------------------------------------------------

struct TProbed {
  double Duration = -1;
  double Fps = -1, AverageFps = -1;  // of the first video stream; -1: none
  QString Errors;                    // of a full decode
  QString Streams;                   // "video mpeg4, audio mp3", as ffprobe names them
};

double Rate(const QString& AText) {
  const QStringList parts = AText.split('/');
  const double num = parts.value(0).toDouble(), den = parts.value(1, "1").toDouble();
  return den > 0 ? num / den : -1;
}

TProbed Probe(const QString& APath) {
  TProbed probed;
  QProcess p;
  p.start("ffprobe", {"-v", "error", "-show_entries",
                      "format=duration:stream=codec_type,codec_name,r_frame_rate,avg_frame_rate",
                      "-of", "json", APath});
  p.waitForFinished(60000);
  const QJsonObject o = QJsonDocument::fromJson(p.readAllStandardOutput()).object();
  bool ok = false;
  probed.Duration = o.value("format").toObject().value("duration").toString().toDouble(&ok);
  if (!ok)
    probed.Duration = -1;
  QStringList streams;
  for (const QJsonValue& s : o.value("streams").toArray()) {
    streams << s.toObject().value("codec_type").toString() + " " +
                   s.toObject().value("codec_name").toString();
    if (s.toObject().value("codec_type") == "video" && probed.Fps < 0) {
      probed.Fps = Rate(s.toObject().value("r_frame_rate").toString());
      probed.AverageFps = Rate(s.toObject().value("avg_frame_rate").toString());
    }
  }
  probed.Streams = streams.join(", ");
  probed.Errors = DecodeErrors(APath).trimmed();
  return probed;
}

// ---- the walk -----------------------------------------------------------------------------

// The numbers one step draws: always the same count, whatever the step turns out to be.
struct TDraw {
  uint32_t Kind = 0;
  uint32_t V[6] = {};
};

// What the output panel shows: the format and options new rows get (and a selected row has).
struct TPanel {
  int Category = 0, Format = 0;
  TOptionIndexes Indexes{};
  bool UserPresets = false;  // "我的预设" shown
  int Preset = -1;           // the preset chosen there, or -1
  QString FormatText;        // what the format list shows
};

// A finished row's output and what it must be.
struct TFinished {
  QString Output;
  QStringList Inputs;
  int64_t TrimStart = -1, TrimEnd = -1;
  double Fps = -1;  // the frame rate its options chose; -1: the input's
  bool HasVideo = true;
  quint64 RowId = 0;
};

// VARNOSK_WALK_ONLY=1,4,9-12: the steps done (the others are drawn and left out), to reduce a
// walk to the steps that matter.
QSet<int> OnlySteps() {
  QSet<int> steps;
  for (const QString& part :
       qEnvironmentVariable("VARNOSK_WALK_ONLY").split(',', Qt::SkipEmptyParts)) {
    const int from = part.section('-', 0, 0).toInt(), to = part.section('-', -1).toInt();
    for (int s = from; s <= to; ++s)
      steps.insert(s);
  }
  return steps;
}

class TWalk {
public:
  TWalk(uint32_t ASeed, int ASteps) : seed_(ASeed), steps_(ASteps), rng_(ASeed) {
    // VARNOSK_WALK_KEEP: the walk's folders stay for a look afterwards.
    root_.setAutoRemove(!qEnvironmentVariableIsSet("VARNOSK_WALK_KEEP"));
  }

  // The walk; false when a promise broke (said on standard error with the steps so far).
  bool Run() {
    if (!SetUp())
      return Fail("setting up the walk failed");
    const QSet<int> only = OnlySteps();
    for (step_ = 1; step_ <= steps_; ++step_) {
      const TDraw draw = Draw();
      if (!only.isEmpty() && !only.contains(step_))
        continue;  // drawn all the same: the steps after it stay what they were
      Step(draw);
      ClosePopups();
      // Between two gestures of a user the window's event loop turns at least once.
      QCoreApplication::processEvents();
      const QStringList problems = Check();
      if (!problems.isEmpty())
        return Fail(problems.join("\n    "));
    }
    Say(QString("walk %1: %2 steps, no fault").arg(seed_).arg(steps_));
    return true;
  }
  int StepsWalked() const { return std::min(step_, steps_); }
  ~TWalk() {
    if (f_ && f_->w)
      f_->w->close();
    f_.reset();
    qputenv("TMPDIR", oldTmp_);
  }

private:
  // ---- setting up ----

  bool SetUp() {
    if (!Clips().ok || !root_.isValid())
      return false;
    media_ = root_.path() + "/media";
    outA_ = root_.path() + "/out_a";
    outB_ = root_.path() + "/out_b";
    tmp_ = root_.path() + "/tmp";
    for (const QString& d : {outA_, outB_, tmp_})
      QDir().mkpath(d);
    if (!CopyTree(Clips().path, media_))
      return false;
    // The program's temporary work (the estimate's samples, subtitle copies) goes here.
    oldTmp_ = qgetenv("TMPDIR");
    qputenv("TMPDIR", tmp_.toUtf8());
    // A few files in the output folders with the names outputs will want.
    for (int i = 0; i < 4; ++i) {
      const uint32_t v = rng_();
      const QString folder = v % 4 == 3 ? outB_ : outA_;
      const QString name = i == 0 && v % 2 ? QString("tone.mp4")
                                           : kBaseNames[(v >> 4) % kBaseNames.size()] + "." +
                                                 kPlantedExts[(v >> 12) % kPlantedExts.size()];
      WriteBytes(folder + "/" + name, "planted by the walk " + QByteArray::number(v));
      planted_ << folder + "/" + name;
    }
    // The mouse: a click on a drop-down list's entry is taken this long after it opened.
    QGuiApplication::styleHints()->setMouseDoubleClickInterval(120);
    f_ = std::make_unique<TWindowFixture>("After_Done=3\nOverwrite_File=1\n");
    for (const QString& f : AllInputs())
      inputs_[f] = HashOf(f);
    Attach();
    // The output folder chosen with "浏览...".
    f_->folder = outA_;
    QTest::mouseClick(f_->w->btnBrowse, Qt::LeftButton);
    if (f_->w->FileOutPutPath() != outA_)
      return false;
    outsideBefore_ = OutsideTree();
    outputsBefore_ = OutputTree();
    Say(QString("walk %1: %2 steps in %3").arg(seed_).arg(steps_).arg(root_.path()));
    return true;
  }

  QStringList AllInputs() const {
    QStringList files;
    QDirIterator it(media_, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
      files << it.next();
    files.sort();
    return files;
  }

  // The window's signals the walk follows: the run's figures and the rows' ends.
  void Attach() {
    TForm1* w = f_->w.get();
    QVERIFY(QTest::qWaitForWindowExposed(w));
    w->activateWindow();
    QTest::qWaitForWindowActive(w, 2000);
    logSeen_ = 0;
    TRunController& runner = w->Core().Runner();
    QObject::connect(&runner, &TRunController::RunStarting, w, [this] {
      ++runId_;
      runGoing_ = true;
      lastTitle_ = lastStatus_ = lastDone_ = -1;
      rowPercent_.clear();
    });
    QObject::connect(&runner, &TRunController::Ended, w, [this] { runGoing_ = false; });
    QObject::connect(w, &QWidget::windowTitleChanged, w, [this] { FollowFigures(); });
    QObject::connect(w, &TForm1::RowProgress, w, [this](int ARow, const TProgressInfo&) {
      FollowFigures();
      const QString text = f_->Text(ARow, fcProgress);
      if (!text.endsWith('%'))
        return;
      const int percent = text.chopped(1).toInt();
      const quint64 id = f_->w->filesModel->RowId(ARow);
      const int last = rowPercent_.value(id, -1);
      if (percent < last)
        figureFaults_ << QString("[figures] ") + QString("row %1 (%2) went back from %3% to %4%")
                                                     .arg(ARow)
                                                     .arg(f_->Text(ARow, fcInputFile))
                                                     .arg(last)
                                                     .arg(percent);
      rowPercent_[id] = percent;
    });
    QObject::connect(w, &TForm1::RowEnded, w, [this](int ARow) { RowEnded(ARow); });
  }

  void FollowFigures() {
    static const QRegularExpression title("^(\\d+)% - Varnosk$");
    static const QRegularExpression line("^已完成 (\\d+)/(\\d+) 个文件，总进度 (\\d+)%");
    if (!runGoing_)
      return;
    const auto t = title.match(f_->w->windowTitle());
    if (t.hasMatch()) {
      const int percent = t.captured(1).toInt();
      if (percent < lastTitle_)
        figureFaults_
            << QString("[figures] ") +
                   QString("the title went back from %1% to %2%").arg(lastTitle_).arg(percent);
      lastTitle_ = percent;
    }
    const auto s = line.match(f_->w->lblStatus->text());
    if (s.hasMatch()) {
      const int done = s.captured(1).toInt(), percent = s.captured(3).toInt();
      if (percent < lastStatus_ || done < lastDone_)
        figureFaults_ << QString("[figures] ") +
                             QString("the status line went back from %1 files, %2% to: %3")
                                 .arg(lastDone_)
                                 .arg(lastStatus_)
                                 .arg(f_->w->lblStatus->text());
      lastStatus_ = percent;
      lastDone_ = done;
    }
  }

  // A row's task ended: a finished row's output is what it must be from now on.
  void RowEnded(int ARow) {
    const TConversionRow& row = f_->w->Core().List().Row(ARow);
    if (row.Status.State != TRowState::Finished)
      return;
    TFinished done;
    done.Output = f_->w->RowOutputPath(ARow);
    done.Inputs = row.Source.Joined() ? row.Source.Inputs : QStringList{row.Caption};
    done.TrimStart = row.Source.TrimStart;
    done.TrimEnd = row.Source.TrimEnd;
    done.RowId = row.Id;
    ChosenVideo(row, done);
    finished_[RowKey(row)] = done;
    lastWriter_[done.Output] = RowKey(row);
  }

  static QString RowKey(const TConversionRow& ARow) {
    return ARow.Caption + "|" + ARow.OutputName + "|" + ARow.Source.SubFolder;
  }

  // The frame rate the row's options chose (a number in the list), and whether its format
  // has pictures.
  static void ChosenVideo(const TConversionRow& ARow, TFinished& ADone) {
    const auto format = DecodeFormatCode(ARow.FormatCode.toStdString());
    const auto options = DecodeOptionCode(ARow.OptionCode.toStdString());
    const TFormat* f = format ? FindFormat(format->Category, format->Format) : nullptr;
    if (!f || !options)
      return;
    ADone.HasVideo = FormatHasVideo(*f) && !IsAudioCategory(format->Category);
    const auto items = ItemListItems(f->Options[olFrameRate].List);
    const int index = (*options)[olFrameRate];
    bool ok = false;
    const double fps = index >= 0 && index < static_cast<int>(items.size())
                           ? QString::fromUtf8(items[index]).toDouble(&ok)
                           : -1;
    ADone.Fps = ok ? fps : -1;
  }

  // ---- the steps ----

  TDraw Draw() {
    TDraw d;
    d.Kind = rng_();
    for (uint32_t& v : d.V)
      v = rng_();
    return d;
  }

  enum TKind {
    skAddFiles,
    skAddFolder,
    skClickRows,
    skClickBelowRows,
    skCategory,
    skFormat,
    skOption,
    skBurst,
    skEdit,
    skPreset,
    skTrim,
    skJoin,
    skRename,
    skRemove,
    skClear,
    skStart,
    skPauseResume,
    skStop,
    skWait,
    skWaitForEnd,
    skRestart,
    skOptions,
    skOutputFolder,
    skConvertAgain,
    skMove,
    skKindCount
  };

  static TKind KindOf(uint32_t ADraw) {
    static const int weights[skKindCount] = {
        8,   // add files
        3,   // add a folder
        10,  // click rows
        2,   // click below the rows
        5,   // category
        6,   // format
        6,   // option
        6,   // burst of changes
        4,   // edit
        4,   // presets
        3,   // trim
        3,   // join
        3,   // rename
        3,   // remove
        1,   // clear
        7,   // start
        3,   // pause or resume
        3,   // stop
        6,   // wait
        3,   // wait for the run's end
        2,   // restart
        3,   // options
        2,   // output folder
        2,   // convert again
        2,   // move
    };
    int total = 0;
    for (int w : weights)
      total += w;
    int pick = static_cast<int>(ADraw % static_cast<uint32_t>(total));
    for (int k = 0; k < skKindCount; ++k) {
      if (pick < weights[k])
        return static_cast<TKind>(k);
      pick -= weights[k];
    }
    return skWait;
  }

  void Announce(const QString& AText) {
    const QString line = QString("walk %1.%2: %3").arg(seed_).arg(step_).arg(AText);
    history_ << line;
    Say(line);
  }

  TForm1& W() { return *f_->w; }
  int Rows() const { return f_->Rows(); }
  static int Pick(uint32_t AValue, int ACount) {
    return ACount > 0 ? static_cast<int>(AValue % static_cast<uint32_t>(ACount)) : 0;
  }

  void Step(const TDraw& d) {
    switch (KindOf(d.Kind)) {
      case skAddFiles: AddFiles(d); break;
      case skAddFolder: AddFolder(d); break;
      case skClickRows: ClickRows(d); break;
      case skClickBelowRows:
        Announce("click below the rows");
        QTest::mouseClick(W().lvFiles->viewport(), Qt::LeftButton, {},
                          QPoint(20, W().lvFiles->viewport()->height() - 4));
        break;
      case skCategory: Category(d); break;
      case skFormat: Format(d); break;
      case skOption: Option(d); break;
      case skBurst: Burst(d); break;
      case skEdit: Edit(d); break;
      case skPreset: Preset(d); break;
      case skTrim: Trim(d); break;
      case skJoin: Join(d); break;
      case skRename: Rename(d); break;
      case skRemove: Remove(d); break;
      case skClear:
        Announce("清空");
        if (d.V[0] % 2)
          QTest::mouseClick(W().btnClear, Qt::LeftButton);
        else
          MenuBarEntry(W(), "编辑", "清空文件");
        break;
      case skStart:
        Announce("开始");
        if (d.V[0] % 3)
          QTest::mouseClick(W().btnStart, Qt::LeftButton);
        else
          MenuBarEntry(W(), "动作", "开始转换");
        break;
      case skPauseResume:
        if (W().ShowsPause()) {
          Announce("暂停");
          QTest::mouseClick(W().btnPause, Qt::LeftButton);
        } else {
          Announce("继续");
          QTest::mouseClick(W().btnResume, Qt::LeftButton);
        }
        break;
      case skStop:
        Announce("停止");
        if (d.V[0] % 3)
          QTest::mouseClick(W().btnStop, Qt::LeftButton);  // returns once the run has ended
        else
          MenuBarEntry(W(), "动作", "停止转换");
        break;
      case skWait: {
        const int ms = 100 + Pick(d.V[0], 1900);
        Announce(QString("wait %1 ms").arg(ms));
        QTest::qWait(ms);
        break;
      }
      case skWaitForEnd:
        Announce("wait for the run's end (at most 60 s)");
        QTest::qWaitFor([this] { return !runGoing_; }, 60000);
        break;
      case skRestart:
        Announce("close the window and start again");
        Restart();
        break;
      case skOptions: Options(d); break;
      case skOutputFolder: {
        const QString folder = d.V[0] % 2 ? outB_ : outA_;
        Announce("浏览... " + QDir(root_.path()).relativeFilePath(folder));
        f_->folder = folder;
        QTest::mouseClick(W().btnBrowse, Qt::LeftButton);
        break;
      }
      case skConvertAgain: {
        const int row = Pick(d.V[0], Rows());
        Announce(QString("重新转换 of row %1").arg(row));
        if (Rows())
          RowMenuEntry(W(), row, "重新转换");
        break;
      }
      case skMove: {
        const int row = Pick(d.V[0], Rows());
        const bool up = d.V[1] % 2;
        Announce(QString("click row %1, then %2").arg(row).arg(up ? "上移" : "下移"));
        if (Rows())
          ClickRow(W(), row);
        QTest::mouseClick(up ? W().btnMoveUp : W().btnMoveDown, Qt::LeftButton);
        break;
      }
      case skKindCount: break;
    }
  }

  void AddFiles(const TDraw& d) {
    QStringList names;
    const int count = 1 + Pick(d.V[0], 3);
    for (int i = 0; i < count; ++i) {
      const QString name = kMediaFiles[Pick(d.V[1] >> (8 * i), kMediaFiles.size())];
      if (!names.contains(name))
        names << name;
    }
    f_->files.clear();
    for (const QString& n : names)
      f_->files << media_ + "/" + n;
    const int how = Pick(d.V[2], 4);
    static const char* ways[] = {"文件 > 添加多个文件", "toolbar 添加 > 添加多个文件",
                                 "文件 > 添加一个文件", "drop on the list"};
    Announce(QString("add %1 (%2)").arg(names.join(", "), ways[how]));
    const TPanel panel = ShownPanel();
    const int before = Rows();
    switch (how) {
      case 0: MenuBarEntry(W(), "文件", "添加多个文件"); break;
      case 1: ButtonMenuEntry(W().btnAdd, "添加多个文件"); break;
      case 2: MenuBarEntry(W(), "文件", "添加一个文件"); break;
      default: DropAtTheList(W(), f_->files); break;
    }
    CheckNewRows(panel, before);
  }

  void AddFolder(const TDraw& d) {
    const QString folder = kFolders[Pick(d.V[0], kFolders.size())];
    Announce("文件 > 添加整个目录 " + folder);
    f_->folder = QDir::cleanPath(media_ + "/" + folder);
    const TPanel panel = ShownPanel();
    const int before = Rows();
    MenuBarEntry(W(), "文件", "添加整个目录");
    CheckNewRows(panel, before);
    // A folder's subtitle and text files are no rows of their own.
    for (int r = before; r < Rows(); ++r)
      if (!IsMedia(W().Core().List().Row(r).Caption))
        stepProblems_ << QString("[folderrows] the folder add listed %1 as a row")
                             .arg(W().Core().List().Row(r).Caption);
  }

  void ClickRows(const TDraw& d) {
    const int clicks = 1 + Pick(d.V[0], 3);
    QStringList said;
    for (int i = 0; i < clicks; ++i) {
      const int row = Pick(d.V[1] >> (8 * i), Rows());
      const int keys = Pick(d.V[2] >> (4 * i), 4);
      said << QString("%1%2").arg(keys == 2 ? "Ctrl+" : keys == 3 ? "Shift+" : "").arg(row);
    }
    const bool all = d.V[3] % 5 == 0;
    Announce("click rows " + said.join(" ") + (all ? ", then Ctrl+A" : ""));
    if (!Rows())
      return;
    for (int i = 0; i < clicks; ++i) {
      const int row = Pick(d.V[1] >> (8 * i), Rows());
      const int keys = Pick(d.V[2] >> (4 * i), 4);
      ClickRow(W(), row,
               keys == 2   ? Qt::ControlModifier
               : keys == 3 ? Qt::ShiftModifier
                           : Qt::NoModifier);
    }
    if (all)
      QTest::keyClick(W().lvFiles, Qt::Key_A, Qt::ControlModifier);
  }

  // A list's entry chosen with the mouse, or a key pressed on the closed list (which chooses
  // the entry it moves to).
  void ChooseIn(QComboBox* AList, int AIndex, bool AMouse, uint32_t AKey, const QString& AWhat) {
    static const Qt::Key keys[] = {Qt::Key_Down, Qt::Key_Up, Qt::Key_PageDown, Qt::Key_Home,
                                   Qt::Key_End};
    if (AMouse) {
      Announce(QString("%1: entry %2 (mouse)").arg(AWhat).arg(AIndex));
      ChooseListEntry(AList, AIndex);
    } else {
      const Qt::Key key = keys[Pick(AKey, 5)];
      Announce(QString("%1: key %2").arg(AWhat, QKeySequence(key).toString()));
      QTest::keyClick(AList, key);
    }
  }

  void Category(const TDraw& d) {
    // The catalogue's categories and "我的预设", the video ones more often.
    static const int entries[] = {0, 0, 1, 1, 1, 2, 2, 3, 4, 4, 5, 5};
    ChooseIn(W().bsSkinOfficeComboBox2, entries[Pick(d.V[0], 12)], d.V[1] % 3, d.V[2], "category");
  }

  // A format index of the list shown; the slow encoders (H.265, AV1, VP9, 1080P) seldom.
  int FormatIndex(uint32_t AValue) {
    QComboBox* list = W().bsSkinOfficeComboBox1;
    int index = Pick(AValue, list->count());
    if (!W().ShowingUserPresets() && W().bsSkinOfficeComboBox2->currentIndex() == kModernCategory &&
        index < 6 && (AValue >> 20) % 4)
      index = 6 + Pick(AValue >> 8, 6);
    return index;
  }

  void Format(const TDraw& d) {
    ChooseIn(W().bsSkinOfficeComboBox1, FormatIndex(d.V[0]), d.V[1] % 3, d.V[2], "format");
  }

  void Option(const TDraw& d) {
    const auto list = static_cast<TOptionList>(Pick(d.V[0], kOptionListCount));
    QComboBox* combo = W().OptionListControl(list);
    ChooseIn(combo, Pick(d.V[1], combo->count()), d.V[2] % 3, d.V[3],
             QString("option list %1").arg(static_cast<int>(list)));
  }

  // Several changes of category, format and options within a fraction of a second.
  void Burst(const TDraw& d) {
    const int changes = 2 + Pick(d.V[0], 5);
    Announce(QString("a burst of %1 changes").arg(changes));
    for (int i = 0; i < changes; ++i) {
      const uint32_t v = d.V[1 + i % 5] >> (i / 5 * 8);
      const int which = Pick(v, 8);
      QComboBox* list =
          which == 0 ? W().bsSkinOfficeComboBox2
          : which <= 3
              ? W().bsSkinOfficeComboBox1
              : W().OptionListControl(static_cast<TOptionList>(Pick(v >> 3, kOptionListCount)));
      const QString what = which == 0 ? "category" : which <= 3 ? "format" : "option";
      if (which <= 3 && (v >> 6) % 4 == 0)
        ChooseIn(list, FormatIndex(v >> 8), true, 0, "  burst format");
      else
        ChooseIn(list, 0, false, v >> 8, "  burst " + what);
      QTest::qWait(Pick(v >> 16, 4) * 50);
    }
  }

  void ClickTab(TEditDialog* ADialog, const QString& AText) {
    QTabWidget* tabs = ADialog->Tabs();
    for (int t = 0; t < tabs->count(); ++t)
      if (tabs->tabText(t) == AText)
        QTest::mouseClick(tabs->tabBar(), Qt::LeftButton, {}, tabs->tabBar()->tabRect(t).center());
  }

  void TypeNumber(QAbstractSpinBox* ASpin, const QString& AText) {
    QLineEdit* edit = ASpin->findChild<QLineEdit*>();
    QTest::mouseClick(edit, Qt::LeftButton);
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_Delete);
    QTest::keyClicks(edit, AText);
  }

  void Edit(const TDraw& d) {
    const int row = Pick(d.V[0], Rows());
    const bool keep = d.V[0] >> 16 & 1;  // the selection as it is (several rows)
    const uint32_t what = d.V[1];
    static const char* volumes[] = {"-6", "0", "3"};
    static const char* targets[] = {"0", "0.05", "0.1", "0.03"};
    static const char* marks[] = {"", "水印", "Varnosk"};
    QStringList said;
    if (what & 1)
      said << QString("volume %1").arg(volumes[Pick(what >> 8, 3)]);
    if (what & 2)
      said << QString("watermark \"%1\"").arg(marks[Pick(what >> 10, 3)]);
    if (what & 4)
      said << QString("target size %1").arg(targets[Pick(what >> 12, 4)]);
    if (what & 8)
      said << "始终重新编码 clicked";
    if (what & 16)
      said << "rotate";
    if ((what & 96) == 96)
      said << "全部恢复";
    const bool ok = d.V[2] % 4;
    Announce(QString("编辑输出... on %1: %2, %3")
                 .arg(keep ? "the selection" : QString("row %1").arg(row))
                 .arg(said.join(", "))
                 .arg(ok ? "确定" : "取消"));
    if (!Rows())
      return;
    if (!keep || W().SelectedRow() < 0)
      ClickRow(W(), row);
    const int current = W().SelectedRow();
    if (!(d.V[3] % 3 ? RowMenuEntry(W(), current, "编辑输出...")
                     : MenuBarEntry(W(), "编辑", "编辑输出...")))
      return;
    TEditDialog* dialog = W().EditDialog();
    if (!dialog || !QTest::qWaitFor([dialog] { return dialog->isVisible(); }, 5000))
      return;
    if ((what & 96) == 96)
      for (QPushButton* b : dialog->findChildren<QPushButton*>())
        if (b->text() == "全部恢复")
          QTest::mouseClick(b, Qt::LeftButton);
    if (what & 1) {
      ClickTab(dialog, "声音");
      TypeNumber(dialog->VolumeSpin(), volumes[Pick(what >> 8, 3)]);
    }
    if (what & 2) {
      ClickTab(dialog, "水印");
      QTest::mouseClick(dialog->WatermarkTextEdit(), Qt::LeftButton);
      TypeInto(dialog->WatermarkTextEdit(), marks[Pick(what >> 10, 3)]);
    }
    if (what & 4) {
      ClickTab(dialog, "大小");
      TypeNumber(dialog->TargetSizeSpin(), targets[Pick(what >> 12, 4)]);
    }
    if (what & 8)
      QTest::mouseClick(dialog->ReencodeBox(), Qt::LeftButton);
    if (what & 16) {
      ClickTab(dialog, "画面");
      QTest::keyClick(dialog->RotateList(), Qt::Key_Down);
    }
    for (QPushButton* b : dialog->findChildren<QPushButton*>())
      if (b->text() == (ok ? "确定" : "取消"))
        QTest::mouseClick(b, Qt::LeftButton);
    QTest::qWaitFor([this] { return !W().EditDialog(); }, 5000);
  }

  void Preset(const TDraw& d) {
    static const char* names[] = {"", "甲", "乙", "手机"};
    switch (Pick(d.V[0], 6)) {
      case 0:
      case 1: {
        const QString name = names[Pick(d.V[1], 4)];
        Announce(QString("预设 > 保存为预设... named %1")
                     .arg(name.isEmpty() ? QString("as proposed") : name));
        if (W().btnPresets->isEnabled() && ButtonMenuEntry(W().btnPresets, "保存为预设..."))
          AnswerName(W(), name);
        break;
      }
      case 2:
      case 3: {
        Announce(QString("我的预设, preset %1").arg(Pick(d.V[1], 4)));
        ChooseListEntry(W().bsSkinOfficeComboBox2, MainWindowUserPresetEntry());
        if (W().bsSkinOfficeComboBox1->count() > 0)
          ChooseListEntry(W().bsSkinOfficeComboBox1,
                          Pick(d.V[1], W().bsSkinOfficeComboBox1->count()));
        break;
      }
      case 4: {
        const QString name = names[1 + Pick(d.V[1], 3)];
        Announce("预设 > 重命名预设... to " + name);
        if (W().btnPresets->isEnabled() && ButtonMenuEntry(W().btnPresets, "重命名预设..."))
          AnswerName(W(), name);
        break;
      }
      default: {
        const bool yes = d.V[1] % 3;
        Announce(QString("预设 > 删除预设, %1").arg(yes ? "Yes" : "No"));
        if (!W().btnPresets->isEnabled() || !ButtonMenuEntry(W().btnPresets, "删除预设"))
          break;
        if (!QTest::qWaitFor([this] { return qobject_cast<QMessageBox*>(W().PresetDialog()); },
                             5000))
          break;
        auto* box = qobject_cast<QMessageBox*>(W().PresetDialog());
        QTest::mouseClick(box->button(yes ? QMessageBox::Yes : QMessageBox::No), Qt::LeftButton);
        QTest::qWaitFor([this] { return !W().PresetDialog(); }, 5000);
        break;
      }
    }
  }

  static int MainWindowUserPresetEntry() { return TForm1::kUserPresetEntry; }

  void Trim(const TDraw& d) {
    static const char* starts[] = {"", "0.5", "1", "0:01.2", "5"};
    static const char* ends[] = {"", "1.5", "2.5", "0.8", "9"};
    const int row = Pick(d.V[0], Rows());
    const QString start = starts[Pick(d.V[1], 5)], end = ends[Pick(d.V[2], 5)];
    const bool ok = d.V[3] % 4;
    Announce(QString("剪辑... on row %1: start \"%2\", end \"%3\", %4")
                 .arg(row)
                 .arg(start, end, ok ? "确定" : "取消"));
    if (!Rows())
      return;
    ClickRow(W(), row);
    if (!RowMenuEntry(W(), row, "剪辑..."))
      return;
    if (!QTest::qWaitFor([this] { return W().TrimDialog() && W().TrimDialog()->isVisible(); },
                         5000))
      return;
    TTrimDialog* dialog = W().TrimDialog();
    QTest::mouseClick(dialog->edtStart, Qt::LeftButton);
    dialog->edtStart->selectAll();
    QTest::keyClick(dialog->edtStart, Qt::Key_Delete);
    QTest::keyClicks(dialog->edtStart, start);
    QTest::mouseClick(dialog->edtEnd, Qt::LeftButton);
    dialog->edtEnd->selectAll();
    QTest::keyClick(dialog->edtEnd, Qt::Key_Delete);
    QTest::keyClicks(dialog->edtEnd, end);
    QTest::mouseClick(ok ? dialog->btnOk : dialog->btnCancel, Qt::LeftButton);
    // Times the dialog refuses keep it open with the reason: then 取消.
    if (W().TrimDialog() && QTest::qWaitFor([this] { return !W().TrimDialog(); }, 300) == false) {
      Announce("  the dialog refused the times (" + dialog->lblError->text() + "), 取消");
      QTest::mouseClick(dialog->btnCancel, Qt::LeftButton);
    }
    QTest::qWaitFor([this] { return !W().TrimDialog(); }, 5000);
  }

  void Join(const TDraw& d) {
    const int count = 2 + Pick(d.V[0], 2);
    QList<int> rows;
    for (int i = 0; i < count; ++i)
      rows << Pick(d.V[1] >> (8 * i), Rows());
    const bool fromMenu = d.V[2] % 3 == 0;
    QStringList said;
    for (int r : rows)
      said << QString::number(r);
    Announce(QString("合并为一个文件: rows %1 (%2)")
                 .arg(said.join(", "), fromMenu ? "编辑 menu" : "context menu"));
    if (!Rows())
      return;
    ClickRow(W(), rows[0]);
    for (int i = 1; i < rows.size(); ++i)
      ClickRow(W(), rows[i], Qt::ControlModifier);
    if (fromMenu)
      MenuBarEntry(W(), "编辑", "合并为一个文件");
    else
      RowMenuEntry(W(), rows.last(), "合并为一个文件");
  }

  void Rename(const TDraw& d) {
    const int row = Pick(d.V[0], Rows());
    // Names of other rows' outputs and of the planted files, new ones, none, a folder's.
    QStringList names = {"新名字", "", "sub/name", "tone"};
    for (int r = 0; r < Rows(); ++r)
      names << QFileInfo(f_->Text(r, fcOutputFile)).completeBaseName();
    for (const QString& p : planted_)
      names << QFileInfo(p).completeBaseName();
    const QString name = names[Pick(d.V[1], names.size())];
    const int how = Pick(d.V[2], 3);
    static const char* ways[] = {"重命名 button", "编辑 > 重新命名", "double click"};
    Announce(QString("rename row %1 to \"%2\" (%3)").arg(row).arg(name, ways[how]));
    if (!Rows())
      return;
    ClickRow(W(), row);
    if (how == 0)
      QTest::mouseClick(W().btnRename, Qt::LeftButton);
    else if (how == 1)
      MenuBarEntry(W(), "编辑", "重新命名");
    else
      QTest::mouseDClick(W().lvFiles->viewport(), Qt::LeftButton, {}, RowCenter(W(), row));
    if (!W().edtRename->isVisible())
      return;
    TypeInto(W().edtRename, name);
    QTest::keyClick(W().edtRename, Qt::Key_Return);
    if (W().edtRename->isVisible())  // the editor ends when it loses the focus
      W().lvFiles->setFocus();
    QTest::qWaitFor([this] { return !W().edtRename->isVisible(); }, 1000);
  }

  void Remove(const TDraw& d) {
    const int row = Pick(d.V[0], Rows());
    const int how = Pick(d.V[1], 4);
    static const char* ways[] = {"toolbar 删除", "编辑 > 删除选择", "context menu 删除选择",
                                 "toolbar 删除 without clicking a row"};
    Announce(QString("remove row %1 (%2)").arg(row).arg(ways[how]));
    if (Rows() && how < 3)
      ClickRow(W(), row);
    switch (how) {
      case 1: MenuBarEntry(W(), "编辑", "删除选择"); break;
      case 2:
        if (Rows())
          RowMenuEntry(W(), row, "删除选择");
        break;
      default: QTest::mouseClick(W().btnRemove, Qt::LeftButton); break;
    }
  }

  void Options(const TDraw& d) {
    const bool overwrite = d.V[0] % 4 == 0;
    const int threads = 1 + Pick(d.V[1], 3);
    const bool keepTime = d.V[2] % 4 == 0, subfolders = d.V[2] >> 4 & 1, keepTree = d.V[2] >> 5 & 1;
    const bool ok = d.V[3] % 4;
    Announce(QString("选项: %1, %2 at once, 保留原文件的修改时间 %3, 包含子目录 %4, "
                     "保持目录结构 %5, %6")
                 .arg(overwrite ? "直接覆盖输出文件" : "自动重命名输出文件")
                 .arg(threads)
                 .arg(keepTime)
                 .arg(subfolders)
                 .arg(keepTree)
                 .arg(ok ? "确定" : "取消"));
    TForm5* dialog = f_->options.get();
    bool acted = false;
    QTimer timer;  // nothing of this step runs once it has returned
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, dialog, [&] {
      if (!QTest::qWaitFor([dialog] { return dialog->isVisible(); }, 5000))
        return;
      acted = true;
      for (QRadioButton* r : dialog->findChildren<QRadioButton*>())
        if (r->text() == (overwrite ? "直接覆盖输出文件" : "自动重命名输出文件"))
          QTest::mouseClick(r, Qt::LeftButton);
      for (QComboBox* list : dialog->findChildren<QComboBox*>())
        if (list->findText("19") >= 0)
          ChooseListEntry(list, threads - 1);
      for (auto [box, on] : {std::pair{dialog->KeepFileTimeBox(), keepTime},
                             std::pair{dialog->IncludeSubfoldersBox(), subfolders},
                             std::pair{dialog->KeepFolderTreeBox(), keepTree}})
        if (box->isChecked() != on)
          QTest::mouseClick(box, Qt::LeftButton);
      QTest::mouseClick(ok ? dialog->OkButton() : dialog->CancelButton(), Qt::LeftButton);
    });
    timer.start(0);
    if (d.V[3] >> 8 & 1)
      QTest::mouseClick(W().btnOptions, Qt::LeftButton);  // returns when the dialog has closed
    else
      MenuBarEntry(W(), "动作", "选项设置");
    QTest::qWaitFor([&] { return !timer.isActive(); }, 5000);
    if (!acted && dialog->isVisible())
      dialog->reject();
  }

  void Restart() {
    // What the window shows before it closes comes back after it starts again.
    const QList<QStringList> before = ShownRows();
    runGoing_ = false;
    f_->Restart();
    Attach();
    const QList<QStringList> after = ShownRows();
    if (before != after)
      stepProblems_
          << QString("[restart] ") +
                 "the rows shown after the restart are not those shown before it:\n      " +
                 RowsText(before).join("\n      ") + "\n    now:\n      " +
                 RowsText(after).join("\n      ");
  }

  // The rows as they must come back: input, output name, format and options and their
  // parameters, what each converts and does on the way, and whether it was finished.
  QList<QStringList> ShownRows() {
    QList<QStringList> rows;
    for (int r = 0; r < Rows(); ++r) {
      const TConversionRow& row = W().Core().List().Row(r);
      QStringList texts;
      for (int c : {0, 1, 2, 3, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24})
        texts << f_->Text(r, c);
      texts << QString::fromUtf8(
          QJsonDocument(EditsToJson(row.Edits)).toJson(QJsonDocument::Compact));
      texts << row.Source.Inputs.join(";") << QString::number(row.Source.TrimStart)
            << QString::number(row.Source.TrimEnd) << row.Source.SubFolder;
      texts << (row.Status.State == TRowState::Finished ? "finished" : "not finished");
      rows << texts;
    }
    return rows;
  }

  static QStringList RowsText(const QList<QStringList>& ARows) {
    QStringList lines;
    for (const QStringList& r : ARows)
      lines << r.join(" | ");
    return lines;
  }

  void ClosePopups() {
    for (int i = 0; i < 5 && QApplication::activePopupWidget(); ++i) {
      QApplication::activePopupWidget()->close();
      QCoreApplication::processEvents();
    }
  }

  // ---- what is shown ----

  TPanel ShownPanel() {
    TPanel p;
    p.Category = W().CategoryIndex();
    p.Format = W().FormatIndex();
    for (int l = 0; l < kOptionListCount; ++l)
      p.Indexes[l] = W().OptionListControl(static_cast<TOptionList>(l))->currentIndex();
    p.UserPresets = W().ShowingUserPresets();
    p.Preset = p.UserPresets ? W().bsSkinOfficeComboBox1->currentIndex() : -1;
    p.FormatText = W().bsSkinOfficeComboBox1->currentText();
    return p;
  }

  // The rows an add made get what the panel showed: its format, its options, and the edits of
  // the preset it showed (none under a format of the catalogue). Edits a new row gets are
  // visible: the panel does not show them as a plain format of the catalogue.
  void CheckNewRows(const TPanel& APanel, int ABefore) {
    const QString format = QString::number(100 * (APanel.Category + 1) + APanel.Format);
    const QString options = QString::fromStdString(EncodeOptionCode(APanel.Indexes));
    std::optional<TRowEdits> edits;
    if (!APanel.UserPresets)
      edits = TRowEdits{};
    else if (APanel.Preset >= 0 && APanel.Preset < W().UserPresets().Items().size())
      edits = W().UserPresets().Items()[APanel.Preset].Edits;
    QStringList catalogueTexts;
    for (int c = 0; c < kCategoryCount; ++c)
      for (const TFormat& f : FormatsOf(c))
        catalogueTexts << QCoreApplication::translate("Catalogue", f.DisplayText);
    for (int r = ABefore; r < Rows(); ++r) {
      const TConversionRow& row = W().Core().List().Row(r);
      const QString what = QString("the new row %1 (%2)").arg(r).arg(row.Caption);
      if (row.FormatCode != format || row.OptionCode != options)
        stepProblems_ << QString("[newrows] ") +
                             QString("%1 has format %2 and options %3; the panel showed %4 and %5")
                                 .arg(what, row.FormatCode, row.OptionCode, format, options);
      if (edits && !(row.Edits == *edits))
        stepProblems_ << QString("[newrows] ") +
                             QString("%1 got the edits %2; the panel showed %3")
                                 .arg(what, EditsText(row.Edits),
                                      APanel.UserPresets
                                          ? "the preset \"" + APanel.FormatText + "\""
                                          : "a format of the catalogue");
      if (!edits && !row.Edits.IsEmpty())
        stepProblems_ << QString("[newrows] ") +
                             QString(
                                 "%1 got the edits %2 while \"我的预设\" showed no preset chosen")
                                 .arg(what, EditsText(row.Edits));
      // After the add the panel shows the new row's format: a plain one of the catalogue.
      const TPanel after = ShownPanel();
      if (!row.Edits.IsEmpty() && !after.UserPresets && catalogueTexts.contains(after.FormatText))
        stepProblems_ << QString("[plainformat] ") +
                             QString("%1 got the edits %2; the panel shows the plain format \"%3\"")
                                 .arg(what, EditsText(row.Edits), after.FormatText);
      else if (!row.Edits.IsEmpty() && catalogueTexts.contains(APanel.FormatText))
        stepProblems_ << QString("[plainformat] ") +
                             QString(
                                 "%1 got the edits %2 while the panel showed the plain format "
                                 "\"%3\"")
                                 .arg(what, EditsText(row.Edits), APanel.FormatText);
    }
  }

  static QString EditsText(const TRowEdits& AEdits) {
    return QString::fromUtf8(QJsonDocument(EditsToJson(AEdits)).toJson(QJsonDocument::Compact));
  }

  // ---- the promises ----

  QStringList Check() {
    QStringList problems = std::exchange(stepProblems_, {});
    problems += std::exchange(figureFaults_, {});
    CheckPromises(problems);
    problems.removeIf(
        [](const QString& AProblem) { return Ignored(AProblem.section(']', 0, 0).mid(1)); });
    return problems;
  }

  void CheckPromises(QStringList& problems) {
    // No handler ended with an exception.
    const QStringList& log = W().mmoLog();
    for (; logSeen_ < log.size(); ++logSeen_)
      if (log[logSeen_].startsWith("***Error: "))
        problems << QString("[log] ") + "the log says: " + log[logSeen_];
    for (const QString& warning : std::exchange(f_->warnings, {}))
      Say("    the window said: " + warning);
    // The inputs and everything outside the output, settings and temporary folders.
    for (auto it = inputs_.cbegin(); it != inputs_.cend(); ++it)
      if (HashOf(it.key()) != it.value())
        problems << QString("[inputs] ") + "the input " + it.key() + " changed";
    const QStringList outside = TreeChanges(outsideBefore_, OutsideTree());
    if (!outside.isEmpty())
      problems << QString("[outside] ") +
                      "files outside the output folders were touched: " + outside.join(", ");
    CheckOutputFolders(problems);
    CheckKeptList(problems);
    CheckShownChoices(problems);
    CheckFinished(problems);
    CheckEstimates(problems);
  }

  TTree OutsideTree() const {
    TTree tree = TreeOf(media_);
    for (const QFileInfo& e :
         QDir(root_.path()).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot))
      if (!QStringList{media_, outA_, outB_, tmp_}.contains(e.filePath()))
        tree[e.filePath()] = *StatOf(e.filePath());
    // The home folder, but for what the desktop keeps there (caches, fonts, settings).
    const QString home = f_->env.home.path();
    for (const QFileInfo& e : QDir(home).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot)) {
      tree[e.filePath()] = *StatOf(e.filePath());
      if (e.isDir())
        tree.merge(TreeOf(e.filePath()));
    }
    return tree;
  }

  TTree OutputTree() const {
    TTree tree = TreeOf(outA_);
    tree.merge(TreeOf(outB_));
    return tree;
  }

  bool OverwriteChosen() const { return f_->options && f_->options->OverwriteFile() == 0; }

  // No file of an output folder is replaced or removed unless overwriting is chosen (a file
  // made by a run that had not ended when it was seen may grow until it is whole only if it is
  // the program's work file); every file there decodes whole once no run goes on.
  void CheckOutputFolders(QStringList& AProblems) {
    const TTree now = OutputTree();
    overwriteSeen_ = overwriteSeen_ || OverwriteChosen();
    for (const auto& [path, st] : outputsBefore_) {
      const QString folder = path.startsWith(outA_ + "/") ? outA_ : outB_;
      if (IsWorkFile(folder, path) || QFileInfo(path).isDir())
        continue;
      const auto found = now.find(path);
      if (found != now.end() && found->second == st)
        continue;
      // Its modification time set to the input's, as the options may ask.
      if (found != now.end() && found->second.Inode == st.Inode && found->second.Size == st.Size &&
          f_->options->KeepFileTime())
        continue;
      if (overwriteSeen_)
        continue;
      const bool madeInRun = seenInRun_.value(path, 0) == runId_ && runId_ > 0;
      // The rows whose output it is now, and what became of them.
      QStringList rows;
      for (int r = 0; r < Rows(); ++r)
        if (W().RowOutputPath(r) == path)
          rows << QString("row %1 (%2, %3, progress \"%4\")")
                      .arg(r)
                      .arg(W().Core().List().Row(r).Caption)
                      .arg(static_cast<int>(W().Core().List().Row(r).Status.State))
                      .arg(f_->Text(r, fcProgress));
      const QString sizes =
          QString("%1 bytes before, %2 now; first seen in run %3, this is run %4; rows: %5")
              .arg(st.Size)
              .arg(found == now.end() ? -1 : found->second.Size)
              .arg(seenInRun_.value(path, 0))
              .arg(runId_)
              .arg(rows.isEmpty() ? QString("none") : rows.join(", "));
      AProblems << QString(madeInRun && !planted_.contains(path) ? "[partial] " : "[replaced] ") +
                       QString("%1 %2 (%3)")
                           .arg(found == now.end() ? "the file was removed:"
                                                   : "the file was replaced:",
                                path,
                                planted_.contains(path) ? "a file the walk planted"
                                : madeInRun
                                    ? "an output of this run, not whole when it first appeared"
                                    : "an earlier output") +
                       "; " + sizes;
    }
    for (const auto& [path, st] : now)
      if (!outputsBefore_.count(path))
        seenInRun_[path] = runId_;
    if (qEnvironmentVariableIsSet("VARNOSK_WALK_VERBOSE")) {
      for (const QString& change : TreeChanges(outputsBefore_, now))
        Say(QString("    output folder %1 (%2 bytes)")
                .arg(change)
                .arg(StatOf(change.section(": ", 1)) ? StatOf(change.section(": ", 1))->Size : -1));
      for (int r = 0; r < Rows(); ++r)
        Say(QString("    row %1: %2 -> %3, state %4, \"%5\"")
                .arg(r)
                .arg(W().Core().List().Row(r).Caption.section('/', -1), W().RowOutputPath(r))
                .arg(static_cast<int>(W().Core().List().Row(r).Status.State))
                .arg(f_->Text(r, fcProgress)));
    }
    outputsBefore_ = now;
    overwriteSeen_ = OverwriteChosen();
    if (runGoing_ || W().Core().Runner().Running())
      return;
    for (const auto& [path, st] : now) {
      const QString folder = path.startsWith(outA_ + "/") ? outA_ : outB_;
      if (planted_.contains(path) || IsWorkFile(folder, path) || QFileInfo(path).isDir())
        continue;
      const TProbed& probed = ProbedOf(path);
      if (!probed.Errors.isEmpty())
        AProblems << QString(NoStream(probed)         ? "[nostream] "
                             : OnlyTimeStamps(probed) ? "[dts] "
                                                      : "[whole] ") +
                         QString("%1 is in the output folder but does not decode whole: %2")
                             .arg(path, probed.Errors.left(300));
    }
  }

  const TProbed& ProbedOf(const QString& APath) {
    const auto st = StatOf(APath);
    const QString key = APath + QString("|%1|%2|%3")
                                    .arg(st ? st->Inode : 0)
                                    .arg(st ? st->Size : -1)
                                    .arg(st ? st->MtimeNs : 0);
    auto found = probed_.find(key);
    if (found == probed_.end())
      found = probed_.insert(key, Probe(APath));
    return found.value();
  }

  // The kept list holds the rows shown, once its writer has written them.
  void CheckKeptList(QStringList& AProblems) {
    QString difference;
    const bool same = QTest::qWaitFor(
        [&] {
          difference = KeptListDifference();
          return difference.isEmpty();
        },
        3000);
    if (!same)
      AProblems << QString("[kept] ") + "the kept list is not the list shown: " + difference;
  }

  QString KeptListDifference() {
    QFile file(TListStore::FilePath());
    if (!file.open(QIODevice::ReadOnly))
      return Rows() ? "file_list.json cannot be read" : QString();
    std::vector<TSavedRow> saved;
    QString error;
    if (!ReadSavedList(file.readAll(), saved, error))
      return "file_list.json: " + error;
    if (static_cast<int>(saved.size()) != Rows())
      return QString("%1 rows kept, %2 shown").arg(saved.size()).arg(Rows());
    const bool idle = !runGoing_ && !W().Core().Runner().Running();
    for (int r = 0; r < Rows(); ++r) {
      const TSavedRow& s = saved[static_cast<size_t>(r)];
      const TConversionRow& row = W().Core().List().Row(r);
      for (int c = 0; c < fcColumnCount; ++c) {
        if (c == fcTaskNumber || (!idle && c >= fcProgress && c <= fcCurrentSize))
          continue;
        if (s.Columns.value(c) != f_->Text(r, c))
          return QString("row %1 column %2 kept \"%3\", shown \"%4\"")
              .arg(r)
              .arg(c)
              .arg(s.Columns.value(c), f_->Text(r, c));
      }
      if (!(s.Edits == row.Edits))
        return QString("row %1 kept the edits %2, has %3")
            .arg(r)
            .arg(EditsText(s.Edits), EditsText(row.Edits));
      if (s.Source.Inputs != row.Source.Inputs || s.Source.TrimStart != row.Source.TrimStart ||
          s.Source.TrimEnd != row.Source.TrimEnd || s.Source.SubFolder != row.Source.SubFolder)
        return QString("row %1 kept another part or inputs").arg(r);
      if (idle && s.Status.State != row.Status.State)
        return QString("row %1 kept the state %2, shows %3")
            .arg(r)
            .arg(static_cast<int>(s.Status.State))
            .arg(static_cast<int>(row.Status.State));
    }
    return {};
  }

  // The panel shows the selected row's choices, and every row's parameters are those of its
  // choices (what the run converts with is what the lists showed).
  void CheckShownChoices(QStringList& AProblems) {
    const int selected = W().SelectedRow();
    if (selected >= 0 && !W().Adding()) {
      const TConversionRow& row = W().Core().List().Row(selected);
      const TPanel panel = ShownPanel();
      const QString format = QString::number(100 * (panel.Category + 1) + panel.Format);
      const QString options = QString::fromStdString(EncodeOptionCode(panel.Indexes));
      if (row.FormatCode != format || row.OptionCode != options)
        AProblems << QString("[panel] ") +
                         QString(
                             "the selected row %1 has format %2 and options %3; the panel shows "
                             "%4 and %5")
                             .arg(selected)
                             .arg(row.FormatCode, row.OptionCode, format, options);
    }
    for (int r = 0; r < Rows(); ++r) {
      const TConversionRow& row = W().Core().List().Row(r);
      const auto format = DecodeFormatCode(row.FormatCode.toStdString());
      const auto options = DecodeOptionCode(row.OptionCode.toStdString());
      const TFormat* f = format ? FindFormat(format->Category, format->Format) : nullptr;
      if (!f || !options) {
        AProblems << QString("[params] ") +
                         QString("row %1 has the format %2 and options %3, which name no choice")
                             .arg(r)
                             .arg(row.FormatCode, row.OptionCode);
        continue;
      }
      TParameterSet params;
      LoadParameterSet(params, format->Category, format->Format);
      TOptionTexts texts;
      for (int l = 0; l < kOptionListCount; ++l) {
        const auto items = ItemListItems(f->Options[l].List);
        const int index = (*options)[l];
        texts[l] = index >= 0 && index < static_cast<int>(items.size()) ? items[index] : "";
      }
      ReadOptionChoices(params, texts);
      for (int l = 0; l < kOptionListCount; ++l) {
        const TColumnText cell = OptionColumnText(params, static_cast<TOptionList>(l));
        const QString expected = QString::fromStdString(cell.Text);
        // A bit rate of no value: the engine's default, or nothing handed on (a format without
        // that stream).
        auto none = [](const QString& AText) { return AText == "-1" || AText == "-1000"; };
        const bool bitrate = cell.Column == fcVideoBitrate || cell.Column == fcAudioBitrate;
        if (f_->Text(r, cell.Column) != expected &&
            !(bitrate && none(expected) && none(f_->Text(r, cell.Column))))
          AProblems << QString("[params] ") +
                           QString(
                               "row %1 (%2, options %3) converts with \"%4\" in column %5 where "
                               "its options say \"%6\" (%7)")
                               .arg(r)
                               .arg(row.FormatCode, row.OptionCode, f_->Text(r, cell.Column))
                               .arg(cell.Column)
                               .arg(expected, QString::fromUtf8(texts[l].c_str()));
      }
    }
  }

  // The input's duration as ffprobe tells it (cached).
  double InputSeconds(const QString& AInput) {
    auto found = inputSeconds_.find(AInput);
    if (found == inputSeconds_.end())
      found = inputSeconds_.insert(AInput, ProbeDuration(AInput));
    return found.value();
  }

  // A finished row's output decodes whole, lasts as long as its part (or the row says it is
  // shorter) and has the frame rate its options chose.
  void CheckFinished(QStringList& AProblems) {
    for (int r = 0; r < Rows(); ++r) {
      const TConversionRow& row = W().Core().List().Row(r);
      if (row.Status.State != TRowState::Finished)
        continue;
      TFinished done;
      if (const auto found = finished_.find(RowKey(row)); found != finished_.end()) {
        done = found->second;
      } else {
        done.Output = W().RowOutputPath(r);
        done.Inputs = row.Source.Joined() ? row.Source.Inputs : QStringList{row.Caption};
        done.TrimStart = row.Source.TrimStart;
        done.TrimEnd = row.Source.TrimEnd;
        ChosenVideo(row, done);
      }
      // A later row wrote the same file (overwriting was chosen): that one is checked.
      if (lastWriter_.count(done.Output) && lastWriter_[done.Output] != RowKey(row))
        continue;
      QStringList params;
      for (int c = fcFormatCode; c < fcColumnCount; ++c)
        params << f_->Text(r, c);
      const QString what =
          QString("row %1 (%2; format, options and parameters: %3) shows it finished")
              .arg(r)
              .arg(row.Caption, params.join(" "));
      if (!QFileInfo::exists(done.Output)) {
        AProblems << QString("[finished] ") +
                         QString("%1, but its output %2 is not there").arg(what, done.Output);
        continue;
      }
      double expected = 0;
      for (const QString& input : done.Inputs)
        expected += std::max(InputSeconds(input), 0.0);
      if (done.TrimStart >= 0 || done.TrimEnd >= 0) {
        const double end = done.TrimEnd >= 0 ? std::min(done.TrimEnd / 1e6, expected) : expected;
        expected = end - std::max<int64_t>(done.TrimStart, 0) / 1e6;
      }
      bool damaged = false;
      for (const QString& input : done.Inputs)
        damaged = damaged || kDamaged.contains(QFileInfo(input).fileName());
      const TProbed& probed = ProbedOf(done.Output);
      const QString shown =
          W().lvFiles->model()->index(r, fcProgress).data(Qt::ToolTipRole).toString() +
          f_->Text(r, fcProgress);
      if (!probed.Errors.isEmpty() && !NoStream(probed) && Probe(done.Output).Errors.isEmpty())
        AProblems << QString("[early] ") +
                         QString("%1, but its output %2 was not whole yet (%3); now it is")
                             .arg(what, done.Output, probed.Errors.left(300));
      else if (!probed.Errors.isEmpty())
        AProblems << QString(NoStream(probed)         ? "[nostream] "
                             : OnlyTimeStamps(probed) ? "[dts] "
                                                      : "[finished] ") +
                         QString("%1, but its output %2 (%3) does not decode whole: %4")
                             .arg(what, done.Output, probed.Streams, probed.Errors.left(300));
      else if (expected <= 0)
        AProblems << QString("[finished] ") +
                         QString("%1, but its part lies outside its input (%2 s)")
                             .arg(what)
                             .arg(expected);
      else if (std::abs(probed.Duration - expected) > std::max(0.35, expected * 0.08) &&
               !(probed.Duration < expected && SaysShort(shown)))
        AProblems << QString(damaged ? "[shortdamaged] " : "[finished] ") +
                         QString("%1: its output %2 lasts %3 s, its part %4 s (the row says: %5)")
                             .arg(what, done.Output)
                             .arg(probed.Duration)
                             .arg(expected)
                             .arg(shown);
      else if (done.HasVideo && done.Fps > 0 && probed.Fps > 0 &&
               std::abs(probed.Fps - done.Fps) > done.Fps * 0.03 &&
               std::abs(probed.AverageFps - done.Fps) > done.Fps * 0.03)
        AProblems << QString("[fps] ") +
                         QString("%1: its output %2 has %3 pictures a second, its options chose %4")
                             .arg(what, done.Output)
                             .arg(probed.Fps)
                             .arg(done.Fps);
    }
  }

  // A file without sound or pictures (the output of a subtitle file taken for a row).
  static bool NoStream(const TProbed& AProbed) {
    return AProbed.Errors.contains("does not contain any stream");
  }
  // Time stamps that go back or repeat (RealMedia's rv20 at 23.97 pictures a second, as the
  // ffmpeg tool writes it too) and nothing worse.
  static bool OnlyTimeStamps(const TProbed& AProbed) {
    for (const QString& line : AProbed.Errors.split('\n', Qt::SkipEmptyParts))
      if (!line.contains("non monotonically increasing dts") && !line.startsWith("exit"))
        return false;
    return true;
  }

  // The row says its output is shorter than its part.
  static bool SaysShort(const QString& AText) {
    return AText.contains("短") || AText.contains("读到") || AText.contains("警告");
  }

  // Every row shows its estimated size (but for inputs that are not what they say).
  void CheckEstimates(QStringList& AProblems) {
    for (int r = 0; r < Rows(); ++r) {
      const TConversionRow& row = W().Core().List().Row(r);
      bool damaged = false;
      for (const QString& input :
           row.Source.Joined() ? row.Source.Inputs : QStringList{row.Caption})
        damaged = damaged || kDamaged.contains(QFileInfo(input).fileName());
      if (damaged || !IsMedia(row.Caption) || row.Status.State == TRowState::Missing)
        continue;
      const QString shown = W().lvFiles->model()->index(r, kEstimateColumn).data().toString();
      if (shown.isEmpty())
        AProblems << QString("[estimate] ") +
                         QString("row %1 (%2, format %3%4) shows no estimated size")
                             .arg(r)
                             .arg(row.Caption, row.FormatCode,
                                  row.Source.Joined() ? QString(", joined") : QString());
    }
  }

  bool Fail(const QString& AWhat) {
    Say(QString("\nWALK FAILED: seed %1, step %2 of %3\n  broken: %4\n  the steps:\n    %5\n"
                "  replay: VARNOSK_WALK_SEEDS=%1 VARNOSK_WALK_STEPS=%2%6\n")
            .arg(seed_)
            .arg(step_)
            .arg(steps_)
            .arg(AWhat, history_.join("\n    "),
                 qEnvironmentVariableIsSet("VARNOSK_WALK_ONLY")
                     ? " VARNOSK_WALK_ONLY=" + qEnvironmentVariable("VARNOSK_WALK_ONLY")
                     : QString()));
    return false;
  }

  const uint32_t seed_;
  const int steps_;
  std::mt19937 rng_;
  int step_ = 0;
  QTemporaryDir root_;
  QString media_, outA_, outB_, tmp_;
  QByteArray oldTmp_;
  std::unique_ptr<TWindowFixture> f_;
  QStringList history_;
  QStringList stepProblems_, figureFaults_;
  QMap<QString, QByteArray> inputs_;
  QStringList planted_;
  TTree outsideBefore_, outputsBefore_;
  QHash<QString, int> seenInRun_;  // an output folder's file: the run it appeared in
  bool overwriteSeen_ = false;
  int runId_ = 0;
  bool runGoing_ = false;
  int lastTitle_ = -1, lastStatus_ = -1, lastDone_ = -1;
  QHash<quint64, int> rowPercent_;
  std::map<QString, TFinished> finished_;  // by RowKey
  std::map<QString, QString> lastWriter_;  // output path -> RowKey of the row that wrote it
  QHash<QString, TProbed> probed_;
  QHash<QString, double> inputSeconds_;
  qsizetype logSeen_ = 0;
};

QList<uint32_t> SeedsFromEnvironment() {
  QList<uint32_t> seeds;
  for (const QString& s : qEnvironmentVariable("VARNOSK_WALK_SEEDS").split(',', Qt::SkipEmptyParts))
    seeds << s.trimmed().toUInt();
  return seeds;
}

}  // namespace

class WindowWalkTest : public QObject {
  Q_OBJECT

private slots:
  void walk() {
    QVERIFY2(Clips().ok, "the clips could not be made");
    const int steps = qEnvironmentVariableIsSet("VARNOSK_WALK_STEPS")
                          ? qEnvironmentVariableIntValue("VARNOSK_WALK_STEPS")
                          : kDefaultSteps;
    const double minutes = qEnvironmentVariable("VARNOSK_WALK_MINUTES").toDouble();
    QList<uint32_t> seeds = SeedsFromEnvironment();
    if (seeds.isEmpty() && minutes <= 0)
      seeds = QList<uint32_t>(std::begin(kDefaultSeeds), std::end(kDefaultSeeds));
    QElapsedTimer clock;
    clock.start();
    std::random_device fresh;
    int walked = 0, failed = 0, stepsWalked = 0;
    QStringList failures;
    for (int i = 0;; ++i) {
      uint32_t seed = 0;
      if (i < seeds.size())
        seed = seeds[i];
      else if (minutes > 0 && clock.elapsed() < minutes * 60000)
        seed = fresh() % 1000000000u;
      else
        break;
      bool ok = false;
      {
        TWalk walk(seed, steps);
        ok = walk.Run();
        stepsWalked += walk.StepsWalked();
      }
      ++walked;
      if (!ok) {
        ++failed;
        failures << QString::number(seed);
      }
    }
    Say(QString("walked %1 seeds, %2 steps in %3 s; %4 failed%5")
            .arg(walked)
            .arg(stepsWalked)
            .arg(clock.elapsed() / 1000)
            .arg(failed)
            .arg(failures.isEmpty() ? QString() : ": " + failures.join(" ")));
    QVERIFY2(failures.isEmpty(), qPrintable("walks failed: " + failures.join(" ")));
  }
};

QTEST_MAIN(WindowWalkTest)
#include "window_walk_test.moc"
