// The muxer of one output, run by the scheduler: two producers write the packets of two streams
// in bursts into its queue; every packet reaches the container, each stream's in order, the file
// interleaves them by time and ends with its trailer. A sink that fails fails the muxer's node
// with its error, and the producers held by the full queue are let go with the run's failure.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

extern "C" {
#include <libavformat/avformat.h>
}

#include "media/engine/run/muxer.h"
#include "media/engine/run/scheduler.h"
#include "packet_support.h"
#include "stage_support.h"
#include "watchdog.h"

namespace {

using namespace stagetest;

// Writes the packets of AStream from ASource (in AStream's time base in the container) into
// AInto in bursts of ABurst, yielding between them. Counts the packets taken in ATaken; the
// message of what a write threw goes to AError.
void Produce(TPacketSink& AInto, AVFormatContext* AContext, int AStream,
             const std::vector<TMadePacket>& ASource, int ABurst, TCounter& ATaken,
             std::string& AError) {
  int in_burst = 0;
  for (const TMadePacket& made : ASource) {
    if (made.stream != AStream)
      continue;
    AVPacket* pkt = MakePacket(made, AContext->streams[AStream]->time_base);
    try {
      AInto.Write(AStream, pkt);
    } catch (const std::exception& e) {
      AError = e.what();
      av_packet_free(&pkt);
      return;
    }
    av_packet_free(&pkt);
    ATaken.Add();
    if (++in_burst == ABurst) {
      in_burst = 0;
      std::this_thread::yield();
    }
  }
}

class Muxer : public ::testing::Test {
protected:
  void TearDown() override {
    if (oc_) {
      if (oc_->pb)
        avio_closep(&oc_->pb);
      avformat_free_context(oc_);
    }
  }
  Watchdog watchdog_{std::chrono::seconds(180), "a muxer test"};
  TempDir dir_;
  AVFormatContext* oc_ = nullptr;
  TRunSettings settings_;
  TFakeRunControl control_;
};

TEST_F(Muxer, InterleavesTwoProducersStreamsByTimeAndCompletesTheFile) {
  const std::string path = dir_ / "out.nut";
  oc_ = MakeOutput(path);
  ASSERT_NE(oc_, nullptr);
  ASSERT_GE(avio_open(&oc_->pb, path.c_str(), AVIO_FLAG_WRITE), 0);
  // Six seconds: 150 pictures and 282 sound frames.
  const std::vector<TMadePacket> source = MadeSource(6.0, {0});
  auto scheduler = std::make_unique<TScheduler>(control_);
  TMuxer muxer(oc_, 0, settings_, control_, *scheduler);
  muxer.SetSink(std::make_unique<TContainerSink>(oc_, path, nullptr, 0));
  muxer.Sink().Begin();  // the time bases are the container's from here on
  TCounter pictures, sounds;
  std::string picture_error, sound_error;
  scheduler->Start(muxer, TScheduler::nkMuxer);
  // The producers run freely against each other: one may be whole seconds ahead.
  std::thread video(
      [&] { Produce(muxer.Input(), oc_, kVideo, source, 7, pictures, picture_error); });
  std::thread sound([&] { Produce(muxer.Input(), oc_, kSound, source, 19, sounds, sound_error); });
  video.join();
  sound.join();
  scheduler->FinishStages();
  scheduler->FinishMuxers();
  scheduler.reset();  // as in a run, the scheduler goes before its nodes
  muxer.Finish(false);
  EXPECT_EQ(picture_error, "");
  EXPECT_EQ(sound_error, "");
  EXPECT_EQ(pictures.Value(), 150);
  EXPECT_EQ(sounds.Value(), 282);
  avio_closep(&oc_->pb);
  EXPECT_EQ(muxer.Sink().Size(), static_cast<int64_t>(std::filesystem::file_size(path)));

  bool ok = false;
  const std::vector<TProbedPacket> packets = ProbePackets(path, ok);
  EXPECT_TRUE(ok) << "ffprobe could not read the whole file";
  ExpectWholeStream(packets, kVideo, 150);
  ExpectWholeStream(packets, kSound, 282);
  // The library interleaves by time: with both streams within its ten seconds' reach of each
  // other, the file holds the packets in the order of their times.
  for (size_t i = 1; i < packets.size(); ++i)
    if (packets[i].dts + 1e-6 < packets[i - 1].dts) {
      ADD_FAILURE() << "packet " << i << " (stream " << packets[i].stream << ", " << packets[i].dts
                    << " s) follows one of " << packets[i - 1].dts << " s";
      break;
    }
}

// A sink that holds the first packet until the test lets it go, then fails.
class TFailingSink : public TOutputSink {
public:
  void Begin() override {}
  void Write(int, AVPacket* APacket) override {
    av_packet_unref(APacket);
    writes.Add();
    EXPECT_TRUE(release.Wait());
    throw std::runtime_error("disk full");
  }
  void Finish() override { ADD_FAILURE() << "a failed output was finished"; }
  void Abandon() override { abandoned = true; }
  int64_t Size() const override { return 0; }

