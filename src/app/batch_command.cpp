#include "app/batch_command.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QTemporaryFile>
#include <QTextStream>
#include <QTimer>

#include <cstdio>

#include "app/file_list_model.h"
#include "app/list_texts.h"
#include "app/main_window.h"
#include "presets/option_code.h"
#include "settings/options_dialog.h"

namespace {

const char kUsage[] =
    "Usage: varnosk --batch --format CODE [--options CODE12] [--out DIR] [--threads N]\n"
    "                       [--overwrite] [--subfolders] [--keep-tree] [--keep-time]\n"
    "                       [--direct] [--list FILE|-] [--progress json] FILE|FOLDER...\n"
    "  --format CODE     output format code, 100 x (category + 1) + format (e.g. 100 = MP3)\n"
    "  --options CODE12  six two-digit option entries: resolution, video bitrate, audio\n"
    "                    bitrate, aspect, frame rate, sample rate (default: the format's)\n"
    "  --out DIR         output folder (default: the program's output folder setting)\n"
    "  --threads N       files converted at the same time, 1 to 19 (default: the setting)\n"
    "  --overwrite       overwrite existing outputs instead of numbering new names\n"
    "  --subfolders      a FOLDER also gives the files of all its sub-folders\n"
    "  --keep-tree       outputs of a FOLDER's sub-folders go to the same sub-folders\n"
    "                    of the output folder\n"
    "  --keep-time       each converted output gets its input's modification time\n"
    "                    (the three are on as well when the options dialog chose them)\n"
    "  --direct          write each output directly instead of through a hidden work\n"
    "                    folder beside it (then an interrupted row starts over)\n"
    "  --list FILE       also convert the files and folders FILE names, one a line\n"
    "                    (- reads them from standard input)\n"
    "  --progress json   report on standard output as one JSON object a line: each\n"
    "                    progress report, each row that continues an earlier run's\n"
    "                    work (state resumed) and each ended row (input, output,\n"
    "                    percent, time, size, state, error)\n"
    "A row interrupted before (killed, stopped) continues where its work ended when the\n"
    "same batch runs again.\n"
    "Exit status: 0 every row converted, 1 some rows failed, 2 bad usage,\n"
    "3 the output folder cannot be written.\n";

int Usage(const QString& problem) {
  std::fprintf(stderr, "varnosk: %s\n%s", problem.toLocal8Bit().constData(), kUsage);
  return kBatchUsage;
}

// The paths of a list file, one a line; empty lines are skipped. False when it cannot be read.
bool ReadList(const QString& AName, QStringList& APaths) {
  QFile file;
  const bool opened = AName == "-" ? file.open(stdin, QIODevice::ReadOnly)
                                   : (file.setFileName(AName), file.open(QIODevice::ReadOnly));
  if (!opened)
    return false;
  QTextStream in(&file);
  in.setEncoding(QStringConverter::Utf8);
  for (QString line; in.readLineInto(&line);) {
    if (line.endsWith('\r'))
      line.chop(1);
    if (!line.isEmpty())
      APaths << line;
  }
  return true;
}

// The output folder exists (or can be made) and a file can be created in it.
bool FolderWritable(const QString& AFolder) {
  if (AFolder.isEmpty() || !QDir().mkpath(AFolder))
    return false;
  QTemporaryFile probe(AFolder + "/.varnosk-XXXXXX");
  return probe.open();
}

void Print(const QString& line) {
  std::fprintf(stdout, "%s\n", line.toLocal8Bit().constData());
  std::fflush(stdout);
}

void PrintJson(const QJsonObject& AObject) {
  std::fprintf(stdout, "%s\n", QJsonDocument(AObject).toJson(QJsonDocument::Compact).constData());
  std::fflush(stdout);
}

// One report line of --progress json. Absent values are null.
QJsonObject JsonRecord(const QString& AInput, const QString& AOutput, const QString& AState) {
  return {
      {"input", AInput},         {"output", AOutput.isEmpty() ? QJsonValue() : QJsonValue(AOutput)},
      {"percent", QJsonValue()}, {"time", QJsonValue()},
      {"size", QJsonValue()},    {"state", AState},
      {"error", QJsonValue()}};
}

}  // namespace

