// Video hook modules: splitting the value into words, loading with dlopen (once per path),
// the entry points and their refusals, the per-frame call and the release.
#include <dlfcn.h>

#include "engine_option_support.h"
#include "media/engine/video_hook.h"

using namespace opttest;

namespace {

// The fields mirror, in order and type, the counter struct of the sample module, because State
// reads that struct through a pointer to this type; a layout change on either side would make
// every field read wrong.
struct TSampleState {
  int configured;
  int processed;
  int released;
  int last_argc;
  char last_words[256];
  int64_t last_pts;
};

// The counters of a sample module (loading it if this process has not yet).
TSampleState* State(const char* APath) {
  // dlopen on a path this process has already loaded returns the same handle, so the counters
  // reached here are the ones the engine's copy of the module updates; RTLD_NOW resolves every
  // symbol at once.
  void* handle = dlopen(APath, RTLD_NOW | RTLD_LOCAL);
  EXPECT_NE(handle, nullptr) << dlerror();
  auto state = reinterpret_cast<TSampleState* (*)()>(dlsym(handle, "SampleState"));
  // The result is nullptr when the module has no SampleState; tests that go on to read counters
  // assert on it first.
  return state ? state() : nullptr;
}

// Paths of the three builds of the sample module, taken from build macros: complete, without
// Process, and without Configure.
const std::string kFull = VIDEO_HOOK_FULL;
const std::string kNoProcess = VIDEO_HOOK_NOPROCESS;
const std::string kNoConfigure = VIDEO_HOOK_NOCONFIGURE;

}  // namespace

TEST(VideoHookWords, SplitAtBarsOrBlanks) {
  using W = std::vector<std::string>;
  // Without any bar, runs of blanks count as one separator, so "a  b" yields two words and no
  // empty one.
  EXPECT_EQ(VideoHookWords("/m.so a  b"), (W{"/m.so", "a", "b"}));
  // Once a bar is present only bars separate, so a blank inside the path or inside "a b" stays,
  // and the empty word between "||" is dropped.
  EXPECT_EQ(VideoHookWords("/my dir/m.so|a b||c"), (W{"/my dir/m.so", "a b", "c"}));
  EXPECT_EQ(VideoHookWords(""), W{});
  // A word made only of blanks survives when bars separate, unlike the all-blank value below,
  // which yields no words.
  EXPECT_EQ(VideoHookWords(" | "), (W{" ", " "}));
  EXPECT_EQ(VideoHookWords("   "), W{});
}

class VideoHooks : public EngineTest {};

TEST_F(VideoHooks, ConfigureProcessRelease) {
  TSampleState* state = State(kFull.c_str());
  ASSERT_NE(state, nullptr);
  // The module stays loaded across tests in this process, so its counters add up; each check
  // compares against the values read here.
  const int configured = state->configured;
  const int released = state->released;

  // The value splits into three words, the path and "-x" and "3"; the path itself arrives as the
  // first argument, so argc is 3 and the joined words start with the path.
  engine.ParseOption("vhook", kFull + " -x 3");
  EXPECT_TRUE(engine.UsingVideoHooks());
  EXPECT_EQ(state->configured, configured + 1);
  EXPECT_EQ(state->last_argc, 3);
  EXPECT_EQ(std::string(state->last_words), kFull + "|-x|3");

  // The same module again is the same loaded module.
  engine.ParseOption("vhook", kFull + "|second");
  // The bar-separated value configures the same loaded module a second time, and the engine keeps
  // it as a second hook entry.
  EXPECT_EQ(state->configured, configured + 2);
  EXPECT_EQ(engine.VideoHooks().Count(), 2);

  uint8_t plane[16] = {};
  // One 16-byte plane with a linesize of 16; the sample writes only the first byte of data[0], so
  // the other planes stay null.
  TVideoHookPicture picture{{plane, nullptr, nullptr, nullptr}, {16, 0, 0, 0}};
  const int processed = state->processed;
  engine.VideoHooks().Process(&picture, 0, 4, 4, 123456);
  // Both entries call the one module's Process, so its counter rises by 2 and the second call's
  // byte, processed + 2, overwrites the first.
  EXPECT_EQ(state->processed, processed + 2);  // both hooks, in order
  EXPECT_EQ(plane[0], static_cast<uint8_t>(processed + 2));
  EXPECT_EQ(state->last_pts, 123456);

  // Resetting the options releases each entry, so Release runs twice even though both entries
  // share one module.
  engine.InitEngine();  // options reset: every hook released
  EXPECT_EQ(state->released, released + 2);
  EXPECT_FALSE(engine.UsingVideoHooks());
}

