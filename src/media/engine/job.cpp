#include "media/engine/job.h"

#include <unistd.h>

#include "media/base/ffutils.h"
#include "media/engine/engine.h"
#include "media/loader/ffmpeg_loader.h"

const char* MediaTypeName(AVMediaType AType) {
  switch (AType) {
    case AVMEDIA_TYPE_VIDEO: return "Video";
    case AVMEDIA_TYPE_AUDIO: return "Audio";
    case AVMEDIA_TYPE_DATA: return "Data";
    case AVMEDIA_TYPE_SUBTITLE: return "Subtitle";
    case AVMEDIA_TYPE_ATTACHMENT: return "Attachment";
    default: return "Unknown";
  }
}

TJob::~TJob() {
  CloseEncoders();
  // A task that never ran (stopped before its start) leaves no hidden file either.
  std::vector<std::string> hidden;
  for (const auto& out : outputs)
    if (!out->hidden.empty())
      hidden.push_back(FromLibFileName(out->hidden));
  output_files.clear();
  outputs.clear();
  for (const std::string& name : hidden)
    ::unlink(name.c_str());
  inputs.clear();
  av_channel_layout_uninit(&input_layout_);
}

// The codec lock is taken only where there is a codec to free: a task that never ran (a file
// checked while adding) must not wait for a run that is opening its codecs.
void TJob::CloseEncoders() {
  std::unique_lock lock(CodecLock(), std::defer_lock);
  for (auto& out : outputs)
    for (auto& desc : out->streams) {
      if (!desc->enc)
        continue;
      // On the main thread the wait services its pending calls: a task opening its codecs
      // holds the lock and may be waiting for the main thread (its log lines).
      if (!lock.owns_lock())
        lock = LockServicing(CodecLock());
      av_freep(&desc->enc->stats_in);
      avcodec_free_context(&desc->enc);
    }
}

void TJob::Close(const std::function<void()>& ABeforeInputs) {
  CloseEncoders();
  // The outputs: closed, and deleted when they received nothing; a hidden file still there was
  // not completed (a failed or stopped run): nothing of it stays.
  std::vector<std::string> names, hidden;
  for (const auto& out : outputs) {
    if (out->hidden.empty())
      names.push_back(FromLibFileName(out->name));
    else
      hidden.push_back(FromLibFileName(out->hidden));
  }
  output_files.clear();
  outputs.clear();  // closes the files
  for (const std::string& name : names)
    if (FileSizeOf(name) == 0)
      ::unlink(name.c_str());
  for (const std::string& name : hidden)
    ::unlink(name.c_str());
  if (ABeforeInputs)
    ABeforeInputs();
  inputs.clear();
  av_channel_layout_uninit(&input_layout_);
}