  TGate release;
  TCounter writes;
  std::atomic<bool> abandoned{false};
};

// Whose failure ends the run while the producers wait for room in the muxer's queue.
enum TFailing { fSink, fOtherNode };

class FailingMuxer : public Muxer, public ::testing::WithParamInterface<TFailing> {};

TEST_P(FailingMuxer, LetsTheWaitingProducersGoWithTheRunsFailure) {
  oc_ = MakeOutput(dir_ / "out.nut");
  ASSERT_NE(oc_, nullptr);
  const std::vector<TMadePacket> source = MadeSource(20.0, {0});
  auto scheduler = std::make_unique<TScheduler>(control_);
  TMuxer muxer(oc_, 0, settings_, control_, *scheduler);
  auto sink = std::make_unique<TFailingSink>();
  TFailingSink& failing = *sink;
  muxer.SetSink(std::move(sink));
  TCounter taken;
  std::string picture_error, sound_error;
  scheduler->Start(muxer, TScheduler::nkMuxer);
  std::thread video([&] { Produce(muxer.Input(), oc_, kVideo, source, 5, taken, picture_error); });
  std::thread sound([&] { Produce(muxer.Input(), oc_, kSound, source, 5, taken, sound_error); });
  // One packet in the sink, a full queue behind it: both producers wait for room. (The muxer
  // may have taken its packet before the queue filled or after.)
  ASSERT_TRUE(failing.writes.WaitFor(1));
  EXPECT_TRUE(taken.WaitFor(TMuxer::kQueue));
  std::this_thread::sleep_for(kSettle);
  EXPECT_LE(taken.Value(), 1 + static_cast<int64_t>(TMuxer::kQueue))
      << "the queue took more than it holds";
  EXPECT_EQ(picture_error, "");
  const std::string why = GetParam() == fSink ? "disk full" : "the encoder failed";
  if (GetParam() == fOtherNode)  // a stage fails while the muxer is still busy
    scheduler->Fail(std::make_exception_ptr(std::runtime_error(why)));
  failing.release.Open();
  video.join();
  sound.join();
  // The producers learn why (the worker, copying streams, reports what it is thrown).
  EXPECT_EQ(picture_error, why);
  EXPECT_EQ(sound_error, why);
  EXPECT_TRUE(scheduler->Aborted());
  std::string failure;
  try {
    scheduler->FinishMuxers();
  } catch (const std::exception& e) {
    failure = e.what();
  }
  EXPECT_EQ(failure, why);
  scheduler.reset();
  EXPECT_EQ(failing.writes.Value(), 1) << "the muxer wrote on after the failure";
  muxer.Finish(true);
  EXPECT_TRUE(failing.abandoned);
}

INSTANTIATE_TEST_SUITE_P(Failures, FailingMuxer, ::testing::Values(fSink, fOtherNode),
                         [](const ::testing::TestParamInfo<TFailing>& AInfo) {
                           return std::string(AInfo.param == fSink ? "ItsSink" : "AnotherNode");
                         });

}  // namespace
