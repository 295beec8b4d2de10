// `varnosk --batch`: the window's add commands and run without showing a window.
#pragma once

#include <QString>
#include <QStringList>

#include <optional>

#include "app/core/row_edits.h"
#include "presets/catalogue.h"
#include "presets/option_code.h"

// The exit codes of a batch; job runners rely on them, so they never change.
enum TBatchExitCode {
  kBatchConverted = 0,          // every row finished
  kBatchSomeFailed = 1,         // a file could not be added or a row did not finish
  kBatchUsage = 2,              // bad usage (a usage text goes to standard error)
  kBatchFolderNotWritable = 3,  // the output folder cannot be created or written
};

// What the arguments that follow "--batch" ask for.
struct TBatchArguments {
  bool Help = false;  // --help: the usage text, nothing else
  std::optional<TFormatRef> Format;
  std::optional<TOptionIndexes> Options;
  QString Out;
  int Threads = 0;  // 0: the setting's
  bool Overwrite = false;
  bool Again = false;  // convert rows again that an earlier batch finished (else passed by)
  bool Subfolders = false, KeepTree = false, KeepTime = false;
  bool Direct = false;
  bool Estimate = false;  // print the rows' estimated sizes, convert nothing
  bool Json = false;      // --progress json
  bool Quiet = false;     // only what went wrong
  bool Verbose = false;   // the log and the encoders' own messages on standard error
  QStringList Inputs;     // command line and --list, in that order
  // --subtitles, --burn-subtitles, --subtitle-size: the subtitle fields of every row's edits;
  // SubtitlesBeside: the file beside each input (auto).
  TRowEdits Subtitles;
  bool SubtitlesBeside = false;
  TRowEdits Edits;  // what every row does to its file (--audio-track, --crop, ..., --reencode)
  // --trim START,END: the part of every input converted, microseconds; -1 from the start, to
  // the end.
  int64_t TrimStart = -1, TrimEnd = -1;
};

// Reads the arguments that follow "--batch" (the paths of a --list included). False for bad
// usage, with what is wrong in AProblem. Needs no application object.
bool ParseBatchArguments(const QStringList& AArguments, TBatchArguments& AParsed,
                         QString& AProblem);
// The usage text of `varnosk --batch --help`.
QString BatchUsage();
// The usage text for --help on standard output (kBatchConverted), or a problem with it on
// standard error (kBatchUsage).
int PrintBatchUsage(const QString& AProblem = {});

// The catalogue's formats, one a line: code, category and name (in the interface's language
// when its translation is installed), and the encoders the libraries lack, if any.
QString FormatListText();

// Runs a batch of parsed arguments (not Help); returns a TBatchExitCode. Needs the application
// object.
int RunBatch(const TBatchArguments& AArguments);
// Reads the arguments that follow "--batch" and runs the batch (or prints its usage).
int RunBatchCommand(const QStringList& AArguments);
