// Hardware encoders: the order of trial VAAPI, NVENC, QSV with a stand-in probe for each kind
// of machine, the probe's silence, and runs that prefer hardware: the choice (or the fallback
// to the software encoder) made when the task starts, with one information line.
#include "media/engine/hw_encoder.h"

#include <set>

#include "../tasks/task_manager_support.h"
#include "media/log/logger.h"

using namespace tmtest;
using enginetest::MakeClip;
using enginetest::Probe;

namespace {

// Restores the default probe when the test ends.
struct ProbeOverride {
  explicit ProbeOverride(THardwareProbe AProbe) { SetHardwareProbe(std::move(AProbe)); }
  ~ProbeOverride() { SetHardwareProbe({}); }
};

// Converts AInput into AOutput with the record AOptions through a task manager of its own.
TTerminateInfo Convert(const std::string& AInput, TOutputOptions AOptions,
                       const std::string& AOutput) {
  TTerminateInfo result;
  result.TaskIndex = -2;
  TTaskManager tm;
  EXPECT_TRUE(tm.LoadAVLib("")) << tm.LastErrMsg();
  TInputOptions io;
  EXPECT_EQ(tm.AddTask(AInput, &io), 0) << tm.LastErrMsg();
  EXPECT_TRUE(tm.SetOutputFile(0, AOutput, &AOptions)) << tm.LastErrMsg();
  tm.SetOnTerminate([&](TCustomTaskManager*, const TTerminateInfo& AInfo) {
    if (AInfo.TaskIndex == 0)
      result = AInfo;
  });
  tm.Start(0);
  return result;
}

}  // namespace

TEST(HardwareEncoders, TriedInTheOrderVaapiNvencQsv) {
  struct Case {
    const char* machine;
    std::set<THardwareKind> working;
    const char* h264;  // nullptr: the software encoder stays
    const char* hevc;
  };
  const Case cases[] = {
      {"Intel or AMD graphics (VAAPI)", {hkVAAPI}, "h264_vaapi", "hevc_vaapi"},
      {"NVIDIA graphics (NVENC)", {hkNVENC}, "h264_nvenc", "hevc_nvenc"},
      {"Intel Quick Sync only (QSV)", {hkQSV}, "h264_qsv", "hevc_qsv"},
      {"all three", {hkVAAPI, hkNVENC, hkQSV}, "h264_vaapi", "hevc_vaapi"},
      {"NVENC and QSV", {hkNVENC, hkQSV}, "h264_nvenc", "hevc_nvenc"},
      {"VAAPI and QSV", {hkVAAPI, hkQSV}, "h264_vaapi", "hevc_vaapi"},
      {"no device", {}, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.machine);
    std::vector<std::string> tried;
    const THardwareProbe probe = [&](const THardwareEncoder& AEncoder) {
      tried.push_back(AEncoder.Name);
      return c.working.count(AEncoder.Kind) > 0;
    };
    const THardwareEncoder* h264 = ChooseHardwareEncoder("libx264", probe);
    const THardwareEncoder* hevc = ChooseHardwareEncoder("libx265", probe);
    EXPECT_STREQ(h264 ? h264->Name : nullptr, c.h264);
    EXPECT_STREQ(hevc ? hevc->Name : nullptr, c.hevc);
    if (h264) {
      EXPECT_EQ(h264->UploadsPictures, h264->Kind == hkVAAPI);
    }
    if (c.working.empty()) {
      EXPECT_EQ(tried, (std::vector<std::string>{"h264_vaapi", "h264_nvenc", "h264_qsv",
                                                 "hevc_vaapi", "hevc_nvenc", "hevc_qsv"}));
    }
  }
  // Other encoders have no hardware stand-in: nothing is tried.
  int calls = 0;
  const THardwareProbe counting = [&](const THardwareEncoder&) { return ++calls, true; };
  for (const char* software : {"mpeg4", "libsvtav1", "libvpx-vp9", "h264_vaapi", ""}) {
    EXPECT_EQ(ChooseHardwareEncoder(software, counting), nullptr) << software;
    EXPECT_FALSE(HasHardwareEncoders(software)) << software;
  }
  EXPECT_EQ(calls, 0);
  EXPECT_TRUE(HasHardwareEncoders("libx264"));
  EXPECT_TRUE(HasHardwareEncoders("libx265"));
}

