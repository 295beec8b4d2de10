// Start-up: the application object, then the main window, the about box and the options dialog,
// then the message loop. A few command-line modes render or report without a window.
#include <QApplication>
#include <QCommandLineParser>
#include <QDeadlineTimer>
#include <QFileInfo>
#include <QTimer>

#include <sys/resource.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>

#include "app/about_box.h"
#include "app/app_setup.h"
#include "app/batch_command.h"
#include "app/core/list_store.h"
#include "app/core/qt_dispatcher.h"
#include "app/engine_preview_window.h"
#include "app/file_list_model.h"
#include "app/guarded_application.h"
#include "app/main_window.h"
#include "app/screen_widget.h"
#include "app/single_instance.h"
#include "app/snapshot_command.h"
#include "media/player/player.h"
#include "media/probe/report.h"
#include "settings/options_dialog.h"

namespace {

// Renders a widget into a PNG file; returns the process exit code.
int SaveScreenshot(QWidget& widget, const QString& file) {
  widget.show();
  QApplication::processEvents();
  if (!widget.grab().save(file, "PNG")) {
    std::fprintf(stderr, "varnosk: cannot write %s\n", file.toLocal8Bit().constData());
    return 1;
  }
  return 0;
}

// Lets the preview of a selected row show its first picture (at most a few seconds).
void WaitForPreviewPicture(TForm1& AWindow) {
  QDeadlineTimer deadline(10000);
  while (!deadline.hasExpired() &&
         (!AWindow.PreviewPlayer().Paused() || AWindow.pnlScreen->DisplayImage().isNull()))
    QApplication::processEvents(QEventLoop::AllEvents, 20);
  QApplication::processEvents();
}

// The Qt platform of a mode that renders without showing a window, when none is chosen:
// screenshots take the offscreen one, as --snapshot-at does. Null: the window's mode.
const char* HeadlessPlatform(int argc, char* argv[]) {
  for (int i = 1; i < argc; ++i) {
    QByteArray a(argv[i]);
    if (a == "--screenshot" || a == "--screenshot-options" || a == "--snapshot-at")
      return "offscreen";
  }
  return nullptr;
}

// The options of the window's command line.
void DescribeCommandLine(QCommandLineParser& parser) {
  parser.setApplicationDescription("Varnosk — 音频、视频批量格式转换");
  parser.addHelpOption();
  parser.addVersionOption();
  parser.addOption({"probe", "Print the information text of each FILE and exit."});
  parser.addOption({"screenshot", "Render the main window into FILE.png and exit.", "FILE"});
  parser.addOption(
      {"screenshot-options", "Render the options dialog into FILE.png and exit.", "FILE"});
  parser.addOption(
      {"format", "With --screenshot: choose the catalogue format CODE (e.g. 500) first.", "CODE"});
  parser.addOption({"batch", "Convert FILE... without a window (see --batch --help)."});
  parser.addOption({"formats", "List every format CODE with its category and name, and exit."});
  parser.addOption({"snapshot-at",
                    "Write the picture at SECONDS of FILE to OUT (.bmp .jpg .gif .png).",
                    "SECONDS"});
  parser.addOption({"start",
                    "Start converting at once: the list kept from the last time and the "
                    "FILEs added now (as \"开始\" does)."});
  parser.addPositionalArgument("FILE",
                               "Files and folders to add (with --screenshot: the last "
                               "one added is selected).");
}

// The command line only asks for text (help, the version, the format list): that needs no
// display, and is printed before any window system is asked for one. (Other options it does
// not know may be the window system's own, such as -platform.)
bool OnlyText(const QStringList& AArguments) {
  QCommandLineParser parser;
  DescribeCommandLine(parser);
  parser.parse(AArguments);
  return parser.isSet("help") || parser.isSet("help-all") || parser.isSet("version") ||
         parser.isSet("formats");
}

// The window system's own options (Qt's), which the application object takes from the command
// line: true when they are followed by a value of their own.
struct TWindowSystemOption {
  const char* Name;
  bool TakesValue;
};
constexpr TWindowSystemOption kWindowSystemOptions[] = {{"platform", true},
                                                        {"platformpluginpath", true},
                                                        {"platformtheme", true},
                                                        {"plugin", true},
                                                        {"qwindowgeometry", true},
                                                        {"geometry", true},
                                                        {"qwindowicon", true},
                                                        {"icon", true},
                                                        {"qwindowtitle", true},
                                                        {"title", true},
                                                        {"session", true},
                                                        {"display", true},
                                                        {"name", true},
                                                        {"style", true},
                                                        {"stylesheet", true},
                                                        {"dialogs", true},
                                                        {"visual", true},
                                                        {"ncols", true},
                                                        {"im", true},
                                                        {"inputstyle", true},
                                                        {"reverse", false},
                                                        {"nograb", false},
                                                        {"dograb", false},
                                                        {"sync", false},
                                                        {"widgetcount", false},
                                                        {"cmap", false},
                                                        {"testability", false},
                                                        {"qmljsdebugger", false}};

// The first argument of AArguments (the program's name first) that is an option neither the
// program nor the window system knows, as it was typed; empty when there is none.
QString UnknownOption(const QStringList& AArguments) {
  QStringList own{AArguments.value(0)};
  for (qsizetype i = 1; i < AArguments.size(); ++i) {
    const QString& a = AArguments[i];
    if (a == "--") {
      own << AArguments.mid(i);
      break;
    }
    const QString name =
        a.startsWith('-') ? a.mid(a.startsWith("--") ? 2 : 1).section('=', 0, 0) : QString();
    const auto system =
        std::find_if(std::begin(kWindowSystemOptions), std::end(kWindowSystemOptions),
                     [&](const TWindowSystemOption& o) { return name == QLatin1String(o.Name); });
    if (name.isEmpty() || system == std::end(kWindowSystemOptions))
      own << a;
    else if (system->TakesValue && !a.contains('='))
      ++i;  // its value
  }
  QCommandLineParser parser;
  DescribeCommandLine(parser);
  parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
  parser.parse(own);
  const QStringList unknown = parser.unknownOptionNames();
  if (unknown.isEmpty())
    return {};
  for (const QString& a : own)
    if (a.startsWith('-') &&
        a.mid(a.startsWith("--") ? 2 : 1).section('=', 0, 0) == unknown.first())
      return a;
  return "--" + unknown.first();
}

// Prints the text the command line asks for (or its error) without a window system.
int PrintText(int argc, char* argv[]) {
  QCoreApplication core(argc, argv);
  SetUpApplication(core, false);
  QCommandLineParser parser;
  DescribeCommandLine(parser);
  // Help and the version come whatever else is there (the window system's own options too).
  parser.parse(QCoreApplication::arguments());
  if (parser.isSet("help"))
    parser.showHelp();
  if (parser.isSet("version"))
    parser.showVersion();
  parser.process(core);  // errors end here, as does --help-all
  std::fputs(FormatListText().toLocal8Bit().constData(), stdout);
  return 0;
}

// A batch: the application core under a QCoreApplication, no window system at all.
int RunBatchProcess(int argc, char* argv[], const TBatchArguments& ABatch) {
  TGuardedCoreApplication core(argc, argv);
  if (!SetUpApplication(core, false))
    std::fprintf(stderr, "varnosk: a translation of the interface was not found\n");
  TQtDispatcher dispatcher;
  // Every row has ended, its output is written and closed and every line is printed: the
  // process ends here rather than tearing down the core, Qt and a hundred media libraries,
  // which would only touch memory and time.
  const int code = RunBatch(ABatch);
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(code);
}

}  // namespace

