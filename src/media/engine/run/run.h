// One run of a task: its graph built from the job, the loop that reads the inputs and hands
// what it decodes or copies to the graph's nodes, and the end (decoders flushed, stages and
// muxers finished, the outputs completed, the final report).
//
// Threads: the worker (or the caller of a run without one) runs everything here; the stages,
// muxers and the split's helper run on their own threads (scheduler.h).
#pragma once

#include <array>
#include <memory>

#include "media/engine/run/run_graph.h"

class TRun : public TDecodedSink {
public:
  TRun(TJob& AJob, const TRunSettings& ASettings, TRunControl& AControl);
  ~TRun() override;
  TRun(const TRun&) = delete;
  TRun& operator=(const TRun&) = delete;

  // The whole run, to the end of the inputs or a stop. Throws on fatal errors.
  void Execute();
  // After Execute: the run ended stopped (its outputs not completed: pieces kept for the next
  // start, hidden files deleted, containers written under their names closed as they were).
  bool Stopped() const { return stopped_; }

private:
  // TDecodedSink: a decoder's frames go to the stages of the encoded streams its stream feeds,
  // its subtitles to their encoders.
  void Frame(TInputStream& AStream, AVFrame* AFrame, int64_t APts) override;
  void Subtitle(TInputStream& AStream, AVSubtitle* ASubtitle) override;
  void End(TInputStream& AStream) override;

  // The stages of the audio and video encoders, the muxers.
  void StartNodes();
  // The loop: reads the inputs and hands each packet on, to their ends or a stop.
  void ReadInputs();
  // A packet just read of AStream, handled; a decoding error ends the run or is logged.
  void HandleRead(TInputStream& AStream);
  // An output far longer than its input is stopped with an error: the input's time stamps
  // jump (they are damaged) where no rule could close the jump.
  void CheckOutputTime() const;
  // The end of the run (AMade: the output was complete before it began).
  void Finish(bool AMade);
  // Whether each turn waits for the stages to catch up before choosing what to read: when
  // limits, the shortest input, the file size limit or sync streams make that choice depend on
  // what the stages have done, the loop reads exactly as one thread would.
  bool ReadsInStep() const;
  // The input to read next (join mode: the current segment's), -1 when there is none now
  // (AAnyNoPacket: an input asked to be tried again).
  int ChooseInput(int ACurrent, bool& AAnyNoPacket) const;
  // A read packet of AStream (time stamps placed), or the end of the stream (null): decoded, or
  // copied into the stream's copied outputs. Returns a negative library code when decoding
  // failed.
  int Handle(TInputStream& AStream, const AVPacket* APacket);
  void Copy(TRoute& ARoute, TInputStream& AStream, const AVPacket* APacket);
  // A copied sound packet of a cut output: its middle lies inside the part.
  bool NearestInside(const TInputStream& AStream, const AVPacket* APacket) const;
  // Join mode: ends segment ACurrent and moves on. True when it was the last one.
  bool SwitchSegment(int& ACurrent);
  TRunSnapshot Snapshot() const;
  void PrintReport(bool AIsLastReport, int AFileIndex);

  TJob& job_;
  TRunControl& control_;
  std::unique_ptr<TRunGraph> graph_;
  AVPacket* packet_ = nullptr;       // read from the inputs
  AVPacket* copy_packet_ = nullptr;  // stream copy: the packet as written
  int64_t timer_start_ = 0;
  std::array<int, 52> qp_histogram_{};
  bool overlay_refused_ = false;  // the pictures cannot be drawn into (told once)
  bool stopped_ = false;          // decided once when the run ends
};
