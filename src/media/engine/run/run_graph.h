// The graph of one run, built from the task's job and the run settings by small steps (each one
// a function of run_graph.cpp): the demuxers and their input streams, the decoders, the output
// streams with their muxers and sinks, the encoders with their stages, and the routes from input
// streams to output streams (the run's table: an output stream per output table entry, so in
// join mode one per segment), with the scheduler that runs the stages and muxers.
//
// Threads: built and torn down on the worker; while the run's loop runs each node's state is
// reached only through its node, on the node's thread (run.h, scheduler.h).
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "media/engine/job.h"
#include "media/engine/run/audio_filter.h"
#include "media/engine/run/decoder.h"
#include "media/engine/run/demuxer.h"
#include "media/engine/run/encode_stage.h"
#include "media/engine/run/encoder.h"
#include "media/engine/run/muxer.h"
#include "media/engine/run/output_stream.h"
#include "media/engine/run/picture_hooks.h"
#include "media/engine/run/pieces.h"
#include "media/engine/run/progress.h"
#include "media/engine/run/run_control.h"
#include "media/engine/run/scheduler.h"
#include "media/engine/run/smart_cut.h"
#include "media/engine/run/sound_split.h"
#include "media/engine/run/subtitle_overlay.h"
#include "media/engine/run/video_filter.h"

// One entry of the run's table: an input stream into an output stream.
struct TRoute {
  int file_index = 0;  // in the output table (join mode: the segment)
  int index = 0;       // the stream's index in its container
  int position = 0;    // in the run's table
  TInputStream* source = nullptr;
  TInputStream* sync = nullptr;  // the stream whose time the output follows (a map may name one)
  TOutputStream* out = nullptr;
  // An encoded picture or sound stream: the filter of this route, the encoder's stage.
  std::unique_ptr<TVideoFilter> video;
  std::unique_ptr<TAudioFilter> audio;
  TEncodeStage* stage = nullptr;
  // A copied picture stream of a part: cut at its pictures (null: copied from the key frame
  // before the start). The output's copied sound is cut at its nearest frame then.
  TSmartCut* smart_cut = nullptr;
  bool cut_nearest = false;

  bool Encoded() const { return out->Encoder() != nullptr; }
  bool SyncToOther() const { return sync != source; }
};

struct TRunGraph {
  TRunGraph(TJob& AJob, const TRunSettings& ASettings, TRunControl& AControl);
  ~TRunGraph();
  TRunGraph(const TRunGraph&) = delete;
  TRunGraph& operator=(const TRunGraph&) = delete;

  TJob& job;
  const TRunSettings settings;
  TRunControl& control;
  TRunCounters counters;
  TPictureHooks hooks;
  TLivePreview preview;
  TVideoStats vstats;

  std::vector<std::unique_ptr<TDemuxer>> demuxers;  // one an input
  std::vector<TInputStream*> inputs;                // the run's input streams, by position
  std::vector<std::unique_ptr<TDecoder>> decoders;  // of the decoded input streams
  std::vector<std::unique_ptr<TMuxer>> muxers;      // one a container, in output order
  std::vector<TMuxer*> output_muxers;               // one an output table entry
  TPieceWriter* pieces = nullptr;                   // the sink of an output written in pieces
  int64_t resumed_from = -1;  // microseconds where the pieces continue an earlier run's
  std::vector<std::unique_ptr<TOutputStream>> streams;  // one a container stream
  std::vector<std::unique_ptr<TEncoder>> encoders;      // one an encoded container stream
  std::vector<std::unique_ptr<TRoute>> routes;          // the run's table
  std::vector<std::unique_ptr<TEncodeStage>> stages;    // one an audio or video encoder
  std::unique_ptr<TSoundSplit> split;                   // a long MP3 sound in two halves
  std::vector<std::unique_ptr<TSmartCut>> smart_cuts;   // copied picture streams of a part
  // Picture subtitles drawn into the pictures: their input stream (decoded, feeding no output)
  // and what it shows.
  TInputStream* burn_source = nullptr;
  std::unique_ptr<TSubtitleOverlay> overlay;
  // The covers kept: the first input's stream and the output (its muxer's file index).
  std::vector<std::pair<int, int>> covers;
  TScheduler scheduler;  // last: it stops the threads before the nodes go

  // The input stream that AMap's file and stream name.
  TInputStream* Input(int AFile, int AStream) const;
  // The output stream of ADesc (null before it is made).
  TOutputStream* StreamOf(const TOutputStreamDesc& ADesc) const;
  // Audio and video encoders: the stage threads.
  int StageCount() const;
};

// Builds the graph of a run of AJob with ASettings: every step below in turn, up to the headers
// and the mapping report. Throws the set-up's error (logged first when it is the opening of a
// codec).
std::unique_ptr<TRunGraph> BuildRunGraph(TJob& AJob, const TRunSettings& ASettings,
                                         TRunControl& AControl, TDecodedSink& ASink);

// The steps, in their order.
void AddInputStreams(TRunGraph& AGraph);
void CheckOutputs(const TRunGraph& AGraph);
void AddRoutes(TRunGraph& AGraph);
void AddEncoders(TRunGraph& AGraph);
void SetUpRoutes(TRunGraph& AGraph);
void AddSmartCuts(TRunGraph& AGraph);
void ChooseWriting(TRunGraph& AGraph);
std::string OpenEncoders(TRunGraph& AGraph, TDecodedSink& ASink);
std::string OpenDecoders(TRunGraph& AGraph, TDecodedSink& ASink);
void SetInitialTimes(TRunGraph& AGraph);
void SeekBeforeLeadingPictures(TRunGraph& AGraph);
void AddBitstreamFilters(TRunGraph& AGraph);
void MapMetadata(TRunGraph& AGraph);
void CopyChapters(TRunGraph& AGraph);
void KeepCoverPictures(TRunGraph& AGraph);
void BeginOutputs(TRunGraph& AGraph);
void ReportMapping(const TRunGraph& AGraph);
