// The library loader: library sets, failures that unload a whole set, the log bridge installed
// with libavutil, and the codec lock.
#include <atomic>
#include <future>
#include <thread>

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/log.h>
}

#include "media/loader/ffmpeg_loader.h"
#include "media/log/logger.h"

namespace {

// Every library is unloaded before each test, so no test depends on what an earlier one loaded
// through the shared loader.
class Loader : public ::testing::Test {
protected:
  void SetUp() override {
    loader_.Unload(
        TLibraries{avCodec, avDevice, avFilter, avFormat, avUtil, swScale, myUtil, lbSDL});
  }
  // Restores log-bridge installation, which LoadingLibavutilInstallsTheLogBridge turns off.
  void TearDown() override { loader_.SetInstallLogger(true); }
  // A reference to the process-wide loader; its loaded libraries and last error text outlive each
  // test.
  TFFmpegLoader& loader_ = LoaderInstance();
};

}  // namespace

TEST_F(Loader, LibrarySetsOfTheComponents) {
  // The component sets: the probe set holds avcodec and myUtil but neither avfilter nor SDL, the
  // player set holds both, the engine set has no SDL, and no set holds avdevice.
  EXPECT_TRUE(ProbeLibraries.Contains(avCodec) && ProbeLibraries.Contains(myUtil));
  EXPECT_FALSE(ProbeLibraries.Contains(avFilter) || ProbeLibraries.Contains(lbSDL));
  EXPECT_TRUE(PlayerLibraries.Contains(lbSDL) && PlayerLibraries.Contains(avFilter));
  EXPECT_FALSE(EngineLibraries.Contains(lbSDL));
  for (TLibraries set : {ProbeLibraries, PlayerLibraries, EngineLibraries})
    EXPECT_FALSE(set.Contains(avDevice));

  EXPECT_TRUE(loader_.Load(EngineLibraries)) << loader_.LastErrMsg();
  EXPECT_TRUE(loader_.Loaded(EngineLibraries));
  // Loaded on a set is true only when each member is loaded, so the engine's load also satisfies
  // the probe set while the player set still lacks SDL.
  EXPECT_TRUE(loader_.Loaded(ProbeLibraries));
  EXPECT_FALSE(loader_.Loaded(PlayerLibraries));
  // The player's set after the engine's: only SDL is new (the player reports its version).
  ReportRuntimeVersion(lbSDL, [] { return SDLMajorVersion; });
  EXPECT_TRUE(loader_.Load(PlayerLibraries)) << loader_.LastErrMsg();
  EXPECT_TRUE(loader_.Loaded(lbSDL));
  // Unloading a single member makes the whole player set report not loaded, while the other
  // members, such as avformat, stay loaded.
  loader_.Unload(avCodec);
  EXPECT_FALSE(loader_.Loaded(PlayerLibraries));
  EXPECT_TRUE(loader_.Loaded(avFormat));
}

TEST_F(Loader, UnlinkedLibraryFailsAndUnloadsTheWholeSet) {
  ASSERT_TRUE(loader_.Load(avCodec));
  EXPECT_FALSE(loader_.Load(avDevice));
  // The expected text gives the file name of avdevice with a version number taken from the
  // avformat item.
  const std::string text = "Load library libavdevice.so." +
                           std::to_string(LibraryItem(avFormat).Version) +
                           " error: the library is not linked into this program";
  EXPECT_EQ(loader_.LastErrMsg(), text);
  // A failed single-library load leaves alone what earlier calls loaded.
  EXPECT_TRUE(loader_.Loaded(avCodec));

  // A failing set is rolled back whole, including avcodec, which was loaded before this call.
  EXPECT_FALSE(loader_.Load(TLibraries{avCodec, avDevice, avFormat}));
  EXPECT_FALSE(loader_.Loaded(avCodec));  // loaded before the call, unloaded with the set
  EXPECT_FALSE(loader_.Loaded(avFormat));

  // A later success keeps the last failure text.
  EXPECT_TRUE(loader_.Load(ProbeLibraries));
  // Success does not clear LastErrMsg, so it still holds the avdevice failure.
  EXPECT_EQ(loader_.LastErrMsg(), text);

  std::string component_error;
  // LoadAVLibSet copies the failure text into its out parameter and records the given folder as
  // LibraryPath even though the load fails.
  EXPECT_FALSE(LoadAVLibSet(TLibraries{avUtil, avDevice}, "/opt/varnosk/LibAV", component_error));
  EXPECT_EQ(component_error, text);
  EXPECT_EQ(loader_.LibraryPath(), "/opt/varnosk/LibAV");
  EXPECT_FALSE(AVLibSetLoaded(ProbeLibraries));
  EXPECT_TRUE(LoadAVLibSet(ProbeLibraries, "", component_error));
  EXPECT_TRUE(AVLibSetLoaded(ProbeLibraries));
  // After the set is unloaded, swscale is not loaded.
  UnloadAVLibSet(ProbeLibraries);
  EXPECT_FALSE(loader_.Loaded(swScale));
}

