// The display: the aspect rectangle, the spectrum size, subtitle colours and blending, the
// waveform, and the display area following the aspect setting, the widget size and the
// size the file-open handler gives.
#include <cmath>
#include <cstring>

#include "media/player/core.h"
#include "player_fixtures.h"

namespace {

using namespace player_fixtures;

// ---- aspect rectangle ----

struct TRectCase {
  // The name becomes the test's suffix through the lambda at the end of the instantiation.
  const char* name;
  int disp_w, disp_h, pic_w, pic_h;
  // A zero numerator is treated like 1:1, as the unknown_pixel_aspect_is_square case shows.
  AVRational sar;
  // In these cases 0 keeps the picture's own shape, -1 stretches it over the whole area, and a
  // positive value forces that width-to-height ratio.
  float aspect;
  TRenderRect expected;
};

class DisplayRectTest : public ::testing::TestWithParam<TRectCase> {};

TEST_P(DisplayRectTest, FitsThePictureIntoTheArea) {
  const TRectCase& c = GetParam();
  // The area's offset is passed as 0, 0 here, so the expected x and y are relative to the area; a
  // separate test covers the offset.
  TRenderRect r = CalculateDisplayRect(c.disp_w, c.disp_h, 0, 0, c.pic_w, c.pic_h, c.sar, c.aspect);
  EXPECT_EQ(r.x, c.expected.x);
  EXPECT_EQ(r.y, c.expected.y);
  EXPECT_EQ(r.w, c.expected.w);
  EXPECT_EQ(r.h, c.expected.h);
}

// Worked values: 640x480 is 4:3, so in 800x480 the height limits, the width stays 640 and x = (800
// - 640) / 2 = 80. With 2.35 the width limits: 800 / 2.35 = 340.4 gives height 340 and y = (480 -
// 340) / 2 = 70. A 2:1 pixel aspect makes 360 pixels 720 wide, so x = 40. In 201x124 the width
// 165.3 drops to the even 164, so x = 18. An empty picture or an empty area gives an all-zero
// rectangle.
INSTANTIATE_TEST_SUITE_P(
    Cases, DisplayRectTest,
    ::testing::Values(
        TRectCase{"own_aspect_pillarbox", 800, 480, 640, 480, {1, 1}, 0, {80, 0, 640, 480}},
        TRectCase{"fill", 800, 480, 640, 480, {1, 1}, -1, {0, 0, 800, 480}},
        TRectCase{"forced_wide_letterbox", 800, 480, 640, 480, {1, 1}, 2.35f, {0, 70, 800, 340}},
        TRectCase{"pixel_aspect", 800, 480, 360, 480, {2, 1}, 0, {40, 0, 720, 480}},
        TRectCase{
            "unknown_pixel_aspect_is_square", 800, 480, 640, 480, {0, 1}, 0, {80, 0, 640, 480}},
        TRectCase{"odd_width_rounded_down_even", 201, 124, 640, 480, {1, 1}, 0, {18, 0, 164, 124}},
        TRectCase{"no_picture", 800, 480, 0, 0, {1, 1}, 0, {0, 0, 0, 0}},
        TRectCase{"no_area", 0, 0, 640, 480, {1, 1}, 0, {0, 0, 0, 0}}),
    [](const auto& AInfo) { return std::string(AInfo.param.name); });

// The offset is added to the centred position: x 80 + 10 = 90 and y 0 + 20 = 20.
TEST(DisplayRectTest, HonoursTheAreasOffset) {
  TRenderRect r = CalculateDisplayRect(800, 480, 10, 20, 640, 480, {1, 1}, 0);
  EXPECT_EQ(r, (TRenderRect{90, 20, 640, 480}));
}

// The transform size is the smallest power of two at least twice the height. 600 needs 1200, so
// 2048 = 2^11. 512 needs exactly 1024 = 2^10. 513 needs 1026, so again 2^11. 1 needs 2 = 2^1.
TEST(SpectrumTest, UsesTheSmallestTransformCoveringTwiceTheHeight) {
  EXPECT_EQ(SpectrumBits(600), 11);  // 1024 bins
  EXPECT_EQ(SpectrumBits(512), 10);
  EXPECT_EQ(SpectrumBits(513), 11);
  EXPECT_EQ(SpectrumBits(1), 1);
}

// ---- subtitles ----

TEST(SubtitleTest, PaletteBecomesStudioRangeYCbCrWithAlphaKept) {
  // Entries are read as 0xAARRGGBB and rewritten in place as 0xAAYYCbCr: opaque white,
  // half-transparent black, opaque red and fully transparent black. Studio range puts Y in 16..235
  // and neutral chroma at 128, and the alpha byte passes through unchanged.
  uint32_t palette[] = {0xFFFFFFFF, 0x80000000, 0xFFFF0000, 0x00000000};
  PaletteToYCbCr(palette, 4);
  EXPECT_EQ(palette[0], 0xFFEB8080u);  // white: Y 235
  EXPECT_EQ(palette[1], 0x80108080u);  // black: Y 16, alpha kept
  EXPECT_EQ(palette[2], 0xFF515AF0u);  // red: Y 81, Cb 90, Cr 240
  EXPECT_EQ(palette[3], 0x00108080u);
}

// A grey 8 x 8 planar 4:2:0 picture.
struct TSmallPicture {
  // The chroma planes are 4 x 4 because 4:2:0 halves both dimensions, so each chroma sample
  // belongs to a 2 x 2 luma block.
  uint8_t y[64], u[16], v[16];
  TPicture planes;
  TSmallPicture() {
    // Y 16 with chroma 128 is the starting value that every blending check compares against.
    std::memset(y, 16, sizeof y);
    std::memset(u, 128, sizeof u);
    std::memset(v, 128, sizeof v);
    // The plane pointers refer to this object's own arrays, so a copy of the struct would still
    // point at the original's pixels.
    planes.data[0] = y;
    planes.data[1] = u;
    planes.data[2] = v;
    planes.linesize[0] = 8;
    planes.linesize[1] = planes.linesize[2] = 4;
  }
};

// A one-colour rectangle whose palette entry is already (A, Y, Cb, Cr).
struct TSubRect {
  std::vector<uint8_t> indexes;
  uint32_t palette[1];
  AVSubtitleRect rect{};
  // All indexes are 0, so every pixel takes palette entry 0; the index plane is w*h bytes with a
  // stride of w.
  TSubRect(int x, int y, int w, int h, uint32_t entry) : indexes(static_cast<size_t>(w) * h, 0) {
    palette[0] = entry;
    rect.x = x;
    rect.y = y;
    rect.w = w;
    rect.h = h;
    rect.nb_colors = 1;
    rect.data[0] = indexes.data();
    // The one-entry palette is handed over as the second data plane.
    rect.data[1] = reinterpret_cast<uint8_t*>(palette);
    rect.linesize[0] = w;
  }
};

TEST(SubtitleTest, OpaqueRectangleReplacesLumaAndItsChromaBlocks) {
  TSmallPicture pic;
  TSubRect sub(1, 1, 3, 3, 0xFFEB64C8);  // Y 235, Cb 100, Cr 200
  // Chroma block (bx, by) spans luma pixels 2bx..2bx+1 and 2by..2by+1. Block 0,0 therefore
  // overlaps the 1..3 rectangle only at pixel 1,1, and block 1,1 lies wholly inside it. Blocks 2,0
  // and 0,2 start at luma 4 and stay outside.
  BlendSubRect(pic.planes, 8, 8, sub.rect);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x)
      EXPECT_EQ(pic.y[y * 8 + x], (x >= 1 && x <= 3 && y >= 1 && y <= 3) ? 235 : 16)
          << x << "," << y;
  // Blocks touched by the rectangle take its colour (one covered pixel is enough when opaque).
  EXPECT_EQ(pic.u[0], 100);  // block 0,0: only pixel 1,1 covered
  EXPECT_EQ(pic.v[0], 200);
  EXPECT_EQ(pic.u[1 * 4 + 1], 100);  // block 1,1: fully covered
  EXPECT_EQ(pic.u[2], 128);          // block 2,0: untouched
  // Block 0,2 spans luma rows 4..5, below the rectangle's last row, 3.
  EXPECT_EQ(pic.u[2 * 4 + 0], 128);
}

