// Filter graphs of a run: from a "buffer" source named "src" (times in microseconds) to a
// "buffersink" sink named "out", and the pictures they are made for.
#pragma once

#include <string>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
#include <libavutil/rational.h>
}

struct AVFilterGraph;
struct AVFilterContext;

struct TFilterGraph {
  AVFilterGraph* graph = nullptr;
  AVFilterContext* src = nullptr;
  AVFilterContext* sink = nullptr;
  void Free();
  bool Active() const { return graph != nullptr; }
};

// The buffer source "src" for pictures of the given kind, times in microseconds.
int MakeBufferSource(AVFilterGraph* AGraph, AVFilterContext** ASrc, int AWidth, int AHeight,
                     AVPixelFormat AFormat, AVRational ASampleAspect);
// The sink "out", accepting only AFormat (any format for AV_PIX_FMT_NONE).
int MakeBufferSink(AVFilterGraph* AGraph, AVFilterContext** ASink, AVPixelFormat AFormat);
// Appends filter AFilter (named AName, with AArgs) after ALast; returns it or throws.
AVFilterContext* AppendFilter(AVFilterGraph* AGraph, AVFilterContext* ALast, const char* AFilter,
                              const char* AName, const std::string& AArgs);

// The arguments of an "abuffer" source for sound blocks like ABlock, times in 1/ATimeBaseDen
// seconds; sound whose channels are only counted takes the usual layout of that count.
std::string AudioBufferArgs(const AVFrame* ABlock, int ATimeBaseDen);

// The filters of AText linked from AFrom (its label "in") to ATo ("out"); throws with the
// library's error on a text it cannot parse.
void ParseFilters(AVFilterGraph* AGraph, const std::string& AText, AVFilterContext* AFrom,
                  AVFilterContext* ATo);

// Allocates a picture of AFormat and size with the library's padding; null when out of memory.
AVFrame* AllocPicture(AVPixelFormat AFormat, int AWidth, int AHeight);
