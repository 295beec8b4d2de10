// `varnosk --batch`: the window's add commands and run without showing a window.
#pragma once

#include <QStringList>

// The exit codes of a batch; job runners rely on them, so they never change.
enum TBatchExitCode {
  kBatchConverted = 0,          // every row finished
  kBatchSomeFailed = 1,         // a file could not be added or a row did not finish
  kBatchUsage = 2,              // bad usage (a usage text goes to standard error)
  kBatchFolderNotWritable = 3,  // the output folder cannot be created or written
};

// Runs a batch with the arguments that follow "--batch"; returns a TBatchExitCode.
int RunBatchCommand(const QStringList& AArguments);