TEST(SubtitleTest, HalfTransparentRectangleMixesAndClipsToThePicture) {
  TSmallPicture pic;
  // The rectangle spans x -2..1 and y 6..9; clipped to the 8 x 8 picture, only x 0..1 and y 6..7
  // remain.
  TSubRect sub(-2, 6, 4, 4, 0x80EB8080);  // half transparent white, partly outside
  BlendSubRect(pic.planes, 8, 8, sub.rect);
  // With alpha 128 the picture keeps weight 255 - 128 = 127; 32112 / 255 = 125.9 rounds up to 126.
  EXPECT_EQ(pic.y[6 * 8 + 0], 126);  // (16 * 127 + 235 * 128) / 255, rounded
  EXPECT_EQ(pic.y[7 * 8 + 1], 126);
  // Column 2 is just past the clipped right edge at x 1.
  EXPECT_EQ(pic.y[6 * 8 + 2], 16);
  // Row 5 is just above the rectangle's top row, 6.
  EXPECT_EQ(pic.y[5 * 8 + 0], 16);
  // Chroma block 0,3 covers the clipped area, but both colours carry chroma 128, so any mix stays
  // 128.
  EXPECT_EQ(pic.u[3 * 4 + 0], 128);  // grey stays grey
}

TEST(SubtitleTest, RectangleOutsideThePictureChangesNothing) {
  TSmallPicture pic;
  // The rectangle starts at 20,20, wholly beyond the 8 x 8 picture, so clipping leaves nothing to
  // draw.
  TSubRect sub(20, 20, 4, 4, 0xFFEB64C8);
  BlendSubRect(pic.planes, 8, 8, sub.rect);
  for (uint8_t v : pic.y)
    ASSERT_EQ(v, 16);
}