TEST_F(Loader, LibraryLinkedAboveTheLoaderLoadsOnceItReportsItsVersion) {
  const std::string file = LibraryItem(lbSDL).FileName;
  // With no version reporter, SDL is refused as not linked into this program.
  ReportRuntimeVersion(lbSDL, nullptr);
  EXPECT_FALSE(loader_.Load(lbSDL));
  EXPECT_EQ(loader_.LastErrMsg(),
            "Load library " + file + " error: the library is not linked into this program");

  // A reporter giving a different major version is refused with both numbers in the text, and SDL
  // stays unloaded.
  ReportRuntimeVersion(lbSDL, [] { return SDLMajorVersion + 1; });
  EXPECT_FALSE(loader_.Load(lbSDL));
  EXPECT_EQ(loader_.LastErrMsg(), "Load library " + file + " error: run-time major version " +
                                      std::to_string(SDLMajorVersion + 1) +
                                      " does not match the build's " +
                                      std::to_string(SDLMajorVersion));
  EXPECT_FALSE(loader_.Loaded(lbSDL));

  ReportRuntimeVersion(lbSDL, [] { return SDLMajorVersion; });
  EXPECT_TRUE(loader_.Load(lbSDL)) << loader_.LastErrMsg();
}

TEST_F(Loader, EmptySetIsACallerError) {
  // An empty set is a caller error on all three calls: each throws std::logic_error instead of
  // returning a result.
  EXPECT_THROW(loader_.Load(TLibraries{}), std::logic_error);
  EXPECT_THROW(loader_.Loaded(TLibraries{}), std::logic_error);
  EXPECT_THROW(loader_.Unload(TLibraries{}), std::logic_error);
}

TEST_F(Loader, VersionCheck) {
  const TLibraryItem& codec = LibraryItem(avCodec);
  EXPECT_EQ(codec.Name, std::string("avcodec"));
  // A mismatched version throws std::runtime_error whose text names the file, the run-time version
  // and the build's version.
  EXPECT_NO_THROW(CheckLibraryVersion(codec, codec.Version));
  try {
    CheckLibraryVersion(codec, codec.Version + 1);
    ADD_FAILURE() << "mismatch accepted";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()),
              std::string("Load library ") + codec.FileName + " error: run-time major version " +
                  std::to_string(codec.Version + 1) + " does not match the build's " +
                  std::to_string(codec.Version));
  }
  // myUtil carries no version, so any run-time number passes.
  EXPECT_NO_THROW(CheckLibraryVersion(LibraryItem(myUtil), 12345));  // carries no version
}

TEST_F(Loader, LoadingLibavutilInstallsTheLogBridge) {
  TMediaLogger& logger = LoggerInstance();
  // With main-thread delivery off, the handler runs inside av_log on this thread, so lines is
  // filled before each call returns.
  logger.SetTriggerEventInMainThread(false);
  std::vector<std::string> lines;
  logger.SetOnLog(
      [&](const void*, uint32_t, TLogLevel, const std::string& msg) { lines.push_back(msg); });

  // With installation off, loading libavutil installs no bridge, so the panic line below never
  // reaches the handler.
  loader_.SetInstallLogger(false);
  ASSERT_TRUE(loader_.Load(avUtil));
  av_log(nullptr, AV_LOG_PANIC, "not captured\n");
  loader_.SetInstallLogger(true);
  // Installation is on again, so this second Load installs the bridge even though libavutil is
  // already loaded.
  ASSERT_TRUE(loader_.Load(avUtil));  // already loaded: installs the bridge all the same
  av_log(nullptr, AV_LOG_ERROR, "captured\n");
  // Unloading libavutil removes the bridge, so the panic line after it is not delivered either;
  // the one line captured arrives without its newline.
  loader_.Unload(avUtil);
  av_log(nullptr, AV_LOG_PANIC, "after unload\n");
  EXPECT_EQ(lines, std::vector<std::string>{"captured"});
  logger.SetOnLog(nullptr);
  logger.SetTriggerEventInMainThread(true);
}

TEST(CodecLock, ExclusiveAcrossThreadsAndReentrant) {
  std::recursive_mutex& lock = CodecLock();
  // Every call returns the same recursive mutex.
  EXPECT_EQ(&lock, &CodecLock());
  std::unique_lock outer(lock);
  {
    std::lock_guard inner(CodecLock());  // the holder may take it again
  }
  // std::launch::async runs the lambda on another thread, where try_lock fails while this thread
  // holds the mutex.
  auto other = std::async(std::launch::async, [] { return CodecLock().try_lock(); });
  EXPECT_FALSE(other.get());
  outer.unlock();
  auto later = std::async(std::launch::async, [] {
    bool got = CodecLock().try_lock();
    // The mutex is released at once so that a finished thread does not leave it held.
    if (got)
      CodecLock().unlock();
    return got;
  });
  EXPECT_TRUE(later.get());
}
