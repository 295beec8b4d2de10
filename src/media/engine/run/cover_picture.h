// An input's cover art (a picture stream marked as attached picture: an ID3 APIC frame, an MP4
// "covr" atom, a FLAC PICTURE block) carried over to an output whose container holds one: its
// single packet is copied as it is into a stream of the output marked the same way, after the
// header and before any other packet. The stream is no picture stream of the run (no route,
// encoder or counters): the sink that writes the container's header adds it.
//
// Threads: found and made on the worker while the graph is built; added and written by the sink
// (the worker at Begin, or the pieces' join at the end).
#pragma once

#include <functional>
#include <memory>

extern "C" {
#include <libavformat/avformat.h>
}

class TCoverPicture {
public:
  ~TCoverPicture();
  TCoverPicture(const TCoverPicture&) = delete;
  TCoverPicture& operator=(const TCoverPicture&) = delete;

  // The cover of AInput that an output of AFormat can hold (a JPEG or PNG picture, for MP3,
  // MP4/M4A/MOV and FLAC), skipping the streams (by index) AUsed says feed the output already;
  // null when there is none. The picture is copied: the input may close before the output is
  // written.
  static std::unique_ptr<TCoverPicture> Find(const AVFormatContext* AInput,
                                             const AVOutputFormat* AFormat,
                                             const std::function<bool(int)>& AUsed);

  // Whether AFormat's muxer stores an attached picture of ours.
  static bool FormatHolds(const AVOutputFormat* AFormat);

  // Adds the cover's stream to AOutput (once: later calls return the same index), before its
  // header is written. Returns its index. Throws when the stream cannot be made.
  int AddTo(AVFormatContext* AOutput);
  // After AOutput's header: its one packet, into the stream AddTo made. Throws on failure.
  void WriteTo(AVFormatContext* AOutput) const;

  int SourceIndex() const { return source_index_; }

private:
  TCoverPicture() = default;

  int source_index_ = -1;
  AVCodecParameters* par_ = nullptr;
  AVPacket* packet_ = nullptr;
  AVDictionary* metadata_ = nullptr;  // the picture's title and comment ("Cover (front)")
  AVRational time_base_{1, 90000};
  AVFormatContext* added_to_ = nullptr;
  int index_ = -1;
};