// ---- waveform ----

int WhiteRows(const TBitmap24& ABitmap, int AColumn, std::vector<int>& ARows) {
  // Clearing first lets one vector be reused for each column; a row counts as white when its first
  // byte at that column is 255.
  ARows.clear();
  for (int y = 0; y < ABitmap.Height(); ++y)
    if (ABitmap.Row(y)[AColumn * 3] == 255)
      ARows.push_back(y);
  return static_cast<int>(ARows.size());
}

TEST(WaveformTest, DrawsBarsFromEachChannelsMiddleLineAndSeparators) {
  // Static storage zeroes the whole ring, so only the first 32 stereo frames hold signal.
  static int16_t samples[SAMPLE_ARRAY_SIZE];
  for (int i = 0; i < 64; i += 2) {
    samples[i] = 16384;       // left: half scale, bars below the middle line
    samples[i + 1] = -16384;  // right: bars above it
  }
  TBitmap24 surface(10, 20);
  // Draws from ring index 0, with 2 interleaved channels, into the whole 10 x 20 surface.
  DrawWaveform(surface, 0, 0, 10, 20, samples, 0, 2);
  // Each channel is 10 rows high: scale 10 * 9 / 20 = 4, bar (16384 * 4) >> 15 = 2 rows.
  std::vector<int> rows;
  for (int x = 0; x < 10; ++x) {
    WhiteRows(surface, x, rows);
    // Left channel: the middle row is 10 / 2 = 5, and the positive bar takes rows 5 and 6. Row 10
    // is the separator. Right channel: the middle row is 15, and the negative bar ends just above
    // it, on rows 13 and 14.
    EXPECT_EQ(rows, (std::vector<int>{5, 6, 10, 13, 14})) << "column " << x;
  }
}

TEST(WaveformTest, OneChannelHasNoSeparatorAndWrapsAroundTheRing) {
  static int16_t samples[SAMPLE_ARRAY_SIZE];
  // The start index is the ring's last slot, so column 1 reads slot 0 after wrapping.
  samples[SAMPLE_ARRAY_SIZE - 1] = 32767;
  samples[0] = -32768;
  TBitmap24 surface(2, 20);
  // With one channel the height is 20, the scale is 20 * 9 / 20 = 9 and the middle row is 10.
  // (32767 * 9) >> 15 = 8 and (-32768 * 9) >> 15 = -9.
  DrawWaveform(surface, 0, 0, 2, 20, samples, SAMPLE_ARRAY_SIZE - 1, 1);
  std::vector<int> rows;
  WhiteRows(surface, 0, rows);  // scale 9: bar 8 rows down from row 10
  // Exactly 8 white rows also shows that no separator is drawn for a single channel.
  EXPECT_EQ(rows.size(), 8u);
  EXPECT_EQ(rows.front(), 10);
  WhiteRows(surface, 1, rows);  // 9 rows up to row 10
  EXPECT_EQ(rows.size(), 9u);
  // The up bar takes rows 1..9, ending just above the middle row.
  EXPECT_EQ(rows.back(), 9);
}

