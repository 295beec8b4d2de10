// What each row of the main window's list costs, headless: memory, open files, and the time to
// add, remove and clear the rows.
//
//   list_rows_bench <folder> <rows>
//
// The first <rows> files of <folder> (in name order, at least two) arrive as files named on the
// command line do. The window keeps its list as the program does. Prints the open-file limit on
// one line, then one line whose fields appear as they are measured (a bench stopped by a
// timeout keeps what it had):
//   rows     the rows the add listed
//   add s    from the add to its end, the view repainted
//   MB, KB/row  resident memory above the empty shown window, in all and per row
//   fds      open file descriptors with the rows listed
//   select s all rows selected (as Ctrl+A does)
//   remove s "删除选择" with every row selected, the view repainted
//   re-add s the same files added again
//   clear s  "清空文件"
//   fds, MB after  descriptors and memory above the empty window once the list is cleared
// Memory is read after malloc_trim(0) (freed memory the allocator still holds would otherwise
// count) and once two readings 100 ms apart agree, so the list's writer thread has finished.
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QThread>
#include <QTreeView>

#include <dirent.h>
#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>

#include "app/core/add_controller.h"
#include "app/core/app_core.h"
#include "app/core/list_store.h"
#include "app/core/qt_dispatcher.h"
#include "app/file_list_model.h"
#include "app/main_window.h"
#include "settings/options_dialog.h"

namespace {

// Resident memory in MB.
double ResidentMb() {
  long pages = 0, resident = 0;
  if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2)
      resident = 0;
    std::fclose(statm);
  }
  return resident * static_cast<double>(::sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// The window's pending events handled, the views painted.
void Settle() {
  for (int i = 0; i < 3; ++i)
    QApplication::processEvents(QEventLoop::AllEvents, 50);
}

// Resident memory once it is steady: the allocator's free memory returned, the pending events
// handled, two readings 100 ms apart within 0.25 MB (5 s at most).
double SteadyResidentMb() {
  double last = -1;
  for (int i = 0; i < 50; ++i) {
    Settle();
    ::malloc_trim(0);
    const double now = ResidentMb();
    if (last >= 0 && std::abs(now - last) < 0.25)
      return now;
    last = now;
    QThread::msleep(100);
  }
  return last;
}

// Open file descriptors of the process (the listing's own one not counted).
int OpenFiles() {
  DIR* dir = ::opendir("/proc/self/fd");
  if (!dir)
    return -1;
  int count = 0;
  while (const dirent* entry = ::readdir(dir))
    if (entry->d_name[0] != '.')
      ++count;
  ::closedir(dir);
  return count - 1;
}

// Runs AWork and returns the seconds until the window has handled what it posted.
double Timed(const std::function<void()>& AWork) {
  QElapsedTimer wall;
  wall.start();
  AWork();
  Settle();
  return wall.elapsed() / 1000.0;
}

// Adds AFiles as files named on the command line arrive and waits for the add's end (10 minutes
// at most); returns its seconds, or -1 when it did not end.
double AddFiles(TForm1& AWindow, const QStringList& AFiles) {
  bool ended = false;
  const QMetaObject::Connection done = QObject::connect(
      &AWindow.Core().Adder(), &TAddController::WalkEnded, [&ended] { ended = true; });
  QElapsedTimer wall;
  wall.start();
  AWindow.AddCommandLinePaths(AFiles);
  ended = ended || !AWindow.Adding();  // a short list is added at once, without a walk
  while (!ended && wall.elapsed() < 600000)
    QApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
  QObject::disconnect(done);
  if (!ended)
    return -1;
  Settle();
  return wall.elapsed() / 1000.0;
}

// One field of the line, shown at once.
void Field(const char* AFormat, double AValue) {
  std::printf(AFormat, AValue);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  // An older build kept every listed row's input file open: the soft limit goes up to the hard
  // one so that its long lists can be listed at all and compared.
  rlimit files{};
  if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
    files.rlim_cur = files.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &files);
  }
  ::getrlimit(RLIMIT_NOFILE, &files);
  std::printf("open-file limit %llu\n", static_cast<unsigned long long>(files.rlim_cur));
  std::fflush(stdout);

  QApplication app(argc, argv);
  const int count = argc > 2 ? std::atoi(argv[2]) : 0;
  if (argc < 3 || count < 2) {
    std::fprintf(stderr, "usage: list_rows_bench <folder> <rows (2 or more)>\n");
    return 2;
  }
  const QDir folder(QString::fromLocal8Bit(argv[1]));
  QStringList paths;
  for (const QString& name : folder.entryList(QDir::Files, QDir::Name)) {
    if (paths.size() == count)
      break;
    paths << folder.absoluteFilePath(name);
  }
  if (paths.size() < count) {
    std::fprintf(stderr, "list_rows_bench: %s holds %lld files, fewer than %d\n", argv[1],
                 static_cast<long long>(paths.size()), count);
    return 2;
  }

  TQtDispatcher dispatcher;
  TMainWindowServices services;
  int warnings = 0;
  services.showWarning = [&warnings](QWidget*, const QString&, const QString&) { ++warnings; };
  services.powerOff = [] {};
  services.playSound = [](const QString&) {};
  TForm1 window(services);
  TForm5 options(&window);
  window.SetOptionsDialog(&options);
  TListStore store(window.Core());  // as the program keeps its list
  window.show();
  const double empty = SteadyResidentMb();
  const int emptyFiles = OpenFiles();

  std::printf("%6d", count);
  const double add = AddFiles(window, paths);
  const int rows = window.filesModel->rowCount();
  std::printf(" %6d", rows);
  Field(" %8.2f", add);
  if (add < 0 || rows == 0) {
    std::printf("\nlist_rows_bench: the add %s\n", add < 0 ? "did not end" : "listed no rows");
    return 1;
  }
  const double listed = SteadyResidentMb() - empty;
  Field(" %8.1f", listed);
  Field(" %7.1f", listed * 1024 / rows);
  Field(" %6.0f", OpenFiles());

  Field(" %8.2f", Timed([&] {
          window.lvFiles->setFocus();
          window.lvFiles->selectAll();
        }));
  Field(" %8.2f", Timed([&] { window.actRemove->trigger(); }));
  const int leftAfterRemove = window.filesModel->rowCount();

  Field(" %8.2f", AddFiles(window, paths));
  const int readded = window.filesModel->rowCount();
  Field(" %8.2f", Timed([&] { window.actClear->trigger(); }));
  const int leftAfterClear = window.filesModel->rowCount();
  Field(" %6.0f", OpenFiles());
  Field(" %8.1f", SteadyResidentMb() - empty);
  std::printf("\n");
  // What a reading of the line would not show.
  std::printf("empty window: %.1f MB, %d fds\n", empty, emptyFiles);
  if (leftAfterRemove != 0 || readded != rows || leftAfterClear != 0 || warnings != 0)
    std::printf("rows left after remove %d, re-added %d, left after clear %d, warnings %d\n",
                leftAfterRemove, readded, leftAfterClear, warnings);
  return 0;
}
