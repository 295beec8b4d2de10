// Where the packets of an output go, behind one small interface: the container itself
// (TContainerSink, muxer.h), closed pieces of resumable writing (TPieceWriter, pieces.h), the
// muxer's queue that stages write into (TMuxer::Input), and the splice of a sound encoded in two
// halves (TSoundSplit, sound_split.h), which holds the first half's last packets until the
// second half joins them.
#pragma once

#include <cstdint>
#include <memory>

struct AVPacket;
class TCoverPicture;

class TPacketSink {
public:
  virtual ~TPacketSink() = default;
  // APacket of output stream AStream (its index in the container; time stamps in the stream's
  // time base). The sink takes the packet's data (APacket is left blank). Throws when the
  // packet cannot be written.
  virtual void Write(int AStream, AVPacket* APacket) = 0;
};

// A sink at the end of a muxer: it also ends the output.
class TOutputSink : public TPacketSink {
public:
  // Before the first packet: the output's header (a container writes it now, pieces when they
  // are joined). Throws on failure.
  virtual void Begin() = 0;
  // Every packet has been written: the output is completed (trailer; pieces joined). Throws on
  // failure.
  virtual void Finish() = 0;
  // The run was stopped: what can be kept for the next start is kept (a container is
  // completed, pieces stay as they are).
  virtual void Abandon() = 0;
  // Bytes of the output so far; read by the progress report while packets are written.
  virtual int64_t Size() const = 0;
  // After Finish: how long the output lasts as read back before it took its name
  // (microseconds); -1 when it was not read back.
  virtual int64_t Duration() const { return -1; }
  // Before Begin: the input's cover, added to the container with its header and written before
  // every other packet (cover_picture.h).
  void SetCoverPicture(std::shared_ptr<TCoverPicture> ACover) { cover_ = std::move(ACover); }

protected:
  std::shared_ptr<TCoverPicture> cover_;
};