TEST(WaveformTest, TriggerStartsAtARisingZeroCrossingBeforeTheStart) {
  static int16_t samples[SAMPLE_ARRAY_SIZE];
  for (int i = 0; i < SAMPLE_ARRAY_SIZE; ++i)
    samples[i] = static_cast<int16_t>(10000 * std::sin(i * 2 * M_PI / 100));  // mono, period 100
  const int start = 5000;
  int at = WaveTriggerStart(samples, start, 1);
  // The trigger lies at or before the start index, and at most 1000 samples back.
  EXPECT_LE(start - at, 1000);
  EXPECT_GE(start - at, 0);
  // The returned index sits 4 samples before a change of sign between neighbouring samples.
  EXPECT_NE((samples[at + 4] < 0), (samples[at + 5] < 0));
}

// ---- the area while playing ----

class DisplayTest : public PlayerTest {};

TEST_F(DisplayTest, AspectSettingRedrawsAndResizingReopensTheArea) {
  TMemoryRenderTarget wide(400, 240);
  std::string clip = MakeQuadrants(dir_);
  ASSERT_TRUE(player_.Open(clip, &wide, true)) << player_.LastErrMsg();
  ASSERT_TRUE(Until([&] { return player_.PlayState() == psPause && wide.PictureCount() >= 2; }));
  // The clip's 4:3 picture in 400x240 is 320 wide, so x = (400 - 320) / 2 = 40.
  EXPECT_EQ(wide.LastRect(), (TRenderRect{40, 0, 320, 240}));
  // Column 10 lies in the 40-pixel bar to the left of the picture.
  EXPECT_EQ(wide.ScreenPixel(10, 100).r, 0);  // black beside the picture

  player_.SetAspectRatio(-1);
  ASSERT_TRUE(Until([&] { return wide.LastRect() == TRenderRect{0, 0, 400, 240}; }));
  player_.SetAspectRatio(0);
  // Back at the own aspect, a 200x100 area gives width 100 * 4 / 3 = 133.3, cut to the even 132,
  // and x = (200 - 132) / 2 = 34.
  player_.ScreenResized(200, 100);
  ASSERT_TRUE(Until([&] { return wide.DisplayWidth() == 200 && wide.LastRect().w == 132; }));
  EXPECT_EQ(wide.LastRect(), (TRenderRect{34, 0, 132, 100}));
  EXPECT_EQ(player_.ScreenWidth(), 200);
  EXPECT_EQ(player_.ScreenHeight(), 100);
  const int pictures = wide.PictureCount();
  // An expose alone must bring a further picture to the target.
  player_.ScreenExposed();
  ASSERT_TRUE(Until([&] { return wide.PictureCount() > pictures; }));
}

TEST_F(DisplayTest, TheFileOpenHandlerChoosesTheAreaSize) {
  std::string clip = MakeQuadrants(dir_);
  // The handler overwrites the width and height it receives. 128x96 is 4:3 like the picture, so
  // the rectangle fills the area exactly.
  player_.SetOnFileOpen([](TCustomPlayer*, int64_t, int, int, int& AWidth, int& AHeight) {
    AWidth = 128;
    AHeight = 96;
  });
  ASSERT_TRUE(player_.Open(clip, &target_, true)) << player_.LastErrMsg();
  ASSERT_TRUE(Until([&] { return target_.PictureCount() >= 1; }));
  EXPECT_EQ(target_.DisplayWidth(), 128);
  EXPECT_EQ(target_.DisplayHeight(), 96);
  EXPECT_EQ(target_.LastRect(), (TRenderRect{0, 0, 128, 96}));
}

TEST_F(DisplayTest, WithoutATargetThePlayerDrawsIntoItsOwnArea) {
  std::string clip = MakeQuadrants(dir_);
  ASSERT_TRUE(player_.Open(clip, nullptr, true)) << player_.LastErrMsg();
  // With no target there is no screen handle.
  EXPECT_EQ(player_.ScreenHandle(), nullptr);
  // No size from anywhere: the area takes the picture's size.
  ASSERT_TRUE(Until([&] { return player_.PlayState() == psPause; }));
  // 64 is the clip's picture width; neither a target nor a handler gave a size, so the area takes
  // the picture's.
  EXPECT_EQ(player_.CurrentFrame().Width(), 64);
}

TEST_F(DisplayTest, UpdateScreenPositionReachesTheTargetOnlyWithThatDriver) {
  std::string clip = MakeQuadrants(dir_);
  ASSERT_TRUE(player_.Open(clip, &target_, true)) << player_.LastErrMsg();
  // With the default driver the call does not reach the target.
  player_.UpdateScreenPosition();
  EXPECT_EQ(target_.PositionCount(), 0);
  player_.SetVideoDriver(vdDirectDraw);
  player_.UpdateScreenPosition();
  EXPECT_EQ(target_.PositionCount(), 1);
}

}  // namespace
