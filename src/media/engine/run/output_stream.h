// One stream of an output container during a run: what the report reads of it and its way into
// the output's muxer. Its counters are written by the one thread that produces its packets (the
// stage of its encoder, or the worker for stream copy and subtitles) and read by the worker's
// report and input choice: atomics. In join mode the segments' routes share it.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>

extern "C" {
#include <libavformat/avformat.h>
}

#include "media/engine/run/packet_sink.h"

struct TOutputStreamDesc;
class TEncoder;
class TMuxer;

class TOutputStream {
public:
  // Stream AIndex of the container of output table entry AFileIndex, written by AMuxer. A
  // stream of no container (the second half of a split sound) has neither muxer nor AVStream:
  // its packets go only to the sink put before the muxer.
  TOutputStream(TMuxer* AMuxer, AVStream* AStream, int AFileIndex, int AIndex,
                TOutputStreamDesc& ADesc);

  int FileIndex() const { return file_index_; }  // the first output table entry of its container
  int Index() const { return index_; }           // in its container
  AVStream* Stream() const { return st_; }       // null: of no container
  TOutputStreamDesc& Desc() const { return desc_; }
  AVMediaType Type() const;
  TMuxer* Muxer() const { return muxer_; }
  // Its encoder (null: stream copy).
  TEncoder* Encoder() const { return encoder_; }
  void SetEncoder(TEncoder* AEncoder) { encoder_ = AEncoder; }

  // Hands APacket (time stamps in the stream's time base) to the muxer, taking its data; the
  // time the stream has reached grows to the packet's end.
  void Send(AVPacket* APacket);
  // The sink the stream's packets go to first: the muxer's queue, or one put before it.
  TPacketSink& Sink() { return *sink_; }
  void SetSink(TPacketSink* ASink) { sink_ = ASink; }

  // Seconds the stream has reached in the output: an encoded stream its encoder's clock, else
  // the end of its last packet (what the input choice compares).
  double OutputTime() const;

  // -- counters
  std::atomic<int> frame_number{0};
  std::atomic<int64_t> sync_opts{
      0};  // frames or samples emitted (encoder time base); copy: packets
  std::atomic<double> out_time{0.0};  // seconds its packets reach
  std::atomic<int> quality{0};        // encoder quality of the last packet (lambda units)
  std::array<std::atomic<uint64_t>, 4> error{};        // summed squared errors (PSNR)
  std::array<std::atomic<uint64_t>, 4> frame_error{};  // of the last packet
  std::atomic<char> pict_type{'?'};
  std::atomic<int> packets{0};            // packets written by the encoder
  int64_t last_mux_dts = AV_NOPTS_VALUE;  // stream copy (worker): stream time base

private:
  // Passes the packet on to the muxer.
  class TMuxerPort : public TPacketSink {
  public:
    explicit TMuxerPort(TOutputStream& AStream) : stream_(AStream) {}
    void Write(int AStream, AVPacket* APacket) override;

  private:
    TOutputStream& stream_;
  };

  TMuxer* const muxer_;
  const int file_index_;
  const int index_;
  TOutputStreamDesc& desc_;
  AVStream* st_;
  TEncoder* encoder_ = nullptr;
  TMuxerPort port_{*this};
  TPacketSink* sink_ = &port_;
};
