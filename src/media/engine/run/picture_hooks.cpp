/*
 * Runs the task's picture hooks. PreProcess copies each decoded picture into a reusable writable
 * frame, then passes it either through the custom hook, by way of an RGB bitmap round trip, or
 * through the video hook modules. TLivePreview sends encoded pictures, no more often than the
 * preview interval, to the preview bitmap event or to a window that is created and painted on the
 * main thread. A failing hook is switched off: the custom hook by clearing both hook flags, and a
 * post hook by taking it out of the task's set.
 */
#include "media/engine/run/picture_hooks.h"

#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/time.h>
}

#include "media/base/dispatcher.h"
#include "media/base/ffutils.h"
#include "media/engine/run/filter_graph.h"
#include "media/engine/video_hook.h"
#include "media/log/logger.h"

namespace {

// Borrows the frame's four plane pointers and strides, so writing through the picture changes
// AFrame's own buffer.
TPicture PictureOf(const AVFrame* AFrame) {
  TPicture p;
  for (int i = 0; i < 4; ++i) {
    p.data[i] = AFrame->data[i];
    p.linesize[i] = AFrame->linesize[i];
  }
  return p;
}

}  // namespace

// ---- TPictureHooks ---------------------------------------------------------------------------

TPictureHooks::TPictureHooks(TRunControl& AControl)
    : control_(AControl),
      custom_hook_on_(static_cast<bool>(AControl.Task().OnCustomHook)),
      video_hooks_on_(AControl.Task().UsingVideoHooks()) {}

TPictureHooks::~TPictureHooks() { av_frame_free(&hook_frame_); }

// The custom hook's event is raised on the worker.
AVFrame* TPictureHooks::PreProcess(AVFrame* AFrame, int64_t APts) {
  // Counted before the early return, so the number also includes pictures no hook sees. The video
  // stages read it for the preview events.
  ++frame_number_;
  if (!custom_hook_on_ && !video_hooks_on_)
    return AFrame;
  TCustomFFmpeg& task = control_.Task();
  // A copy the hooks may change; a new buffer when the encoder still holds the last one.
  const auto fmt = static_cast<AVPixelFormat>(AFrame->format);
  // Reallocated when the last copy is still referenced elsewhere (not writable) or the size or
  // pixel format changed, e.g. 1920×1080 giving way to 1280×720.
  if (!hook_frame_ || !av_frame_is_writable(hook_frame_) || hook_frame_->width != AFrame->width ||
      hook_frame_->height != AFrame->height || hook_frame_->format != AFrame->format) {
    av_frame_free(&hook_frame_);
    hook_frame_ = AllocPicture(fmt, AFrame->width, AFrame->height);
  }
  if (!hook_frame_ || av_frame_copy(hook_frame_, AFrame) < 0) {
    LoggerInstance().Log(&task, llError, "hook buf malloc error.");
    // The unprocessed original goes on, and the hooks stay on for the next picture.
    return AFrame;
  }
  av_frame_copy_props(hook_frame_, AFrame);
  const int w = hook_frame_->width, h = hook_frame_->height;
  if (custom_hook_on_) {
    const TPicture picture = PictureOf(hook_frame_);
    bool stop = false;
    if (!context_.PictureToBitmap(picture, fmt, w, h)) {
      LoggerInstance().Log(&task, llError, "Cannot initialize the toRGB conversion context");
      stop = true;
    } else {
      // The handler may clear update to keep its bitmap out of the picture. An exception also
      // discards its changes instead of stopping the hooks.
      bool update = true;
      bool stop_hook = false;
      try {
        if (task.OnCustomHook)
          task.OnCustomHook(&task, context_.Bitmap.get(), frame_number_, APts, update, stop_hook);
      } catch (const std::exception& e) {
        LoggerInstance().Log(&task, llError, std::string("Error occurs OnCustomHook: ") + e.what());
        update = false;
      } catch (...) {
        LoggerInstance().Log(&task, llError, "Error occurs OnCustomHook: unknown exception");
        update = false;
      }
      // The bitmap is written back into hook_frame_'s planes, because picture points at them.
      if (update && !context_.BitmapToPicture(picture, fmt, w, h)) {
        LoggerInstance().Log(&task, llError, "Cannot initialize the fromRGB conversion context");
        stop = true;
      }
      stop = stop || stop_hook;
    }
    // Once stopped, later calls return their frame untouched, since both flags stay false.
    if (stop) {
      custom_hook_on_ = false;
      video_hooks_on_ = false;
    }
  } else {
    // The modules run only when the custom hook is off, and they change hook_frame_'s planes in
    // place.
    TVideoHookPicture picture{};
    for (int i = 0; i < 4; ++i) {
      picture.data[i] = hook_frame_->data[i];
      picture.linesize[i] = hook_frame_->linesize[i];
    }
    task.VideoHooks().Process(&picture, fmt, w, h, APts);
  }
  return hook_frame_;
}