TEST_F(VideoHooks, Refusals) {
  struct Case {
    std::string value;
    std::string logged;
  };
  // Each value must be refused with the same error that repeats the whole value; logged is text
  // expected in an error-level line, and the empty value checks no log.
  const Case cases[] = {
      {kFull + " fail", "Failed to Configure " + kFull},
      {kNoProcess, "Failed to find Process entrypoint in " + kNoProcess},
      {kNoConfigure + " word", "Failed to find Configure entrypoint in " + kNoConfigure},
      {"/nonexistent/hook.so", "/nonexistent/hook.so"},
      {"", ""},
  };
  for (const Case& c : cases) {
    ClearLog();
    EXPECT_EQ(ErrorOf([&] { engine.ParseOption("vhook", c.value); }),
              "Failed to add video hook function: " + c.value);
    if (!c.logged.empty()) {
      EXPECT_TRUE(Logged(llError, c.logged)) << c.value;
    }
  }
  // None of the refused values leaves a hook behind.
  EXPECT_FALSE(engine.UsingVideoHooks());
}

TEST_F(VideoHooks, WithoutConfigureOnlyThePath) {
  TSampleState* state = State(kNoConfigure.c_str());
  // With no Configure entry point the hook is still added from its path alone, and each Process
  // call still reaches the module.
  engine.ParseOption("vhook", kNoConfigure);
  uint8_t plane[4] = {};
  TVideoHookPicture picture{{plane, nullptr, nullptr, nullptr}, {4, 0, 0, 0}};
  const int processed = state->processed;
  engine.VideoHooks().Process(&picture, 0, 2, 2, 0);
  EXPECT_EQ(state->processed, processed + 1);
}

TEST_F(VideoHooks, AtMost64Words) {
  std::string value = kFull;
  // The path plus MaxVideoHookWords - 1 numbered words gives exactly MaxVideoHookWords words, 64
  // by the check on argc below.
  for (int i = 1; i < MaxVideoHookWords; ++i)
    value += " w" + std::to_string(i);
  TSampleState* state = State(kFull.c_str());
  engine.ParseOption("vhook", value);
  EXPECT_EQ(state->last_argc, 64);
  // A 65th word is refused, and the hook added by the 64-word value stays the only one.
  EXPECT_EQ(ErrorOf([&] { engine.ParseOption("vhook", value + " w64"); }),
            "Failed to add video hook function: " + value + " w64");
  EXPECT_TRUE(Logged(llError, "Too many words in video hook (at most 64)"));
  EXPECT_EQ(engine.VideoHooks().Count(), 1);
}

TEST_F(VideoHooks, ARefusedRecordReleasesTheHooksItAdded) {
  TSampleState* state = State(kFull.c_str());
  const int released = state->released;
  TOutputOptions rec;
  // Options are separated by newlines; the vhook line is applied before qscale=0 fails, so
  // refusing the record must remove and release the hook it had just added.
  rec.ExtOptions = "vhook=" + kFull + "\nqscale=0";
  EXPECT_EQ(ErrorOf([&] { engine.ApplyOutputRecord(rec); }), "qscale must be > 0.0 and <= 255");
  EXPECT_EQ(engine.VideoHooks().Count(), 0);
  EXPECT_EQ(state->released, released + 1);
}