TEST(HardwareEncoders, TheProbeKeepsTheLibrarysComplaintsOutOfTheLog) {
  TTaskManager tm;  // binds the library's log to the logger
  ASSERT_TRUE(tm.LoadAVLib("")) << tm.LastErrMsg();
  LogCapture log;
  for (const THardwareEncoder& e : HardwareEncoders())
    ProbeHardwareEncoder(e);  // works or not, depending on the machine
  EXPECT_EQ(log.Count(), 0u);
}

// A run whose record prefers hardware: the encoder is chosen when the task starts; on a machine
// without a device it stays the software one. Either way one information line says which.
TEST(HardwareEncoders, ARunPrefersHardwareAndFallsBackToSoftware) {
  TempDir dir;
  const std::string clip = MakeClip(dir / "in.avi", 1.0);
  struct Case {
    const char* software;
    const char* codec;  // ffprobe's name
    const char* mark;   // what the software encoder writes into its stream
    bool prefer;
    bool all_probed_working;  // the stand-in probe says every kind works
  };
  const Case cases[] = {
      {"libx264", "h264", "x264 - core", true, false},
      {"libx265", "hevc", "x265 (build", true, false},
      {"libx264", "h264", "x264 - core", false, false},
      // A probe that finds a device whose opening then fails still ends in software.
      {"libx264", "h264", "x264 - core", true, true},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.software) + (c.prefer ? " preferring hardware" : "") +
                 (c.all_probed_working ? " (stand-in probe)" : ""));
    std::unique_ptr<ProbeOverride> override;
    if (c.all_probed_working)
      override = std::make_unique<ProbeOverride>([](const THardwareEncoder&) { return true; });
    // What this machine offers, by the probe the run uses.
    const THardwareEncoder* available = nullptr;
    for (const THardwareEncoder& e : HardwareEncoders())
      if (!available && e.Software == std::string(c.software) && ProbeHardwareEncoder(e))
        available = &e;

    LogCapture log;
    TOutputOptions oo;
    oo.VideoCodec = c.software;
    oo.AudioCodec = "aac";
    oo.PreferHardwareEncoder = c.prefer;
    const std::string out = dir / ("out" + std::to_string(n++) + ".mp4");
    const TTerminateInfo result = Convert(clip, oo, out);
    ASSERT_EQ(result.TaskIndex, 0);
    ASSERT_TRUE(result.Finished) << result.ExceptionMsg;

    const std::vector<std::string> lines = log.With("Hardware encoding");
    const auto probed = Probe(out);
    ASSERT_TRUE(probed.ok) << probed.log;
    EXPECT_EQ((*probed.First("video"))["codec_name"], c.codec);
    const bool software = ReadFile(out).find(c.mark) != std::string::npos;
    if (!c.prefer) {
      EXPECT_TRUE(lines.empty());
      EXPECT_TRUE(software);
    } else if (!available) {
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_EQ(lines[0], std::string("Hardware encoding: no VAAPI, NVENC or QSV encoder for ") +
                              c.software + " works on this machine; encoding in software with " +
                              c.software);
      EXPECT_TRUE(software);
    } else {
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_EQ(lines[0], std::string("Hardware encoding: ") + available->Name + " (" +
                              available->KindName + ") instead of " + c.software);
      EXPECT_FALSE(software);
    }
  }
}

// Only H.264 and H.265 streams are switched; the others say nothing.
TEST(HardwareEncoders, OtherEncodersIgnoreThePreference) {
  TempDir dir;
  const std::string clip = MakeClip(dir / "in.avi", 0.5);
  LogCapture log;
  TOutputOptions oo;
  oo.VideoCodec = "mpeg4";
  oo.PreferHardwareEncoder = true;
  EXPECT_TRUE(Convert(clip, oo, dir / "out.avi").Finished);
  EXPECT_TRUE(log.With("Hardware encoding").empty());
  EXPECT_EQ((*Probe(dir / "out.avi").First("video"))["codec_name"], "mpeg4");
}
