// An output that appears whole or not at all (TOutputOptions::WholeOrNothing): one written
// directly goes under a hidden name beside it; once complete, the file is read back (it opens,
// holds the streams that were written into it and lasts as long as they do) and only then renamed
// into place. Pieces are joined under a temporary name in their work folder and read back the
// same way before their rename.
//
// Threads: the writer's (the worker, once the muxer's thread has left; the muxer's own thread
// for what it writes).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

// The hidden file an output AFileName is written as when written directly:
// ".NAME.varnosk-part" in the output's folder (the rename into place stays on one file system).
std::string HiddenFileOf(const std::string& AFileName);

// What was written into one stream of an output, in microseconds.
struct TWrittenStream {
  AVMediaType type = AVMEDIA_TYPE_UNKNOWN;
  int64_t packets = 0;
  int64_t first = INT64_MAX;  // the earliest presentation time
  int64_t end = INT64_MIN;    // the latest presentation time plus its packet's duration
  int64_t frame = 0;          // the longest packet: a picture, a sound frame
};

// The packets written into the streams of an output container, as they go in.
class TWrittenStreams {
public:
  // APacket goes into stream AStream of AContext (its time stamps in that stream's time base).
  void Add(const AVFormatContext* AContext, int AStream, const AVPacket& APacket);
  // Every stream of AContext, those without packets included; a stream's frame is at least the
  // picture its frame rate gives or the sound frame its frame size gives. Covers (attached
  // pictures, the picture streams of a sound format) are of type AVMEDIA_TYPE_ATTACHMENT.
  std::vector<TWrittenStream> Of(const AVFormatContext* AContext) const;

private:
  std::vector<TWrittenStream> streams_;
};

// What reading a finished output back found.
struct TReadBack {
  std::string problem;    // empty: the file is what was written
  int64_t duration = -1;  // microseconds the file lasts, as read back; -1 unknown
};

// Reads the file AFile back and compares it with AWritten (its streams by index): the file must
// open, hold a picture, sound and subtitle stream for each such stream that received packets
// (attached pictures aside, and the picture streams of a sound format, which keeps one as its
// cover if at all), and last as long as the written picture and sound do, within two of
// their longest frames (a frame at either end, and ASF's header counts the last one twice),
// counted from the start of the time line or from the first packet, as containers differ there.
// Only the header is read where it gives the duration; a file whose duration is unknown or only
// estimated from its bit rate has its packets read to its end (without decoding them).
TReadBack ReadBackOutput(const std::string& AFile, const std::vector<TWrittenStream>& AWritten);