// ---- TLivePreview ----------------------------------------------------------------------------

TLivePreview::TLivePreview(TRunControl& AControl, const TPictureHooks& AHooks)
    : control_(AControl), hooks_(AHooks) {}

TLivePreview::~TLivePreview() {
  std::lock_guard lock(mutex_);
  FreePreview();
}

void TLivePreview::FreePreview() {
  if (!preview_)
    return;
  // The window is destroyed on the main thread, the same thread that creates and paints it.
  RunInMainThread([this] { preview_.reset(); });
}

// On a video stage. The set is read under the post-hook lock and only what failed is taken out
// of it afterwards, so changes the main thread made meanwhile are kept; the post-hook lock is
// never held while the main thread is waited for.
void TLivePreview::Show(const AVCodecContext* AEnc, const AVFrame* APicture, int64_t APts) {
  TCustomFFmpeg& task = control_.Task();
  std::lock_guard post(mutex_);
  TPostHooks hooks;
  {
    std::lock_guard lock(PostHookLock());
    // Only the copy is made under the post-hook lock; all the rest runs without it.
    hooks = task.PostHooksLocked();
  }
  // A window from an earlier call goes once the preview hook has left the set.
  if (!hooks.Contains(phPreview) && preview_)
    FreePreview();
  if (hooks.Empty())
    return;
  const int64_t now = av_gettime();
  // Throttled by wall clock. With PreviewInterval 500000 and the last preview at t, any picture up
  // to t+500000 µs is skipped.
  if (now - last_preview_ <= task.PreviewInterval)
    return;
  TPostHooks failed;
  const TPicture picture = PictureOf(APicture);
  auto convert = [&] {
    TBitmap24& bitmap = context_.EnsureBitmap();
    std::lock_guard canvas(bitmap.Canvas());
    return context_.PictureToBitmap(picture, AEnc->pix_fmt, AEnc->width, AEnc->height);
  };
  // The bitmap event takes precedence: when both post hooks are set, the window is not served.
  if (hooks.Contains(phBitmap) && task.OnPreviewBitmap) {
    if (!convert()) {
      LoggerInstance().Log(&task, llError, "Cannot initialize the toRGB conversion context");
      failed.Include(phBitmap);
    } else if (!task.Paused()) {
      task.OnPreviewBitmap(&task, context_.Bitmap.get(), hooks_.FrameNumber(), APts);
    }
    last_preview_ = now;
  } else if (hooks.Contains(phPreview)) {
    if (!convert()) {
      LoggerInstance().Log(&task, llError, "Cannot initialize the toRGB conversion context");
      failed.Include(phPreview);
    } else {
      bool shown = false;
      const std::string caption = DurationText(APts);
      const TBitmap24& bitmap = *context_.Bitmap;
      // The main thread is waited for, so the lambda can set shown and read caption and bitmap by
      // reference. mutex_ stays held meanwhile.
      RunInMainThread([&] {
        if (!preview_) {
          if (TPreviewWindowFactory factory = PreviewWindowFactory())
            preview_ = factory();
          if (preview_)
            preview_->Show(bitmap.Width(), bitmap.Height());
        }
        if (preview_ && !preview_->Closed()) {
          preview_->SetCaption(caption);
          preview_->Paint(bitmap);
          shown = true;
        }
      });
      // shown stays false when no window could be made or the window reports itself closed; either
      // way the preview hook is dropped.
      if (!shown) {
        if (!preview_)
          LoggerInstance().Log(&task, llError, "Cannot create the preview window");
        failed.Include(phPreview);
      }
    }
    last_preview_ = now;
  }
  if (failed.Empty())
    return;
  if (failed.Contains(phPreview))
    FreePreview();
  // The set is read again under the lock and only the failed hooks are removed, so changes the
  // main thread made since the first read survive.
  std::lock_guard lock(PostHookLock());
  TPostHooks current = task.PostHooksLocked();
  if (failed.Contains(phPreview))
    current.Exclude(phPreview);
  if (failed.Contains(phBitmap))
    current.Exclude(phBitmap);
  task.SetPostHooksLocked(current);
}
