/*
 * Runs one conversion. The constructor builds the graph from the job. Execute starts the encoder
 * stages and muxers, reads the inputs packet by packet until they end or the task stops, then
 * finishes everything. Each packet read goes through Handle: either to its stream's decoder, whose
 * output comes back through Frame, Subtitle and End to the stages and subtitle encoders, or, with
 * its time stamps rescaled, to Copy for stream copy. In join mode the inputs are read one segment
 * after another, and SwitchSegment moves each next segment's time offset to where the last one
 * ended. The two packets are reused for every read and every copy, and Snapshot and PrintReport
 * turn the counters into periodic and final reports.
 */
#include "media/engine/run/run.h"

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cmath>
#include <stdexcept>
#include <thread>

extern "C" {
#include <libavutil/error.h>
#include <libavutil/pixdesc.h>
#include <libavutil/time.h>
}

#include "media/base/ffutils.h"
#include "media/engine/options_values.h"
#include "media/log/logger.h"

namespace {

// The microsecond time base (AV_TIME_BASE ticks a second) that the stream clocks, start_time and
// recording_time are counted in.
constexpr AVRational kMicros{1, AV_TIME_BASE};

std::string LibraryErrorText(int ACode) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(ACode, text, sizeof text);
  return text;
}

}  // namespace

TRun::TRun(TJob& AJob, const TRunSettings& ASettings, TRunControl& AControl)
    : job_(AJob), control_(AControl) {
  // Both packets are made before the graph is built, so a failed allocation throws before anything
  // else exists; av_packet_free leaves a null packet alone, so both can be freed when only one
  // failed.
  packet_ = av_packet_alloc();
  copy_packet_ = av_packet_alloc();
  if (!packet_ || !copy_packet_) {
    av_packet_free(&packet_);
    av_packet_free(&copy_packet_);
    throw std::runtime_error("Out of memory");
  }
  try {
    graph_ = BuildRunGraph(AJob, ASettings, AControl, *this);
  } catch (...) {
    // A graph that cannot be built fails the run; the destructor of a constructor that throws
    // never runs.
    av_packet_free(&packet_);
    av_packet_free(&copy_packet_);
    throw;
  }
}

TRun::~TRun() {
  graph_.reset();
  av_packet_free(&packet_);
  av_packet_free(&copy_packet_);
}

// True when there is a shortest-input rule, a file size limit, any frame limit below INT_MAX, or
// any route synced to another stream's clock.
bool TRun::ReadsInStep() const {
  const TRunSettings& opt = graph_->settings;
  if (opt.opt_shortest || opt.limit_filesize != 0)
    return true;
  for (int limit : opt.max_frames)
    if (limit != INT_MAX)
      return true;
  for (const auto& route : graph_->routes)
    if (route->SyncToOther())
      return true;
  return false;
}

// Join mode reads only the current segment, or nothing once any of its routes reached its frame
// limit. Otherwise it takes the input of the route furthest behind: by input clock (microseconds)
// with input_sync, else by output time (seconds). For example, routes at 3.2 s and 1.5 s give the
// second one's file.
int TRun::ChooseInput(int ACurrent, bool& AAnyNoPacket) const {
  const TRunSettings& opt = graph_->settings;
  int file_index = -1;
  if (job_.join) {
    file_index = ACurrent;
    for (const auto& route : graph_->routes)
      if (route->file_index == ACurrent &&
          route->out->frame_number >= opt.max_frames[MaxFramesSlot(route->out->Type())])
        file_index = -1;
    return file_index;
  }
  // Larger than any real key, so the first candidate always wins.
  double best = 1e100;
  for (const auto& route : graph_->routes) {
    const TInputStream& ist = *route->source;
    const TDemuxer& in = *graph_->demuxers[ist.file_index];
    if (in.NoPacket())
      AAnyNoPacket = true;
    if (ist.past_recording_time || in.NoPacket())
      continue;
    const double opts = route->out->OutputTime();
    const double ipts = static_cast<double>(ist.clock.pts);
    if (!in.EndReached()) {
      const double key = opt.input_sync ? ipts : opts;
      if (key < best) {
        best = key;
        file_index = ist.file_index;
      }
    }
    // Checked for ended inputs too: one route at its frame limit ends all reading, even when an
    // input was already chosen.
    if (route->out->frame_number >= opt.max_frames[MaxFramesSlot(route->out->Type())])
      return -1;
  }
  return file_index;
}

