/*
 * Copies an input's attached cover picture into an output. Find takes the first JPEG or PNG
 * attached-picture stream that is not otherwise used, and copies its parameters, packet, title,
 * comment and time base, so the copy outlives the input. AddTo creates the matching stream on one
 * output before its header is written. WriteTo, after the header, writes the copied packet there
 * as a key packet at time 0. WriteTo writes nothing for an output that AddTo was not last called
 * with.
 */
#include "media/engine/run/cover_picture.h"

#include <cstring>
#include <stdexcept>

#include "media/base/ffutils.h"

TCoverPicture::~TCoverPicture() {
  avcodec_parameters_free(&par_);
  av_packet_free(&packet_);
  av_dict_free(&metadata_);
}

bool TCoverPicture::FormatHolds(const AVOutputFormat* AFormat) {
  // The muxers that keep a picture stream marked as attached picture as the file's cover (the
  // MP4 family's "ipod" writes .m4a). Matroska keeps covers as attachments, not as streams.
  static constexpr const char* kHolding[] = {"mp3", "ipod", "mp4", "mov", "flac"};
  // A null format holds nothing, and the muxer's short name must match one entry exactly.
  if (!AFormat)
    return false;
  for (const char* name : kHolding)
    if (std::strcmp(AFormat->name, name) == 0)
      return true;
  return false;
}

std::unique_ptr<TCoverPicture> TCoverPicture::Find(const AVFormatContext* AInput,
                                                   const AVOutputFormat* AFormat,
                                                   const std::function<bool(int)>& AUsed) {
  if (!AInput || !FormatHolds(AFormat))
    return nullptr;
  for (unsigned s = 0; s < AInput->nb_streams; ++s) {
    const AVStream* st = AInput->streams[s];
    const AVCodecParameters* par = st->codecpar;
    if (!(st->disposition & AV_DISPOSITION_ATTACHED_PIC) || par->codec_type != AVMEDIA_TYPE_VIDEO)
      continue;
    if (par->codec_id != AV_CODEC_ID_MJPEG && par->codec_id != AV_CODEC_ID_PNG)
      continue;
    // Streams with an empty picture, and those AUsed reports as already feeding the output, are
    // skipped. The first stream that remains is taken.
    if (st->attached_pic.size <= 0 || (AUsed && AUsed(static_cast<int>(s))))
      continue;
    std::unique_ptr<TCoverPicture> cover(new TCoverPicture);
    cover->source_index_ = static_cast<int>(s);
    cover->par_ = avcodec_parameters_alloc();
    cover->packet_ = av_packet_clone(&st->attached_pic);
    // When this throws, the unique_ptr's destructor frees whatever was allocated.
    if (!cover->par_ || !cover->packet_ || avcodec_parameters_copy(cover->par_, par) < 0)
      throw std::runtime_error("Out of memory");
    // The container chooses its own tag for the picture.
    cover->par_->codec_tag = 0;
    for (const char* key : {"title", "comment"})
      if (const AVDictionaryEntry* e = av_dict_get(st->metadata, key, nullptr, 0))
        av_dict_set(&cover->metadata_, key, e->value, 0);
    // A zero or negative time base is not copied, and the default of 1/90000 stays.
    if (st->time_base.num > 0 && st->time_base.den > 0)
      cover->time_base_ = st->time_base;
    return cover;
  }
  return nullptr;
}

int TCoverPicture::AddTo(AVFormatContext* AOutput) {
  // A repeat call for the same output returns the stream made before. A different output gets its
  // own stream and becomes the only one WriteTo accepts.
  if (added_to_ == AOutput)
    return index_;
  AVStream* st = avformat_new_stream(AOutput, nullptr);
  if (!st)
    throw std::runtime_error("Could not alloc stream");
  if (avcodec_parameters_copy(st->codecpar, par_) < 0)
    throw std::runtime_error("Out of memory");
  st->disposition = AV_DISPOSITION_ATTACHED_PIC;
  st->time_base = time_base_;
  av_dict_copy(&st->metadata, metadata_, 0);
  added_to_ = AOutput;
  index_ = st->index;
  return index_;
}

void TCoverPicture::WriteTo(AVFormatContext* AOutput) const {
  if (added_to_ != AOutput || index_ < 0)
    return;
  // The write takes the clone's reference, so packet_ stays intact. The clone is freed whether or
  // not the write succeeds.
  AVPacket* pkt = av_packet_clone(packet_);
  if (!pkt)
    throw std::runtime_error("Out of memory");
  pkt->stream_index = index_;
  pkt->pts = pkt->dts = 0;
  pkt->duration = 0;
  pkt->flags |= AV_PKT_FLAG_KEY;
  const int ret = av_interleaved_write_frame(AOutput, pkt);
  av_packet_free(&pkt);
  if (ret < 0)
    throw std::runtime_error(ErrorText("av_interleaved_write_frame()", ret));
}
