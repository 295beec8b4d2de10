// Event delivery and control: the play-event queue, where handlers run, stepping, the play
// range, the hook, the settings that a stop resets, and handlers that act while the streams
// are switched.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>

#include "../../watchdog.h"
#include "player_fixtures.h"

namespace {

using namespace player_fixtures;

// ---- the play-event queue ----

struct TPush {
  // One Push call: an event kind and its value.
  int kind;
  int64_t value;
};

struct TQueueCase {
  const char* name;
  std::vector<TPush> pushes;
  std::vector<TPush> taken;  // in order
};

class PlayEventQueueTest : public ::testing::TestWithParam<TQueueCase> {};

// All pushes happen before any take, so coalescing sees the whole sequence.
TEST_P(PlayEventQueueTest, CoalescesAndKeepsOrder) {
  const TQueueCase& c = GetParam();
  TPlayEventQueue queue;
  for (const TPush& p : c.pushes)
    queue.Push(p.kind, p.value);
  for (const TPush& expected : c.taken) {
    // WaitFor(0) reports, without blocking, whether an event is pending.
    EXPECT_TRUE(queue.WaitFor(0));
    TPlayEventSlot slot = queue.Take();
    EXPECT_EQ(slot.Kind, expected.kind);
    EXPECT_EQ(slot.Value, expected.value);
  }
  // Taking from an empty queue yields a slot of kind pkNone rather than failing.
  EXPECT_EQ(queue.Take().Kind, pkNone);
  EXPECT_FALSE(queue.WaitFor(0));  // the signal is reset once empty
}

// Events AFrom .. ATo - 1 of alternating kinds (even: position, odd: state).
std::vector<TPush> Alternating(int AFrom, int ATo) {
  std::vector<TPush> pushes;
  for (int i = AFrom; i < ATo; ++i)
    pushes.push_back({i % 2 ? pkState : pkPosition, i});
  return pushes;
}

// The cases show these rules. A new event of the same kind as the newest queued one replaces its
// value, so two positions give one, with 20. Events of one kind separated by another kind stay
// apart. A stop and the end of delivery keep their order after the merged position.
INSTANTIATE_TEST_SUITE_P(
    Cases, PlayEventQueueTest,
    ::testing::Values(
        TQueueCase{"empty", {}, {}},
        TQueueCase{
            "two_positions_one_event", {{pkPosition, 10}, {pkPosition, 20}}, {{pkPosition, 20}}},
        TQueueCase{"position_state_position",
                   {{pkPosition, 1}, {pkState, psPause}, {pkPosition, 3}},
                   {{pkPosition, 1}, {pkState, psPause}, {pkPosition, 3}}},
        TQueueCase{
            "states_coalesce", {{pkState, psPlay}, {pkState, psPause}}, {{pkState, psPause}}},
        TQueueCase{"stop_after_positions",
                   {{pkPosition, 5}, {pkPosition, 6}, {pkState, psStop}, {pkEndOfDelivery, 0}},
                   {{pkPosition, 6}, {pkState, psStop}, {pkEndOfDelivery, 0}}},
        // Twelve events of alternating kinds: the two oldest are dropped.
        TQueueCase{"full_queue_drops_oldest", Alternating(0, 12), Alternating(2, 12)}),
    [](const auto& AInfo) { return std::string(AInfo.param.name); });

// Coalescing merges only with events still queued; once one is taken, the next push is a new
// event.
TEST(PlayEventQueueTest, TakingBetweenPushesStopsCoalescing) {
  TPlayEventQueue queue;
  queue.Push(pkPosition, 1);
  EXPECT_EQ(queue.Take().Value, 1);
  queue.Push(pkPosition, 2);
  EXPECT_EQ(queue.Take().Value, 2);
}

// ---- the component ----

class EventsTest : public PlayerTest {};

// Positions count in microseconds here, so 10 ms is 10000. Each delivery must be more than that
// after the previous one, and every call must run on the thread that runs the test.
TEST_F(EventsTest, PositionsArriveInTheMainThreadAtLeast10msApart) {
  std::string clip = MakeClip(dir_, "clip.mkv", 3);
  std::thread::id main = std::this_thread::get_id();
  std::vector<int64_t> positions;
  bool elsewhere = false;
  player_.SetOnPosition([&](TCustomPlayer*, int64_t APTS) {
    positions.push_back(APTS);
    elsewhere = elsewhere || std::this_thread::get_id() != main;
  });
  ASSERT_TRUE(player_.Open(clip, &target_, false)) << player_.LastErrMsg();
  ASSERT_TRUE(Until([&] { return positions.size() >= 10; }));
  player_.Stop(true);
  EXPECT_FALSE(elsewhere);
  for (size_t i = 1; i < positions.size(); ++i)
    EXPECT_GT(positions[i] - positions[i - 1], 10000) << "at " << i;
}

TEST_F(EventsTest, WithoutMainThreadDeliveryHandlersRunOnTheEventThread) {
  std::string clip = MakeClip(dir_, "clip.mkv", 2);
  std::thread::id main = std::this_thread::get_id();
  std::mutex mutex;
  std::vector<std::thread::id> threads;
  // With main-thread delivery off, handlers run on another thread, hence the mutex around the
  // shared vector.
  player_.SetTriggerEventInMainThread(false);
  player_.SetOnState([&](TCustomPlayer*, TPlayState) {
    std::lock_guard lock(mutex);
    threads.push_back(std::this_thread::get_id());
  });
  ASSERT_TRUE(player_.Open(clip, &target_, false)) << player_.LastErrMsg();
  ASSERT_TRUE(Until([&] {
    std::lock_guard lock(mutex);
    return !threads.empty();
  }));
  player_.Stop(true);
  std::lock_guard lock(mutex);
  ASSERT_GE(threads.size(), 2u);  // play and stop
  for (std::thread::id id : threads)
    EXPECT_NE(id, main);
  // Every call must come from one and the same thread, not just from some thread other than the
  // main one.
  EXPECT_TRUE(
      std::all_of(threads.begin(), threads.end(), [&](auto id) { return id == threads[0]; }));
}

TEST_F(EventsTest, PauseResumeAndStepReportTheirStates) {
  std::string clip = MakeClip(dir_, "clip.mkv", 3);
  recorder_.Attach(player_);
  ASSERT_TRUE(player_.Open(clip, &target_, true)) << player_.LastErrMsg();
  ASSERT_TRUE(Until([&] { return recorder_.Saw(psPause) && target_.PictureCount() >= 2; }));

  // From the paused start, one step shows exactly one more picture and then returns to paused.
  player_.StepToNextFrame();
  ASSERT_TRUE(Until([&] { return recorder_.Saw(psStep) && target_.PictureCount() >= 3; }));
  ASSERT_TRUE(Until([&] { return player_.Paused(); }));
  player_.StepToNextFrame();
  ASSERT_TRUE(Until([&] { return target_.PictureCount() >= 4; }));
  ASSERT_TRUE(Until([&] { return player_.Paused(); }));
  // A second step while stepping reports no new psStep state.
  EXPECT_EQ(recorder_.Count(psStep), 1);  // stepping stays on: one state
  Pump(std::chrono::milliseconds(300));
  // After 300 ms without a step the count stays at 4, so stepping does not carry on by itself.
  EXPECT_EQ(target_.PictureCount(), 4);

  player_.Resume();
  // Four more pictures show that playback continues after the resume.
  ASSERT_TRUE(Until([&] { return recorder_.Saw(psResume) && target_.PictureCount() >= 8; }));
  EXPECT_FALSE(player_.Paused());
  player_.TogglePause();
  ASSERT_TRUE(Until([&] { return recorder_.Count(psPause) >= 2; }));
  EXPECT_TRUE(player_.Paused());
  // Pause while already paused reports nothing, so the next toggle resumes and the psPause count
  // stays at 2.
  player_.Pause();  // already paused: nothing
  player_.TogglePause();
  ASSERT_TRUE(Until([&] { return recorder_.Count(psResume) >= 2; }));
  EXPECT_EQ(recorder_.Count(psPause), 2);
}

TEST_F(EventsTest, PlayRangeWithStopEndsPlayback) {
  std::string clip = MakeClip(dir_, "clip.mkv", 3);
  recorder_.Attach(player_);
  // A play time of 500000 with rtStop ends playback at that range rather than at the 3 s end of
  // the clip, so the last position is below 1 s.
  player_.SetPlayTime(500000);
  player_.SetRepeatType(rtStop);
  ASSERT_TRUE(player_.Open(clip, &target_, false)) << player_.LastErrMsg();
  ASSERT_TRUE(Until([&] { return recorder_.Saw(psStop); }));
  EXPECT_LT(recorder_.Positions().back(), 1000000);
  // Paused() also reads true once playback has stopped.
  EXPECT_TRUE(player_.Paused());  // nothing plays any more
  // The stop reset the range for the next file.
  EXPECT_EQ(player_.PlayTime(), NoTimeStamp);
  // rtStop is also the value a stop resets the repeat type to, as StopResetsThePlaySettings
  // checks.
  EXPECT_EQ(player_.RepeatType(), rtStop);
}

TEST_F(EventsTest, PlayRangeWithLoopGoesBackToTheStart) {
  std::string clip = MakeClip(dir_, "clip.mkv", 3);
  recorder_.Attach(player_);
  player_.SetPlayTime(400000);
  player_.SetRepeatType(rtLoop);
  ASSERT_TRUE(player_.Open(clip, &target_, false)) << player_.LastErrMsg();
  // A drop of more than 200000 between consecutive positions counts as the jump back to the start.
  ASSERT_TRUE(Until([&] {
    std::vector<int64_t> p = recorder_.Positions();
    for (size_t i = 1; i < p.size(); ++i)
      if (p[i] < p[i - 1] - 200000)
        return true;
    return false;
  }));
  EXPECT_FALSE(recorder_.Saw(psStop));
  std::vector<int64_t> positions = recorder_.Positions();
  // With the 400000 range looping, no position ever reaches 1 s.
  EXPECT_LT(*std::max_element(positions.begin(), positions.end()), 1000000);
}

TEST_F(EventsTest, StopResetsThePlaySettings) {
  std::string clip = MakeClip(dir_, "clip.mkv", 2);
  ASSERT_TRUE(player_.Open(clip, &target_, false)) << player_.LastErrMsg();
  player_.SetVerticalFlip(true);
  player_.SetRepeatType(rtLoop);
  player_.SetPlayTime(5000000);
  // These fields are public and set directly; each has its own reset value, checked after the
  // stop.
  player_.wanted_audio_stream = 0;
  player_.start_time = 100000;
  player_.Stop(true);
  EXPECT_FALSE(player_.VerticalFlip());
  EXPECT_EQ(player_.RepeatType(), rtStop);
  EXPECT_EQ(player_.PlayTime(), NoTimeStamp);
  EXPECT_EQ(player_.wanted_audio_stream, -1);
  EXPECT_EQ(player_.start_time, NoTimeStamp);
  // seek_by_bytes is not set before the stop, yet it must read -1 after it.
  EXPECT_EQ(player_.seek_by_bytes, -1);
  EXPECT_EQ(player_.CurrentPTS(), -1);
}

TEST_F(EventsTest, StartTimeStartsPlaybackLater) {
  std::string clip = fixtures::MakeCounterVideo(dir_, "counter.mkv");
  // 1.2 s in microseconds; the first frame shown must not be earlier.
  player_.start_time = 1200000;
  ASSERT_TRUE(player_.Open(clip, &target_, true)) << player_.LastErrMsg();
  ASSERT_TRUE(Until([&] { return target_.PictureCount() >= 2 && player_.PlayState() == psPause; }));
  int64_t pts = -1;
  // The overload taking pts fills it with the current frame's timestamp.
  player_.CurrentFrame(pts);
  EXPECT_GE(pts, 1200000);
}

TEST_F(EventsTest, AHandlerMayOpenTheNextFile) {
  std::string first = MakeClip(dir_, "first.mkv", 1);
  std::string second = MakeQuadrants(dir_);
  // The thread count before opening is compared at the end, to show the reopen left no threads
  // behind.
  const int before = ThreadCount();
  bool reopened = false;
  player_.SetOnState([&](TCustomPlayer* ASender, TPlayState AState) {
    // The reopened flag keeps the handler from opening again when the second file ends.
    if (AState == psEnd && !reopened)
      reopened = ASender->Open(second, &target_, true);  // inside this file's own handler
  });
  ASSERT_TRUE(player_.Open(first, &target_, false)) << player_.LastErrMsg();
  ASSERT_TRUE(Until([&] { return reopened && player_.PlayState() == psPause; }));
  EXPECT_EQ(player_.FileName(), second);
  // The top-left pixel turning red shows the second file's pictures reached the target.
  ASSERT_TRUE(Until([&] { return target_.PicturePixel(0, 0).r > 200; }));
  player_.Stop(true);
  EXPECT_EQ(ThreadCount(), before);
}

TEST_F(EventsTest, OnTheEventThreadAHandlerMayStopWithWaiting) {
  std::string clip = MakeClip(dir_, "clip.mkv", 1);
  recorder_.Attach(player_);
  const int before = ThreadCount();
  // Atomic because the handler sets it on the event thread while the test thread polls it.
  std::atomic<bool> returned{false};
  player_.SetTriggerEventInMainThread(false);
  player_.SetOnState([&](TCustomPlayer* ASender, TPlayState AState) {
    if (AState == psEnd) {
      ASender->Stop(true);  // waits for the play thread, not for this one
      returned = true;
    }
  });
  ASSERT_TRUE(player_.Open(clip, &target_, false)) << player_.LastErrMsg();
  ASSERT_TRUE(Until([&] { return returned.load(); }));
  EXPECT_TRUE(player_.Paused());  // the file is closed
  // A second Stop on a stopped player is allowed here and must leave the thread count as it was.
  player_.Stop(true);
  EXPECT_EQ(ThreadCount(), before);
}

TEST_F(EventsTest, WithoutDisplayOnlyTheSoundPlays) {
  std::string clip = MakeClip(dir_, "clip.mkv", 2);
  recorder_.Attach(player_);
  // Disabling the display before Open leaves no video stream chosen (-1) while a sound stream is.
  // Positions still arrive, and no picture or surface ever reaches the target.
  player_.SetDisableDisplay(true);
  ASSERT_TRUE(player_.Open(clip, &target_, false)) << player_.LastErrMsg();
  EXPECT_TRUE(player_.DisableVideo());
  EXPECT_EQ(player_.VideoStreamIndex(), -1);
  EXPECT_GE(player_.AudioStreamIndex(), 0);
  ASSERT_TRUE(Until([&] { return recorder_.Positions().size() >= 5; }));
  EXPECT_EQ(target_.PictureCount(), 0);
  EXPECT_EQ(target_.SurfaceCount(), 0);
  EXPECT_EQ(player_.CurrentAudioDisplay(), saNone);
}

// ---- the hook ----

struct THookCase {
  const char* name;
  // Whether the hook throws instead of drawing.
  bool throws;
};

class HookTest : public PlayerTest, public ::testing::WithParamInterface<THookCase> {};

TEST_P(HookTest, DrawingOnTheBitmapReachesTheScreenUnlessTheHookFails) {
  const THookCase& c = GetParam();
  std::string clip = MakeQuadrants(dir_);
  TLogRecorder log;
  // The hook runs on a player thread, so the times vector is guarded by this mutex.
  std::mutex mutex;
  std::vector<int64_t> times;
  player_.SetHook(true);
  player_.SetOnHook([&](TCustomPlayer*, TBitmap24& ABitmap, int64_t APTS) {
    {
      std::lock_guard lock(mutex);
      times.push_back(APTS);
    }
    if (c.throws)
      throw std::runtime_error("boom");
    // At three bytes per pixel, the first 8 pixels of the first 8 rows become white.
    for (int y = 0; y < 8; ++y)
      std::memset(ABitmap.Row(y), 0xff, 8 * 3);  // white corner on the red quadrant
  });
  ASSERT_TRUE(player_.Open(clip, &target_, true)) << player_.LastErrMsg();
  ASSERT_TRUE(Until([&] { return player_.PlayState() == psPause && target_.PictureCount() >= 2; }));
  TBitmap24& frame = player_.CurrentFrame();
  ASSERT_EQ(frame.Width(), 64);
  // Pixel 3,3 lies inside the white 8 x 8 square and pixel 20,12 outside it. Byte 2 is red and
  // byte 1 green, as the checks on the inside pixel show.
  const uint8_t* corner = frame.Row(3) + 3 * 3;
  const uint8_t* inside = frame.Row(12) + 20 * 3;
  EXPECT_GT(inside[2], 230);  // red beyond the corner either way
  EXPECT_LT(inside[1], 25);
  if (c.throws) {
    EXPECT_LT(corner[1], 25);
    // A throwing hook is logged with its message, and the picture keeps its original colour.
    EXPECT_TRUE(Until([&] { return log.Contains("Error occurs OnHook: boom"); }));
  } else {
    EXPECT_GT(corner[1], 230);
    EXPECT_GT(corner[0], 230);
  }
  player_.Stop(true);
  std::lock_guard lock(mutex);
  ASSERT_GE(times.size(), 2u);
  // The hook sees the first two frames' timestamps, 0 and 40000.
  EXPECT_EQ(times[0], 0);
  EXPECT_EQ(times[1], 40000);
}

INSTANTIATE_TEST_SUITE_P(Cases, HookTest,
                         ::testing::Values(THookCase{"draws", false}, THookCase{"throws", true}),
                         [](const auto& AInfo) { return std::string(AInfo.param.name); });

TEST_F(EventsTest, StopFromTheHookThreadDoesNotWaitForItself) {
  std::string clip = MakeClip(dir_, "clip.mkv", 3);
  recorder_.Attach(player_);
  std::atomic<bool> refused{false};
  player_.SetHook(true);
  player_.SetOnHook([&](TCustomPlayer* ASender, TBitmap24&, int64_t APTS) {
    // Only frames from 0.2 s on go further.
    if (APTS < 200000)
      return;
    try {
      // Open from a player thread throws std::logic_error with this exact text; refused records
      // that the text matched.
      ASender->Open(clip, nullptr, false);
    } catch (const std::logic_error& e) {
      refused = std::string(e.what()) == "Cannot Open from a thread of the player.";
    }
    ASender->Stop(true);  // returns at once: the player's own thread cannot wait for itself
  });
  ASSERT_TRUE(player_.Open(clip, &target_, false)) << player_.LastErrMsg();
  ASSERT_TRUE(Until([&] { return recorder_.Saw(psStop); }));
  EXPECT_TRUE(refused);
  // Playback stopped within the first second.
  EXPECT_LT(recorder_.Positions().back(), 1000000);
  player_.Stop(true);
}

// ---- stream switches while handlers wait for the main thread ----

// Two pictures (test patterns) and two sounds, 4 s.
std::string MakeTwoOfEach(const TempDir& ADir) {
  // Streams 0 and 1 are video and 2 and 3 are audio; the tests' 5 - audio and 1 - video swaps rely
  // on that.
  return ADir.FFmpeg(
      "-f lavfi -i testsrc=size=160x120:rate=25:duration=4 "
      "-f lavfi -i testsrc2=size=160x120:rate=25:duration=4 "
      "-f lavfi -i sine=frequency=440:duration=4 -f lavfi -i sine=frequency=880:duration=4 "
      "-map 0:v -map 1:v -map 2:a -map 3:a -c:v mpeg4 -c:a pcm_s16le",
      "two_of_each.mkv");
}

// A render target whose display can be made to fail: the play thread then logs an error while
// it handles a display event, and the log line waits for the main thread.
class TFailingTarget : public TMemoryRenderTarget {
public:
  using TMemoryRenderTarget::TMemoryRenderTarget;
  bool OpenDisplay(int AWidth, int AHeight) override {
    // While fail is set, each open attempt is counted and reported as failed without opening
    // anything.
    if (!fail)
      return TMemoryRenderTarget::OpenDisplay(AWidth, AHeight);
    ++failures;
    return false;
  }
  // Atomic because the test sets it while the play thread reads it.
  std::atomic<bool> fail{false};
  std::atomic<int> failures{0};
};

// Waits without servicing the main thread.
bool SpinUntil(const std::function<bool()>& APred) {
  // Polls every 2 ms until the predicate holds or kLong passes, then returns the predicate's final
  // value. Unlike Until, it does nothing for the main thread, so a player thread waiting on the
  // main thread stays waiting.
  const auto deadline = std::chrono::steady_clock::now() + kLong;
  while (!APred() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  return APred();
}

// The main thread switches the sound while the play thread, inside a display event, waits
// for the main thread to take its log line; the log handler pauses and seeks.
TEST_F(EventsTest, AStreamSwitchServicesThePlayThreadWaitingForTheMainThread) {
  const std::string file = MakeTwoOfEach(dir_);
  TFailingTarget target(160, 120);
  ASSERT_TRUE(player_.Open(file, &target, false)) << player_.LastErrMsg();
  ASSERT_TRUE(Until([&] { return target.PictureCount() >= 2; }));
  const int audio = player_.AudioStreamIndex();
  ASSERT_TRUE(audio == 2 || audio == 3);
  std::atomic<bool> logged{false};
  LoggerInstance().SetOnLog([&](const void*, uint32_t, TLogLevel, const std::string& AMsg) {
    // Only the first "could not set video mode." line acts; the exchange makes every later call
    // return at once. The pause and seek then run from this handler on the main thread.
    if (AMsg.find("could not set video mode.") == std::string::npos || logged.exchange(true))
      return;
    player_.Pause();
    player_.Seek(int64_t{1000000});
  });
  target.fail = true;
  // Changing the aspect makes the play thread open its display again, which now fails.
  player_.SetAspectRatio(2.0f);  // the play thread opens its display again, and fails
  // SpinUntil keeps the log line pending for the main thread until the switch starts.
  ASSERT_TRUE(SpinUntil([&] { return target.failures > 0; }));
  {
    Watchdog dog(std::chrono::seconds(60), "a stream switch while the play thread logs");
    // 5 - audio swaps streams 2 and 3. The switch must let the pending log line run, or the play
    // thread never returns from its display event.
    player_.SetAudioStreamIndex(5 - audio);
  }
  // The log handler ran during the switch, the switch took effect, and the pause it made still
  // holds.
  EXPECT_TRUE(logged);
  EXPECT_EQ(player_.AudioStreamIndex(), 5 - audio);
  EXPECT_TRUE(player_.Paused());
  // The log handler is removed and fail cleared before Stop, so closing can open nothing that
  // fails.
  LoggerInstance().SetOnLog(nullptr);
  target.fail = false;
  player_.Stop(true);
}

// When the file opens no play thread exists yet: the switch is made at once.
TEST_F(EventsTest, AStreamSwitchFromTheFileOpenHandlerTakesEffect) {
  const std::string file = MakeTwoOfEach(dir_);
  int chosen = -1;
  player_.SetOnFileOpen([&](TCustomPlayer* ASender, int64_t, int, int, int&, int&) {
    // The handler picks the other sound stream from the one chosen at open.
    chosen = 5 - ASender->AudioStreamIndex();
    ASender->SetAudioStreamIndex(chosen);
  });
  ASSERT_TRUE(player_.Open(file, &target_, false)) << player_.LastErrMsg();
  // Checked right after Open returns, so the handler has already run inside Open.
  ASSERT_TRUE(chosen == 2 || chosen == 3);
  EXPECT_EQ(player_.AudioStreamIndex(), chosen);
  EXPECT_TRUE(Until([&] { return target_.PictureCount() >= 2; }));
  player_.SetOnFileOpen(nullptr);
  player_.Stop(true);
}

// A handler that pauses and seeks is waiting for the main thread (here called from the hook,
// on the video decoder thread) while the main thread switches the pictures to the other
// stream, which has to wait for that decoder thread to end.
TEST_F(EventsTest, AHandlerMayPauseAndSeekWhileThePicturesAreSwitched) {
  const std::string file = MakeTwoOfEach(dir_);
  std::atomic<int> stage{0};  // 1 armed, 2 inside the main-thread call's wait, 3 returned
  player_.SetHook(true);
  player_.SetOnHook([&](TCustomPlayer* ASender, TBitmap24&, int64_t) {
    int armed = 1;
    // Only the first hook call after arming moves stage from 1 to 2; every other call returns at
    // once.
    if (!stage.compare_exchange_strong(armed, 2))
      return;
    // The hook's thread blocks here until the main thread runs the lambda, so stage 2 means this
    // call is still waiting.
    RunInMainThread([ASender] {
      ASender->Pause();
      ASender->Seek(int64_t{1000000});
    });
    stage = 3;
  });
  ASSERT_TRUE(player_.Open(file, &target_, false)) << player_.LastErrMsg();
  ASSERT_TRUE(Until([&] { return target_.PictureCount() >= 2; }));
  const int video = player_.VideoStreamIndex();
  ASSERT_TRUE(video == 0 || video == 1);
  // Arming only after two pictures makes the hook act during playback.
  stage = 1;
  // The hook's call is still waiting when the switch begins.
  ASSERT_TRUE(SpinUntil([&] { return stage == 2; }));
  {
    Watchdog dog(std::chrono::seconds(60), "a stream switch while a handler waits");
    // While it waits for the decoder thread to end, the switch must run the waiting main-thread
    // call, or the two would wait on each other.
    player_.SetVideoStreamIndex(1 - video);
  }
  // Stage 3 shows that the hook's call returned.
  EXPECT_EQ(stage, 3);
  EXPECT_EQ(player_.VideoStreamIndex(), 1 - video);
  EXPECT_TRUE(player_.Paused());
  // The hook is cleared before Stop so it cannot act again while the player closes.
  player_.SetOnHook(nullptr);
  player_.Stop(true);
}

}  // namespace
