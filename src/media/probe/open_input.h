// Opening a media file for reading, shared by the probe, the engine and the player.
#pragma once

#include <string>

struct AVDictionary;
struct AVFormatContext;
struct AVInputFormat;

// Opens AFileName as avformat_open_input does: *AContext may hold a context the caller
// prepared, and on failure the library has freed it and cleared the pointer. The result is
// the library's, except that a file whose data no demuxer recognises (when AFormat does not
// force one) gives AVERROR_DEMUXER_NOT_FOUND, "Unknown format"; "Invalid data found when
// processing input" stays for data that a demuxer took and could not read.
int OpenInputFile(AVFormatContext** AContext, const std::string& AFileName,
                  const AVInputFormat* AFormat, AVDictionary** AOptions);