int RunBatchCommand(const QStringList& AArguments) {
  std::optional<TFormatRef> format;
  std::optional<TOptionIndexes> options;
  QString out;
  int threads = 0;
  bool overwrite = false;
  bool subfolders = false, keepTree = false, keepTime = false;
  bool direct = false;
  bool json = false;
  QStringList inputs;
  for (qsizetype i = 0; i < AArguments.size(); ++i) {
    const QString& a = AArguments[i];
    auto value = [&](QString& into) {
      if (i + 1 >= AArguments.size())
        return false;
      into = AArguments[++i];
      return true;
    };
    QString v;
    if (a == "--format") {
      if (!value(v) || !(format = DecodeFormatCode(v.toStdString())))
        return Usage("--format needs a format code of the catalogue");
    } else if (a == "--options") {
      if (!value(v) || !(options = DecodeOptionCode(v.toStdString())))
        return Usage("--options needs twelve digits");
    } else if (a == "--out") {
      if (!value(out) || out.isEmpty())
        return Usage("--out needs a folder");
    } else if (a == "--threads") {
      bool ok = false;
      if (!value(v) || (threads = v.toInt(&ok), !ok) || threads < 1 || threads > 19)
        return Usage("--threads needs a number from 1 to 19");
    } else if (a == "--overwrite") {
      overwrite = true;
    } else if (a == "--subfolders") {
      subfolders = true;
    } else if (a == "--keep-tree") {
      keepTree = true;
    } else if (a == "--keep-time") {
      keepTime = true;
    } else if (a == "--direct") {
      direct = true;
    } else if (a == "--list") {
      if (!value(v) || v.isEmpty())
        return Usage("--list needs a file name or -");
      if (!ReadList(v, inputs))
        return Usage("cannot read the list " + v);
    } else if (a == "--progress") {
      if (!value(v) || v != "json")
        return Usage("--progress needs the report kind json");
      json = true;
    } else if (a.startsWith("--")) {
      return Usage("unknown option " + a);
    } else {
      inputs << a;
    }
  }
  if (!format)
    return Usage("--format is required");
  if (inputs.isEmpty())
    return Usage("no input files");
  if (options && !OptionIndexesFit(format->Category, format->Format, *options))
    return Usage("--options names entries the format does not offer");
  // A format the window greys out cannot convert here either.
  const std::vector<std::string> missing = MissingEncoders(format->Category, format->Format);
  if (!missing.empty()) {
    QStringList names;
    for (const std::string& name : missing)
      names << QString::fromStdString(name);
    Print(QString::fromUtf8("varnosk: 缺少编码器：") + names.join(QString::fromUtf8("、")));
    return kBatchSomeFailed;
  }
  if (!out.isEmpty())
    out = QFileInfo(out).absoluteFilePath();

  TMainWindowServices services;
  QString lastWarning;
  services.showWarning = [&](QWidget*, const QString&, const QString& text) { lastWarning = text; };
  services.chooseFolder = [](QWidget*, const QString&, const QString&) { return QString(); };
  TForm1 window(services);
  TForm5 settings(&window);
  window.SetOptionsDialog(&settings);
  if (!out.isEmpty())
    window.SetOutputFolderForRun(out);
  if (threads > 0)
    window.SetThreadCountOverride(threads);
  if (overwrite)
    window.SetOverwriteOverride(0);
  // The switches add to what the options dialog chose (its boxes are the live settings).
  if (subfolders)
    settings.IncludeSubfoldersBox()->setChecked(true);
  if (keepTree)
    settings.KeepFolderTreeBox()->setChecked(true);
  if (keepTime)
    settings.KeepFileTimeBox()->setChecked(true);
  if (direct)
    window.SetResumableWriting(false);
  // A batch is run by scripts and job runners: the window's completion action (open the
  // output folder, power off, a sound) is not theirs to trigger.
  window.SetAfterDoneOverride(3);
  window.SelectCategory(format->Category);
  window.SelectFormat(format->Format);
  if (options)
    for (TOptionList l : kOptionCodeOrder)
      window.SetOptionIndex(l, (*options)[l]);
  if (!FolderWritable(window.FileOutPutPath())) {
    std::fprintf(stderr, "varnosk: cannot write into the output folder %s\n",
                 window.FileOutPutPath().toLocal8Bit().constData());
    return kBatchFolderNotWritable;
  }

  int exitCode = kBatchConverted;
  // A path that gave no row: a text line, or a failed record with --progress json.
  auto reportNotAdded = [&](const QString& AInput, const QString& AReason) {
    exitCode = kBatchSomeFailed;
    if (!json) {
      Print(AInput + ": " + AReason);
      return;
    }
    QJsonObject record = JsonRecord(AInput, QString(), "failed");
    record["error"] = AReason;
    PrintJson(record);
  };
  if (!window.PrepareAdd()) {
    Print("varnosk: " + window.mmoLog().value(window.mmoLog().size() - 1));
    return kBatchSomeFailed;
  }
  for (const QString& input : inputs) {
    const QString path = QFileInfo(input).absoluteFilePath();
    if (QFileInfo(path).isDir()) {
      const int before = window.filesModel->rowCount();
      window.AddFolderPath(path);
      if (window.filesModel->rowCount() == before)
        reportNotAdded(input, "在该目录没有发现可以用的视频或音频文件！");
      continue;
    }
    if (window.AddFileRow(path) != TForm1::arSuccess) {
      QString reason;
      for (qsizetype l = window.mmoLog().size() - 1; l >= 0 && reason.isEmpty(); --l)
        if (window.mmoLog()[l].startsWith("***"))
          reason = window.mmoLog()[l].mid(3);
      reportNotAdded(input, reason);
    }
  }
  if (window.filesModel->rowCount() == 0)
    return kBatchSomeFailed;

  auto outputOf = [&](int ARow) { return window.RowOutputPath(ARow); };
  QHash<int, double> convertedSeconds;  // per row, of its last progress report
  // A row that continues the work of an earlier run says where, once.
  QSet<int> resumed;
  QObject::connect(&window, &TForm1::RowProgress, [&](int ARow, const TProgressInfo& AInfo) {
    if (AInfo.ResumedFrom < 0 || resumed.contains(ARow))
      return;
    resumed.insert(ARow);
    const QString input = window.filesModel->Text(ARow, fcInputFile);
    if (!json) {
      Print(input + ": " +
            QString::fromUtf8("从 %1 继续").arg(SecToDate(AInfo.ResumedFrom / 1000000)));
      return;
    }
    QJsonObject record = JsonRecord(input, outputOf(ARow), "resumed");
    record["time"] = static_cast<double>(AInfo.ResumedFrom) / 1e6;
    PrintJson(record);
  });
  if (json) {
    QObject::connect(&window, &TForm1::RowProgress, [&](int ARow, const TProgressInfo& AInfo) {
      convertedSeconds[ARow] = static_cast<double>(AInfo.CurrentDuration) / 1e6;
      QJsonObject record =
          JsonRecord(window.filesModel->Text(ARow, fcInputFile), outputOf(ARow), "converting");
      if (AInfo.TotalDuration > 0)
        record["percent"] = static_cast<int>(AInfo.CurrentDuration * 100 / AInfo.TotalDuration);
      record["time"] = convertedSeconds[ARow];
      record["size"] = static_cast<qint64>(AInfo.CurrentSize);
      PrintJson(record);
    });
    QObject::connect(&window, &TForm1::RowEnded, [&](int ARow) {
      const QString progress = window.filesModel->Text(ARow, fcProgress);
      const QString error = window.RowError(ARow);
      const QString state = !error.isEmpty()     ? "failed"
                            : progress == "100%" ? "finished"
                                                 : "unfinished";
      QJsonObject record =
          JsonRecord(window.filesModel->Text(ARow, fcInputFile), outputOf(ARow), state);
      if (progress.endsWith('%'))
        record["percent"] = progress.chopped(1).toInt();
      if (const QFileInfo made(outputOf(ARow)); made.isFile())
        record["size"] = made.size();
      if (convertedSeconds.contains(ARow))
        record["time"] = convertedSeconds[ARow];
      if (!error.isEmpty())
        record["error"] = error;
      PrintJson(record);
    });
  }

  window.btnStartClick();
  // Sleeps only until the next event: the conversion's calls into this thread (log lines,
  // progress) are handled as soon as they come. The timer bounds each wait.
  QTimer wake;
  wake.start(50);
  while (!window.RunEnded())
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
  QCoreApplication::processEvents();
  for (int row = 0; row < window.filesModel->rowCount(); ++row) {
    const QString progress = window.filesModel->Text(row, fcProgress);
    const QString error = window.RowError(row);
    if (!json)
      Print(window.filesModel->Text(row, fcInputFile) + " -> " + outputOf(row) + ": " +
            (error.isEmpty() ? (progress.isEmpty() ? QString("N/A") : progress) : error));
    if (progress != "100%" || !error.isEmpty())
      exitCode = kBatchSomeFailed;
  }
  return exitCode;
}