void TRun::Execute() {
  TRunGraph& g = *graph_;
  g.split = TSoundSplit::Plan(g);
  StartNodes();
  // Resumable writing whose pieces hold the whole output already: only the join is left.
  const bool made = g.pieces && g.pieces->Complete();
  if (!made)
    ReadInputs();
  Finish(made);
}

// One stage per audio or video encoder, started before the muxers. The routes of that encoder
// point at it so Frame and End can reach it; subtitle encoders get none and are fed directly by
// Subtitle.
void TRun::StartNodes() {
  TRunGraph& g = *graph_;
  for (const auto& encoder : g.encoders) {
    if (encoder->Type() != AVMEDIA_TYPE_AUDIO && encoder->Type() != AVMEDIA_TYPE_VIDEO)
      continue;
    g.stages.push_back(std::make_unique<TEncodeStage>(*encoder, g.scheduler));
    for (const auto& route : g.routes)
      if (route->out->Encoder() == encoder.get())
        route->stage = g.stages.back().get();
    g.scheduler.Start(*g.stages.back(), TScheduler::nkStage);
  }
  for (const auto& muxer : g.muxers)
    g.scheduler.Start(*muxer, TScheduler::nkMuxer);
}

void TRun::ReadInputs() {
  TRunGraph& g = *graph_;
  const TRunSettings& opt = g.settings;
  TCustomFFmpeg& task = control_.Task();
  const bool in_step = ReadsInStep();
  timer_start_ = av_gettime();
  int64_t last_report = timer_start_;
  int current_input = 0;  // join mode
  // CheckContinue waits while the task is paused and turns false on a stop.
  while (control_.CheckContinue()) {
    // A failure on a stage or muxer thread comes out here as an exception on the worker.
    g.scheduler.ThrowIfFailed();
    if (in_step)
      g.scheduler.CatchUp(opt.limit_filesize != 0);
    // a. The input to read.
    bool any_no_packet = false;
    const int file_index = ChooseInput(current_input, any_no_packet);
    // b. Nothing to read now.
    if (file_index < 0) {
      // Join mode, or no input asked to be tried again, means every input is done. Otherwise the
      // no-packet marks are cleared and reading is tried again after 10 ms.
      if (job_.join || !any_no_packet)
        break;
      for (auto& in : g.demuxers)
        in->SetNoPacket(false);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    // c. The file size limit.
    if (opt.limit_filesize != 0 && !g.output_muxers.empty() && g.output_muxers[0]->Context()->pb &&
        g.output_muxers[0]->Sink().Size() >= opt.limit_filesize)
      break;
    // d. Read.
    TDemuxer& in = *g.demuxers[file_index];
    const TDemuxer::TReadResult read = in.Read(packet_);
    // Nothing read this turn; the next turn chooses the input afresh.
    if (read == TDemuxer::rrAgain)
      continue;
    if (read == TDemuxer::rrEnd) {
      // f. The end of this input.
      if (job_.join) {
        // Join mode continues with the next segment, and a true result means the last one has
        // ended. Without join, shortest stops at the first ended input, and otherwise ChooseInput
        // simply passes over inputs that reached their end.
        if (SwitchSegment(current_input))
          break;
      } else if (opt.opt_shortest) {
        break;
      }
      continue;
    }
    // e. A packet.
    for (auto& other : g.demuxers)
      other->SetNoPacket(false);
    if (opt.do_pkt_dump)
      av_pkt_dump_log2(nullptr, AV_LOG_DEBUG, packet_, opt.do_hex_dump,
                       in.Context()->streams[packet_->stream_index]);
    if (TInputStream* ist = in.Place(packet_))
      HandleRead(*ist);
    // Released after each use so packet_ can take the next read; a null result from Place only
    // releases it.
    av_packet_unref(packet_);
    CheckOutputTime();
    const int64_t now = av_gettime();
    // av_gettime counts microseconds, so ReportInterval is compared in microseconds.
    if (now - last_report > task.ReportInterval) {
      PrintReport(false, file_index);
      last_report = now;
    }
  }
}

void TRun::CheckOutputTime() const {
  const int64_t expected = graph_->settings.expected_duration;
  if (expected <= 0)
    return;
  double reached = 0.0;
  for (const auto& stream : graph_->streams)
    reached = std::max(reached, stream->out_time.load());
  // Twice the expected length plus a minute. For example, an expected 600 s gives a limit of 1260
  // s of output.
  const double limit = 2.0 * static_cast<double>(expected) / AV_TIME_BASE + 60.0;
  if (reached > limit)
    throw std::runtime_error(FormatText(
        "The output reached %s of an input of %s: the input's time stamps are damaged",
        ClockText(std::llround(reached * AV_TIME_BASE)).c_str(), ClockText(expected).c_str()));
}

void TRun::HandleRead(TInputStream& AStream) {
  const int ret = Handle(AStream, packet_);
  if (ret >= 0)
    return;
  TCustomFFmpeg& task = control_.Task();
  const std::string text = FormatText("Error while decoding stream #%d.%d (%s)", AStream.file_index,
                                      AStream.index, LibraryErrorText(ret).c_str());
  // With exit_on_error a decoding error ends the run; otherwise it is only logged, and only when
  // verbose is not negative.
  if (graph_->settings.exit_on_error)
    throw std::runtime_error(text);
  if (task.Verbose() >= 0)
    LoggerInstance().Log(&task, llVerbose, text);
}

// Flushes what the decoders hold, lets the stages encode everything, joins the halves of a split
// sound, lets the muxers write everything, completes the outputs, and reports once more. Pieces
// of a stopped run are kept as they are for the next start (what the encoders still hold would
// end them early); an output written under a hidden name goes. Whether the run was stopped is
// decided once, here: a stop asked for later finds the outputs complete.
void TRun::Finish(bool AMade) {
  TRunGraph& g = *graph_;
  // Still 0 when ReadInputs never ran (pieces already complete), so the elapsed time counts from
  // here.
  if (timer_start_ == 0)
    timer_start_ = av_gettime();
  stopped_ = control_.Task().Broken();
  const bool keep_pieces = g.pieces && stopped_;
  // Decoders are flushed only when the input was read and the output is not being kept as pieces.
  for (TInputStream* ist : g.inputs)
    if (ist->decoder && !ist->decoder->Flushed() && !AMade && !keep_pieces)
      Handle(*ist, nullptr);
  // Smart cuts, stages, the split and muxers are finished in that order, each handing its last
  // output to the next.
  for (const auto& cut : g.smart_cuts)
    cut->Finish();
  g.scheduler.FinishStages();
  if (g.split)
    g.split->Finish();
  g.scheduler.FinishMuxers();
  for (const auto& muxer : g.muxers)
    muxer->Finish((keep_pieces && &muxer->Sink() == g.pieces) ||
                  (stopped_ && !job_.output_files[muxer->FileIndex()]->hidden.empty()));
  if (!stopped_ && !g.output_muxers.empty())
    control_.SetOutputDuration(g.output_muxers[0]->Sink().Duration());
  PrintReport(true, -1);
}

int TRun::Handle(TInputStream& AStream, const AVPacket* APacket) {
  const TRunSettings& opt = graph_->settings;
  // The clock is placed first, so both the decoded path and the copied path see this packet's
  // time.
  AStream.ClockAtPacket(APacket);
  if (AStream.decoder)
    return AStream.decoder->Decode(APacket);
  if (!APacket)
    return 0;
  TStreamClock& clock = AStream.clock;
  // A copied packet's time is the previous next_pts, which then advances by the packet's duration
  // or, for video without one, one frame at the average rate (25 fps: 40000 µs).
  clock.pts = clock.next_pts;
  if (APacket->duration > 0)
    clock.next_pts += av_rescale_q(APacket->duration, AStream.st->time_base, kMicros);
  else if (AStream.st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && AStream.st->avg_frame_rate.num)
    clock.next_pts += av_rescale_q(1, av_inv_q(AStream.st->avg_frame_rate), kMicros);
  for (TRoute* route : AStream.routes) {
    if (route->Encoded())
      continue;
    // A smart cut takes every packet. A nearest cut keeps the packets whose middle falls inside
    // the part; any other copy keeps those from start_time on.
    if (route->smart_cut)
      route->smart_cut->Packet(APacket);
    else if (route->cut_nearest ? NearestInside(AStream, APacket)
                                : opt.start_time == 0 || clock.pts >= opt.start_time)
      Copy(*route, AStream, APacket);
  }
  return 0;
}

bool TRun::NearestInside(const TInputStream& AStream, const AVPacket* APacket) const {
  const TRunSettings& opt = graph_->settings;
  const AVRational tb = AStream.st->time_base;
  // pts is preferred, then dts, then the stream clock when neither stamp is known.
  const int64_t stamp = APacket->pts != AV_NOPTS_VALUE ? APacket->pts : APacket->dts;
  const int64_t t = stamp != AV_NOPTS_VALUE ? av_rescale_q(stamp, tb, kMicros) : AStream.clock.pts;
  const int64_t middle = t + av_rescale_q(APacket->duration, tb, kMicros) / 2;
  const int64_t end =
      opt.recording_time == INT64_MAX ? INT64_MAX : opt.start_time + opt.recording_time;
  // With start 10 s, a packet at 9.98 s lasting 26 ms has its middle at 9.993 s and is left out;
  // one at 9.99 s has its middle at 10.003 s and is kept.
  return middle >= opt.start_time && middle < end;
}

void TRun::Copy(TRoute& ARoute, TInputStream& AStream, const AVPacket* APacket) {
  const TRunSettings& opt = graph_->settings;
  TOutputStream& out = *ARoute.out;
  // Copying begins at a key frame unless copy_initial_nonkeyframes allows otherwise.
  if (out.frame_number == 0 && !(APacket->flags & AV_PKT_FLAG_KEY) &&
      !opt.copy_initial_nonkeyframes)
    return;
  const AVMediaType type = AStream.st->codecpar->codec_type;
  if (type == AVMEDIA_TYPE_AUDIO)
    graph_->counters.audio_size += APacket->size;
  else if (type == AVMEDIA_TYPE_VIDEO) {
    graph_->counters.video_size += APacket->size;
    // sync_opts counts copied pictures; SwitchSegment reads it to find a segment's end.
    ++out.sync_opts;
  }
  AVPacket* copy = copy_packet_;
  // Referenced so the read packet stays intact; the copy is released after Send or when Send
  // throws.
  if (av_packet_ref(copy, APacket) < 0)
    throw std::runtime_error("Out of memory");
  const AVRational in_tb = AStream.st->time_base;
  const AVRational out_tb = out.Stream()->time_base;
  // start_time is subtracted so the output starts at zero.
  const int64_t start = av_rescale_q(opt.start_time, kMicros, out_tb);
  copy->pts = APacket->pts != AV_NOPTS_VALUE ? av_rescale_q(APacket->pts, in_tb, out_tb) - start
                                             : AV_NOPTS_VALUE;
  copy->dts = APacket->dts == AV_NOPTS_VALUE ? av_rescale_q(AStream.clock.pts, kMicros, out_tb)
                                             : av_rescale_q(APacket->dts, in_tb, out_tb);
  copy->dts -= start;
  copy->duration = av_rescale_q(APacket->duration, in_tb, out_tb);
  // Cut at the nearest frame: the first may begin a little before the part.
  if (ARoute.cut_nearest && copy->pts != AV_NOPTS_VALUE && copy->pts < 0) {
    // Shifting dts by the same amount keeps the pts-dts gap: pts -3, dts -5 become pts 0, dts -2.
    copy->dts -= copy->pts;
    copy->pts = 0;
  }
  // The muxer wants time stamps that never go back, also across join segments.
  if (out.last_mux_dts != AV_NOPTS_VALUE && copy->dts <= out.last_mux_dts) {
    // With a last dts of 100 and a new dts of 98, the shift is 3, giving dts 101.
    const int64_t shift = out.last_mux_dts + 1 - copy->dts;
    copy->dts += shift;
    if (copy->pts != AV_NOPTS_VALUE)
      copy->pts += shift;
  }
  out.last_mux_dts = copy->dts;
  try {
    out.Send(copy);
  } catch (...) {
    av_packet_unref(copy);
    throw;
  }
  av_packet_unref(copy);
  // Counts the packets written; ChooseInput compares it with the frame limits.
  ++out.frame_number;
}

void TRun::Frame(TInputStream& AStream, AVFrame* AFrame, int64_t APts) {
  // Taken once, so every route gets the same decoder quality.
  const int quality = AStream.decoder ? AStream.decoder->Quality() : 0;
  TSubtitleOverlay* overlay = graph_->overlay.get();
  if (overlay && AStream.st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO &&
      !AStream.routes.empty() && overlay->Showing(APts)) {
    // The decoder may keep the picture as a reference: the lines go into a copy of it.
    if (av_frame_make_writable(AFrame) < 0)
      throw std::runtime_error("Out of memory");
    // Only the first refusal is logged.
    if (!overlay->Draw(AFrame, APts) && !overlay_refused_) {
      overlay_refused_ = true;
      LoggerInstance().LogFmt(&control_.Task(), llWarning,
                              "Subtitle pictures cannot be drawn into %s pictures",
                              av_get_pix_fmt_name(static_cast<AVPixelFormat>(AFrame->format)));
    }
  }
  for (TRoute* route : AStream.routes) {
    if (!route->stage)
      continue;
    TFrameTimes times;
    times.pts = APts;
    // The sync stream's clock, which can be another stream's when the route is synced to it.
    times.sync_pts = route->sync->clock.pts;
    times.is_start = AStream.is_start;
    times.quality = quality;
    route->stage->Send(*route, AFrame, times);
  }
}

void TRun::Subtitle(TInputStream& AStream, AVSubtitle* ASubtitle) {
  // The burn source's subtitles go to the overlay at the stream clock, for Frame to draw.
  if (&AStream == graph_->burn_source)
    graph_->overlay->Add(*ASubtitle, AStream.clock.pts);
  for (TRoute* route : AStream.routes)
    if (route->Encoded())
      route->out->Encoder()->EncodeSubtitle(ASubtitle, AStream.clock.pts);
}

void TRun::End(TInputStream& AStream) {
  // Join mode keeps the encoders of the output going into the next segment.
  const bool last_segment =
      !job_.join || AStream.file_index == static_cast<int>(graph_->demuxers.size()) - 1;
  const int quality = AStream.decoder ? AStream.decoder->Quality() : 0;
  for (TRoute* route : AStream.routes) {
    if (!route->stage)
      continue;
    TFrameTimes times;
    times.sync_pts = route->sync->clock.pts;
    times.quality = quality;
    route->stage->SendEnd(*route, times, last_segment);
  }
}

bool TRun::SwitchSegment(int& ACurrent) {
  TRunGraph& g = *graph_;
  const int k = ACurrent;
  for (auto& ist : g.demuxers[k]->Streams())
    if (ist->decoder && !ist->decoder->Flushed())
      Handle(*ist, nullptr);
  // True after the last segment, with its decoders flushed.
  if (k + 1 >= static_cast<int>(g.demuxers.size()))
    return true;
  // The segment's end is known once its stages have handled all of it.
  g.scheduler.CatchUp(false);
  double end = 0.0;
  for (const auto& route : g.routes) {
    if (route->file_index != k)
      continue;
    const TOutputStream& out = *route->out;
    double t = out.out_time;
    if (const TEncoder* encoder = out.Encoder(); encoder && encoder->Context()) {
      const double queued = encoder->Queued();
      t = std::max(
          t, (static_cast<double>(out.sync_opts) + queued) * av_q2d(encoder->Context()->time_base));
    }
    end = std::max(end, t);
  }
  g.demuxers[k + 1]->MoveTsOffset(std::llround(end * AV_TIME_BASE));
  ACurrent = k + 1;
  return false;
}

TRunSnapshot TRun::Snapshot() const {
  const TRunGraph& g = *graph_;
  TRunSnapshot s;
  if (!g.output_muxers.empty())
    s.total_size = g.output_muxers[0]->Sink().Size();
  if (g.split) {
    s.total_size += g.split->HelperBytes();  // the second half of a split sound, not yet written
    s.extra_seconds = g.split->HelperSeconds();
  }
  std::vector<const TOutputStream*> seen;
  for (const auto& route : g.routes) {
    const TOutputStream* out = route->out;
    if (std::find(seen.begin(), seen.end(), out) != seen.end())
      continue;  // join mode: the segments share their streams
    seen.push_back(out);
    TStreamSnapshot stream;
    const TEncoder* encoder = out->Encoder();
    const AVCodecContext* enc = encoder ? encoder->Context() : nullptr;
    stream.video = out->Type() == AVMEDIA_TYPE_VIDEO;
    stream.audio = out->Type() == AVMEDIA_TYPE_AUDIO;
    stream.encoded = enc != nullptr;
    stream.frame_number = out->frame_number;
    // The encoder's lambda divided by FF_QP2LAMBDA gives the quantizer; -1 marks a copied stream.
    stream.quality = enc ? out->quality / static_cast<float>(FF_QP2LAMBDA) : -1.0f;
    for (size_t i = 0; i < stream.error.size(); ++i) {
      stream.error[i] = out->error[i];
      stream.frame_error[i] = out->frame_error[i];
    }
    stream.packets = out->packets;
    stream.psnr = enc && (enc->flags & AV_CODEC_FLAG_PSNR);
    stream.width = enc ? enc->width : 0;
    stream.height = enc ? enc->height : 0;
    stream.out_time = out->out_time;
    s.streams.push_back(stream);
  }
  s.video_size = g.counters.video_size;
  s.audio_size = g.counters.audio_size;
  s.extra_size = g.counters.extra_size;
  s.frames_dup = g.counters.frames_dup;
  s.frames_drop = g.counters.frames_drop;
  // av_gettime is in microseconds, so this gives seconds.
  s.elapsed = static_cast<double>(av_gettime() - timer_start_) / 1e6;
  return s;
}

void TRun::PrintReport(bool AIsLastReport, int AFileIndex) {
  TRunGraph& g = *graph_;
  if (g.output_muxers.empty())
    return;
  TCustomFFmpeg& task = control_.Task();
  const int verbose = task.Verbose();
  const bool handler = static_cast<bool>(task.OnProgress);
  // MakeReport decides whether to report at all (skip), the text line, the event and the final
  // summary, and it fills qp_histogram_ when qp_hist is set.
  const TReport report = MakeReport(Snapshot(), AIsLastReport, handler, verbose,
                                    g.counters.show_dup_or_drop, g.settings.qp_hist, qp_histogram_);
  if (report.skip)
    return;
  if (report.dup_or_drop_line) {
    LoggerInstance().Log(&task, llVerbose, report.line);
    // The duplicate/drop line is shown once.
    g.counters.show_dup_or_drop = false;
  }
  // With a progress handler the event replaces the line; without one the line is logged unless
  // verbose is negative.
  if (handler) {
    TProgressEventInfo info = report.event;
    info.file_index = AFileIndex;
    control_.RaiseProgress(info);
  } else if (verbose >= 0) {
    LoggerInstance().Log(&task, llVerbose, report.line);
  }
  if (!report.summary.empty())
    LoggerInstance().Log(&task, llVerbose, report.summary);
}
