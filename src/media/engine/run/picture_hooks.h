// The task's picture hooks during a run: the pre-processing of every decoded picture (the custom
// hook with its bitmap round trip, the video hook modules), on the worker, and the post hooks of
// the encoded pictures (the preview bitmap event and the engine's preview window), on the video
// stages.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "media/engine/preview.h"
#include "media/engine/run/run_control.h"
#include "media/picture/rgb_convert.h"

struct AVCodecContext;
struct AVFrame;

// Worker only, but for the frame number, which the post hooks read.
class TPictureHooks {
public:
  // The custom hook is on when the task has a handler for it, the video hooks when modules
  // were added.
  explicit TPictureHooks(TRunControl& AControl);
  ~TPictureHooks();
  TPictureHooks(const TPictureHooks&) = delete;
  TPictureHooks& operator=(const TPictureHooks&) = delete;

  // AFrame (a decoded, deinterlaced picture at APts microseconds) through the hooks: AFrame
  // itself when none is on, else the processed copy (valid until the next call).
  AVFrame* PreProcess(AVFrame* AFrame, int64_t APts);
  // Pictures pre-processed so far (the frame number the hooks and the preview events carry).
  int FrameNumber() const { return frame_number_; }
  // Whether pictures must be decoded for the hooks (stream copy of video is refused then).
  bool CustomHookOn() const { return custom_hook_on_; }
  bool VideoHooksOn() const { return video_hooks_on_; }

private:
  TRunControl& control_;
  std::atomic<int> frame_number_{0};
  AVFrame* hook_frame_ = nullptr;  // the processed copy
  bool custom_hook_on_ = false;    // the custom hook is connected and not stopped
  bool video_hooks_on_ = false;
  TRGBConvertContext context_;
};

// The post hooks of the run's video stages, one stage at a time.
class TLivePreview {
public:
  TLivePreview(TRunControl& AControl, const TPictureHooks& AHooks);
  ~TLivePreview();  // the preview window goes (on the main thread)
  TLivePreview(const TLivePreview&) = delete;
  TLivePreview& operator=(const TLivePreview&) = delete;

  // A picture just encoded by AEnc (its pixels in AEnc's format and size), at APts
  // microseconds: the preview bitmap event or the preview window, at most every
  // PreviewInterval. A hook that fails is taken out of the task's set.
  void Show(const AVCodecContext* AEnc, const AVFrame* APicture, int64_t APts);

private:
  void FreePreview();  // under mutex_

  TRunControl& control_;
  const TPictureHooks& hooks_;
  // Protects everything below; the UI thread never takes it, so it may be held while the main
  // thread is waited for.
  std::mutex mutex_;
  TRGBConvertContext context_;
  std::unique_ptr<TPreviewWindow> preview_;
  int64_t last_preview_ = 0;  // microseconds (wall clock)
};