int main(int argc, char* argv[]) {
  // A write to a closed pipe fails the one task that made it instead of ending the process.
  std::signal(SIGPIPE, SIG_IGN);
  // A run of many files converts several at once, each with its inputs and outputs open, and
  // several hundred at once for a while when the list is added: more descriptors than the usual
  // soft limit of 1024 may be needed.
  if (rlimit files{}; ::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < 65536 &&
                      files.rlim_cur < files.rlim_max) {
    files.rlim_cur = std::min<rlim_t>(files.rlim_max, 65536);
    ::setrlimit(RLIMIT_NOFILE, &files);
  }

  // Modes that need no window run before the application object exists.
  if (argc >= 2 && std::strcmp(argv[1], "--probe") == 0)
    return RunProbeCommand(std::vector<std::string>(argv + 2, argv + argc), std::cout);

  QStringList arguments;
  for (int i = 0; i < argc; ++i)
    arguments << QString::fromLocal8Bit(argv[i]);
  const bool batchRun = argc >= 2 && std::strcmp(argv[1], "--batch") == 0;
  TBatchArguments batch;
  if (batchRun) {
    // Its help and its usage errors need no display either.
    QString problem;
    if (!ParseBatchArguments(arguments.mid(2), batch, problem))
      return PrintBatchUsage(problem);
    if (batch.Help)
      return PrintBatchUsage();
  } else if (!(argc >= 2 && std::strcmp(argv[1], "--snapshot-at") == 0)) {
    // An option nobody knows is told before any window system is asked for a display.
    if (const QString unknown = UnknownOption(arguments); !unknown.isEmpty()) {
      std::fprintf(stderr, "varnosk: unknown option %s (varnosk --help lists the options)\n",
                   unknown.toLocal8Bit().constData());
      return 2;
    }
    if (OnlyText(arguments))
      return PrintText(argc, argv);
  }
  // SVT-AV1 writes its information lines to standard error itself: it keeps to its errors
  // unless a batch is verbose (or the environment chose a level).
  if (!batch.Verbose && qEnvironmentVariableIsEmpty("SVT_LOG"))
    qputenv("SVT_LOG", "1");
  if (batchRun)
    return RunBatchProcess(argc, argv, batch);

  if (const char* platform = HeadlessPlatform(argc, argv);
      platform && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
    qputenv("QT_QPA_PLATFORM", platform);

  TGuardedApplication app(argc, argv);
  if (!SetUpApplication(app))
    std::fprintf(stderr, "varnosk: a translation of the interface was not found\n");

  TQtDispatcher dispatcher;
  if (argc >= 2 && std::strcmp(argv[1], "--snapshot-at") == 0)
    return RunSnapshotAtCommand(QApplication::arguments().mid(2));

  QCommandLineParser parser;
  DescribeCommandLine(parser);
  parser.process(app);
  const QString screenshot = parser.value("screenshot");

  QStringList paths;
  for (const QString& f : parser.positionalArguments())
    paths << QFileInfo(f).absoluteFilePath();
  // A window of this settings folder is open: it takes the files, and this start ends.
  const bool windowMode = !parser.isSet("screenshot") && !parser.isSet("screenshot-options");
  TSingleInstance instance;
  if (windowMode) {
    if (TSingleInstance::HandOff(paths))
      return 0;
    instance.Listen();
  }

  // The windows in their order: the main window, the about box, the options dialog (which
  // loads its settings as it is created).
  TAboutBox* aboutBox = nullptr;
  TMainWindowServices services;
  services.showAbout = [&aboutBox](QWidget*) {
    if (aboutBox)
      aboutBox->exec();
  };
  InstallQtPreviewWindows();
  TForm1 mainWindow(services);
  app.SetUncaughtHandler([&mainWindow](const QString& AWhat) { mainWindow.ReportError(AWhat); });
  // Taken back before the window goes (its destruction still delivers events).
  struct THandlerBack {
    TGuardedApplication& app;
    ~THandlerBack() { app.SetUncaughtHandler({}); }
  } handlerBack{app};
  TAboutBox about(&mainWindow);
  aboutBox = &about;
  TForm5 options(&mainWindow);
  mainWindow.SetOptionsDialog(&options);

  if (parser.isSet("screenshot")) {
    if (parser.isSet("format")) {
      const auto format = DecodeFormatCode(parser.value("format").toStdString());
      if (!format) {
        std::fprintf(stderr, "varnosk: --format needs a format code of the catalogue\n");
        return 2;
      }
      mainWindow.SelectCategory(format->Category);
      mainWindow.SelectFormat(format->Format);
    }
    if (!paths.isEmpty() && mainWindow.PrepareAdd()) {
      mainWindow.AddFileList(paths);
      mainWindow.SelectRow(mainWindow.filesModel->rowCount() - 1);  // opens the preview
      WaitForPreviewPicture(mainWindow);
    }
    return SaveScreenshot(mainWindow, screenshot);
  }
  if (parser.isSet("screenshot-options"))
    return SaveScreenshot(options, parser.value("screenshot-options"));

  // The list of the last time comes back; every change from now on is kept.
  TListStore listStore(mainWindow.Core());
  listStore.Restore();
  mainWindow.AttachSingleInstance(instance);
  mainWindow.show();
  const bool startNow = parser.isSet("start");
  if (!paths.isEmpty() || startNow)
    QTimer::singleShot(0, &mainWindow, [&] {
      mainWindow.Guard([&] {
        if (!paths.isEmpty())
          mainWindow.AddCommandLinePaths(paths);
        if (startNow)
          mainWindow.btnStartClick();
      });
    });
  return app.exec();
}
