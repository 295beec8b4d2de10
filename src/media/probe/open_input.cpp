#include "media/probe/open_input.h"

extern "C" {
#include <libavformat/avformat.h>
}

int OpenInputFile(AVFormatContext** AContext, const std::string& AFileName,
                  const AVInputFormat* AFormat, AVDictionary** AOptions) {
  AVIOInterruptCB interrupt{};
  bool own_io = true;
  if (*AContext) {
    interrupt = (*AContext)->interrupt_callback;
    own_io = (*AContext)->pb == nullptr;
  }
  const int ret = avformat_open_input(AContext, AFileName.c_str(), AFormat, AOptions);
  if (ret != AVERROR_INVALIDDATA || AFormat || !own_io)
    return ret;
  // The library says the same when no demuxer recognises the data and when one took it and
  // failed. Ask the demuxers again, by the data alone: a name's extension recognises nothing.
  AVIOContext* pb = nullptr;
  if (avio_open2(&pb, AFileName.c_str(), AVIO_FLAG_READ, &interrupt, nullptr) < 0)
    return ret;
  const AVInputFormat* found = nullptr;
  const int probed = av_probe_input_buffer2(pb, &found, "", nullptr, 0, 0);
  avio_closep(&pb);
  return probed < 0 && !found ? AVERROR_DEMUXER_NOT_FOUND : ret;
}
