// Times adding every file of a folder to the main window's list, as "添加整个目录" does, with
// the files checked one after another on the window's thread and with the checks on worker
// threads, alternating, headless.
//
//   add_files_bench <folder> [runs] [threads]
//
// threads: the worker threads of the second road (default: the window's choice).
// The window keeps its list as the program does. Prints one line per add: the road, the wall
// time, the CPU time of the process, the longest pause of the window and the rows added. A pause is
// how long an event posted to the window's thread (by a watcher every 2 ms) waited before the
// window took it: what a click or a repaint waits for. The medians of each road follow.
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "app/core/list_store.h"
#include "app/core/qt_dispatcher.h"
#include "app/file_list_model.h"
#include "app/main_window.h"
#include "settings/options_dialog.h"

namespace {

double CpuSeconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec +
         usage.ru_stime.tv_usec / 1e6;
}

// Posts an event to the window's thread every 2 ms and records the longest wait for it.
class TPauseWatch {
public:
  explicit TPauseWatch(QObject* AReceiver) : receiver_(AReceiver) {
    thread_ = std::thread([this] {
      std::unique_lock lock(mutex_);
      while (!stop_) {
        const auto posted = std::chrono::steady_clock::now();
        taken_ = false;
        QMetaObject::invokeMethod(
            receiver_,
            [this, posted] {
              const auto waited = std::chrono::steady_clock::now() - posted;
              std::lock_guard guard(mutex_);
              longest_ = std::max<int64_t>(
                  longest_, std::chrono::duration_cast<std::chrono::microseconds>(waited).count());
              taken_ = true;
              cond_.notify_all();
            },
            Qt::QueuedConnection);
        // The next one once this one was taken, so a long pause is measured once; waiting
        // costs no processor time.
        cond_.wait(lock, [this] { return taken_ || stop_; });
        cond_.wait_for(lock, std::chrono::milliseconds(2), [this] { return stop_; });
      }
    });
  }
  // The window's thread, which takes the last event first.
  ~TPauseWatch() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    cond_.notify_all();
    thread_.join();
  }
  double LongestMs() {
    std::lock_guard lock(mutex_);
    return longest_ / 1000.0;
  }

private:
  QObject* receiver_;
  std::mutex mutex_;  // protects the fields below
  std::condition_variable cond_;
  bool stop_ = false;
  bool taken_ = false;
  int64_t longest_ = 0;
  std::thread thread_;
};

struct TResult {
  double wall, cpu, pause;
  int rows;
};

TResult AddFolder(const QString& AFolder, int AThreads, const QString& AOutput) {
  QDir(AOutput).removeRecursively();
  QDir().mkpath(AOutput);
  TMainWindowServices services;
  services.showWarning = [](QWidget*, const QString&, const QString&) {};
  TForm1 window(services);
  TForm5 options(&window);
  window.SetOptionsDialog(&options);
  window.SetOutputFolderForRun(AOutput);
  window.SetAddThreadCount(AThreads);
  TListStore store(window.Core());  // as the program keeps its list
  window.show();
  QApplication::processEvents();
  if (!window.PrepareAdd())
    return {0, 0, 0, -1};
  const double cpu = CpuSeconds();
  QElapsedTimer wall;
  TResult result{};
  {
    TPauseWatch watch(&window);
    wall.start();
    window.AddFolderPath(AFolder);
    result.wall = wall.elapsed() / 1000.0;
    result.cpu = CpuSeconds() - cpu;
    QApplication::processEvents();
    result.pause = watch.LongestMs();
  }
  result.rows = window.filesModel->rowCount();
  window.btnClearClick();
  return result;
}

double Median(std::vector<double> AValues) {
  std::sort(AValues.begin(), AValues.end());
  const size_t n = AValues.size();
  return n == 0 ? 0 : n % 2 ? AValues[n / 2] : (AValues[n / 2 - 1] + AValues[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  if (argc < 2) {
    std::fprintf(stderr, "usage: add_files_bench <folder> [runs] [threads]\n");
    return 2;
  }
  const QString folder = QString::fromLocal8Bit(argv[1]);
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  const int threads = argc > 3 ? std::max(1, std::atoi(argv[3])) : -1;
  const QString output = QDir::tempPath() + "/varnosk-add-bench-out";
  TQtDispatcher dispatcher;
  struct TRoad {
    const char* name;
    int threads;
    std::vector<double> wall, cpu, pause;
  };
  TRoad roads[] = {{"one after another", 0, {}, {}, {}}, {"worker threads", threads, {}, {}, {}}};
  std::printf("%-18s %8s %8s %10s %6s\n", "road", "wall s", "cpu s", "pause ms", "rows");
  for (int run = 0; run < runs; ++run)
    for (TRoad& road : roads) {
      const TResult r = AddFolder(folder, road.threads, output);
      if (r.rows < 0) {
        std::fprintf(stderr, "add_files_bench: the media libraries did not load\n");
        return 1;
      }
      road.wall.push_back(r.wall);
      road.cpu.push_back(r.cpu);
      road.pause.push_back(r.pause);
      std::printf("%-18s %8.2f %8.2f %10.1f %6d\n", road.name, r.wall, r.cpu, r.pause, r.rows);
      std::fflush(stdout);
    }
  std::printf("\nmedians of %d runs\n", runs);
  for (const TRoad& road : roads)
    std::printf("%-18s %8.2f %8.2f %10.1f\n", road.name, Median(road.wall), Median(road.cpu),
                Median(road.pause));
  QDir(output).removeRecursively();
  return 0;
}
