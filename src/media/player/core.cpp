// TVideoState: life cycle, decoder components, stream switching, seek and pause requests.
#include "media/player/core.h"

#include <cmath>

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavutil/time.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include "media/base/vector_state.h"

namespace {
// Each thread sees only the value it set here itself, and that value is nullptr until
// MarkPlayerThread runs on it.
thread_local const TCustomPlayer* t_player = nullptr;

// Old error-recognition levels (careful, compliant, aggressive) as the library's flags.
const int kErrorRecognitionFlags[] = {
    0,
    AV_EF_CAREFUL,
    AV_EF_CAREFUL | AV_EF_COMPLIANT,
    AV_EF_CAREFUL | AV_EF_COMPLIANT | AV_EF_AGGRESSIVE,
};
}  // namespace

// Every thread body started in this file calls this before its work, so PlayerOfThread answers for
// the reader, refresh, video and subtitle threads alike.
void MarkPlayerThread(const TCustomPlayer* APlayer) { t_player = APlayer; }
const TCustomPlayer* PlayerOfThread() { return t_player; }

// av_gettime_relative counts microseconds on a monotonic clock, so 2500000 becomes 2.5 seconds;
// frame_timer and the pause arithmetic in TogglePause use this scale.
double NowSeconds() { return av_gettime_relative() / 1000000.0; }

void JoinPumping(std::thread& AThread, const std::atomic<bool>& ADone) {
  // A thread that never started or was already joined is skipped, so closing twice or closing a
  // stream whose thread failed to start does nothing here.
  if (!AThread.joinable())
    return;
  // On the main thread with a dispatcher, pending calls keep being serviced until the thread
  // reports ADone, so a thread that waits on the main thread can still finish before the join
  // below.
  if (IsMainThread() && MainThreadDispatcher())
    WaitPumping([&] { return ADone.load(); }, 5);
  AThread.join();
}

TVideoState::TVideoState(TCustomPlayer* AOwner, TPlaySession* ASession)
    : Owner(AOwner), Session(ASession) {
  // audio_buf starts on audio_buf1, the buffer the header keeps for samples that are already
  // 16-bit.
  audio_buf = audio_buf1;
}

TVideoState::~TVideoState() {
  // These library free functions leave the pointer null and accept null, so slots already freed by
  // Close or never allocated are released without checks.
  for (TVideoPicture& vp : pictq)
    av_frame_free(&vp.bmp);
  for (TSubPicture& sp : subpq)
    FreeSubPicture(sp);
  av_frame_free(&shown);
  av_frame_free(&audio_frame);
  av_freep(&scale_buf);
  sws_freeContext(display_sws);
  av_tx_uninit(&rdft);
  av_freep(&rdft_data);
  av_freep(&rdft_out);
  swr_free(&reformat_ctx);
  av_channel_layout_uninit(&audio_src_layout);
  avfilter_graph_free(&graph);
}

bool TVideoState::StartReader() {
  try {
    // std::thread throws std::system_error when no thread can be created; that case is caught
    // below and reported as false.
    parse_tid = std::thread([this] {
      ClearUpperVectorState();
      MarkPlayerThread(Owner);
      ReadThread();
      // SDL keeps an error text per thread once one was set or read (a sound device that
      // would not open leaves one here); only the threads SDL made free theirs by themselves.
      SDL_TLSCleanup();
      // Set as the thread's last act, so JoinPumping in Close stops servicing only once the body
      // has returned.
      parse_done = true;
    });
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

void TVideoState::StartRefresh() {
  // Unlike StartReader, a std::system_error from the thread constructor is not caught here and
  // reaches the caller.
  refresh_tid = std::thread([this] {
    MarkPlayerThread(Owner);
    RefreshThread();
    refresh_done = true;
  });
}

void TVideoState::Close() {
  // Raised before the joins, so the threads being joined can see the request; the reader is joined
  // before the refresh thread.
  abort_request = true;
  JoinPumping(parse_tid, parse_done);
  JoinPumping(refresh_tid, refresh_done);
  std::lock_guard lock(pictq_mutex);
  for (TVideoPicture& vp : pictq) {
    av_frame_free(&vp.bmp);
    // Cleared under pictq_mutex together with the frame, so the slot reads as having no overlay to
    // anyone checking the queue afterwards.
    vp.allocated = false;
  }
}

void TVideoState::ApplyDecoderOptions(AVCodecContext* ACtx, const AVCodec* ACodec) {
  ACtx->debug = Owner->debug;
  ACtx->workaround_bugs = Owner->workaround_bugs;
  int lowres = Owner->lowres;
  // lowres is capped at the decoder's max_lowres and negatives become 0: a setting of 3 with a
  // maximum of 2 gives 2, and -1 gives 0.
  if (ACodec && lowres > ACodec->max_lowres)
    lowres = ACodec->max_lowres;
  ACtx->lowres = lowres > 0 ? lowres : 0;
  ACtx->idct_algo = Owner->idct_algo;
  if (Owner->fast)
    ACtx->flags2 |= AV_CODEC_FLAG2_FAST;
  ACtx->skip_frame = static_cast<AVDiscard>(Owner->skip_frame.load());
  ACtx->skip_idct = static_cast<AVDiscard>(Owner->skip_idct.load());
  ACtx->skip_loop_filter = static_cast<AVDiscard>(Owner->skip_loop_filter.load());
  // The level is clamped to the table's four entries, so 5 becomes 3 (careful, compliant and
  // aggressive) and -1 becomes 0 (no flags).
  int level = std::clamp(Owner->error_recognition.load(), 0, 3);
  ACtx->err_recognition = kErrorRecognitionFlags[level];
  ACtx->error_concealment = Owner->error_concealment;
  ACtx->thread_count = 1;
}

bool TVideoState::StreamComponentOpen(int AStreamIndex) {
  // An index out of range, including the -1 that StreamCycle passes to turn subtitles off, returns
  // false without logging.
  if (AStreamIndex < 0 || AStreamIndex >= static_cast<int>(ic->nb_streams))
    return false;
  AVStream* st = ic->streams[AStreamIndex];
  const AVCodec* codec = avcodec_find_decoder(st->codecpar->codec_id);
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  // A failed allocation is folded into ENOMEM, so the single error check below covers allocation,
  // parameter copy and opening.
  int r = ctx ? avcodec_parameters_to_context(ctx, st->codecpar) : AVERROR(ENOMEM);
  if (r >= 0) {
    ctx->pkt_timebase = st->time_base;
    ApplyDecoderOptions(ctx, codec);
    std::lock_guard lock(CodecLock());
    // CodecLock serialises avcodec_open2 with every avcodec_free_context here; a missing decoder
    // becomes AVERROR_DECODER_NOT_FOUND, the allocation having accepted a null codec.
    r = codec ? avcodec_open2(ctx, codec, nullptr) : AVERROR_DECODER_NOT_FOUND;
  }
  // Used on every failure path after this point, so the context is always freed under the same
  // lock as it was opened.
  auto release = [&ctx] {
    std::lock_guard lock(CodecLock());
    avcodec_free_context(&ctx);
  };
  if (r < 0) {
    Owner->Log(AV_LOG_ERROR, "avcodec_open() failed.");
    release();
    return false;
  }

  // The sound device is opened before any stream field is published, so a failure leaves
  // audio_stream and the queue as they were.
  if (ctx->codec_type == AVMEDIA_TYPE_AUDIO) {
    // Output is signed 16-bit; more than two channels are mixed down to two.
    int channels = ctx->ch_layout.nb_channels;
    // Counts outside 1..2 are forced to two: a 6-channel stream and a layout that reports 0 both
    // ask the device for stereo.
    if (channels < 1 || channels > 2)
      channels = 2;
    if (!Owner->FAudioAvailable) {
      Owner->Log(AV_LOG_ERROR, std::string("SDL_OpenAudio() failed: ") + "no sound device");
      release();
      return false;
    }
    SDL_AudioSpec wanted{}, spec{};
    wanted.freq = ctx->sample_rate;
    wanted.format = AUDIO_S16SYS;
    wanted.channels = static_cast<Uint8>(channels);
    wanted.silence = 0;
    wanted.samples = SDL_AUDIO_BUFFER_SIZE;
    wanted.callback = AudioCallback;
    wanted.userdata = this;
    // With no positive sample rate no device is requested, and the error text says why instead of
    // quoting SDL.
    audio_dev = ctx->sample_rate > 0 ? SDL_OpenAudioDevice(nullptr, 0, &wanted, &spec, 0) : 0;
    if (!audio_dev) {
      Owner->Log(AV_LOG_ERROR, std::string("SDL_OpenAudio() failed: ") +
                                   (ctx->sample_rate > 0 ? SDL_GetError() : "no sample rate"));
      release();
      return false;
    }
    // spec.size is the device buffer's byte size as granted, which can differ from what was
    // wanted.
    audio_hw_buf_size = static_cast<int>(spec.size);
    audio_src_fmt = AV_SAMPLE_FMT_S16;
    audio_channels = channels;
    audio_freq = ctx->sample_rate;
  }

  st->discard = AVDISCARD_DEFAULT;
  switch (ctx->codec_type) {
    case AVMEDIA_TYPE_AUDIO:
      audio_st = st;
      audio_ctx = ctx;
      // The duration is rescaled to microseconds: 90000 ticks at 1/90000 give 1000000; -1 means
      // unknown.
      AudioDuration = st->duration != AV_NOPTS_VALUE
                          ? av_rescale_q(st->duration, st->time_base, AV_TIME_BASE_Q)
                          : -1;
      audio_buf_size = 0;
      audio_buf_index = 0;
      // exp(log10(0.01) / 20) = exp(-0.1), about 0.905, so after 20 chunks an old difference keeps
      // about 13.5 % of its weight.
      audio_diff_avg_coef = std::exp(std::log10(0.01) / AUDIO_DIFF_AVG_NB);
      audio_diff_avg_count = 0;
      audio_diff_cum = 0;
      // Two device buffers in seconds, e.g. 2048 / 44100, about 0.046 s; the rate is positive here
      // because the device opened only for a positive rate.
      audio_diff_threshold = 2.0 * SDL_AUDIO_BUFFER_SIZE / ctx->sample_rate;
      audio_pkt_pending = false;
      audioq.Init();
      audioq.PutFlush();
      {
        // Published under streams_mutex, which the reader holds while it hands a packet to a
        // queue, so no packet is routed against a half-set stream.
        std::lock_guard lock(streams_mutex);
        audio_stream = AStreamIndex;
      }
      // Unpausing starts AudioCallback calls, so this comes after the buffer indexes and the queue
      // are reset.
      SDL_PauseAudioDevice(audio_dev, 0);
      break;
    case AVMEDIA_TYPE_VIDEO:
      video_st = st;
      video_ctx = ctx;
      videoq.Init();
      videoq.PutFlush();
      {
        std::lock_guard lock(streams_mutex);
        video_stream = AStreamIndex;
      }
      // Cleared before the thread starts, so a later JoinPumping waits for this run and not a flag
      // left over from an earlier stream.
      video_done = false;
      video_tid = std::thread([this] {
        ClearUpperVectorState();
        MarkPlayerThread(Owner);
        VideoThread();
        video_done = true;
      });
      break;
    case AVMEDIA_TYPE_SUBTITLE:
      subtitle_st = st;
      subtitle_ctx = ctx;
      subtitleq.Init();
      subtitleq.PutFlush();
      {
        std::lock_guard lock(streams_mutex);
        subtitle_stream = AStreamIndex;
      }
      subtitle_done = false;
      subtitle_tid = std::thread([this] {
        MarkPlayerThread(Owner);
        SubtitleThread();
        subtitle_done = true;
      });
      break;
    default:
      // Streams of any other type (data, attachments) are discarded by the demuxer and their
      // context released, reported as failure.
      st->discard = AVDISCARD_ALL;
      release();
      return false;
  }
  return true;
}

void TVideoState::StreamComponentClose(int AStreamIndex) {
  if (AStreamIndex < 0 || AStreamIndex >= static_cast<int>(ic->nb_streams))
    return;
  AVStream* st = ic->streams[AStreamIndex];
  AVCodecContext** ctx = nullptr;
  switch (st->codecpar->codec_type) {
    case AVMEDIA_TYPE_AUDIO:
      // Only the stream currently in use for its kind is closed; any other index of that kind
      // returns with nothing changed.
      if (AStreamIndex != audio_stream)
        return;
      {
        std::lock_guard lock(streams_mutex);
        audio_stream = -1;
      }
      // The queue is aborted before the device closes; since SDL_CloseAudioDevice returns after
      // the last callback, the converter and frame are freed only once no callback can run.
      audioq.Abort();
      SDL_CloseAudioDevice(audio_dev);  // returns after the last callback
      audio_dev = 0;
      audioq.End();
      swr_free(&reformat_ctx);
      av_frame_free(&audio_frame);
      audio_st = nullptr;
      AudioDuration = -1;
      ctx = &audio_ctx;
      break;
    case AVMEDIA_TYPE_VIDEO:
      if (AStreamIndex != video_stream)
        return;
      {
        std::lock_guard lock(streams_mutex);
        video_stream = -1;
      }
      videoq.Abort();
      {
        // Notifying under pictq_mutex wakes a video thread waiting on pictq_cond, so it can notice
        // the abort and return before the join.
        std::lock_guard lock(pictq_mutex);
        pictq_cond.notify_all();
      }
      JoinPumping(video_tid, video_done);
      videoq.End();
      video_st = nullptr;
      ctx = &video_ctx;
      break;
    case AVMEDIA_TYPE_SUBTITLE:
      if (AStreamIndex != subtitle_stream)
        return;
      {
        std::lock_guard lock(streams_mutex);
        subtitle_stream = -1;
      }
      subtitleq.Abort();
      {
        std::lock_guard lock(subpq_mutex);
        // The flag is set under subpq_mutex with the notify, so a subtitle thread waiting on
        // subpq_cond wakes and sees it.
        subtitle_stream_changed = true;
        subpq_cond.notify_all();
      }
      JoinPumping(subtitle_tid, subtitle_done);
      subtitleq.End();
      subtitle_st = nullptr;
      ctx = &subtitle_ctx;
      break;
    default: return;
  }
  // The demuxer drops this stream's packets from now on, and the context is freed under the same
  // lock as it was opened.
  st->discard = AVDISCARD_ALL;
  std::lock_guard lock(CodecLock());
  avcodec_free_context(ctx);
}

void TVideoState::StreamCycle(int AKind, int AIndex) {
  auto fail = [this](const char* AText) { Owner->Log(AV_LOG_ERROR, AText); };
  const int count = static_cast<int>(ic->nb_streams);
  int current;
  switch (AKind) {
    case AVMEDIA_TYPE_AUDIO: current = audio_stream; break;
    case AVMEDIA_TYPE_VIDEO: current = video_stream; break;
    case AVMEDIA_TYPE_SUBTITLE: current = subtitle_stream; break;
    default: return fail("the stream type is invalid.");
  }
  const bool subtitle = AKind == AVMEDIA_TYPE_SUBTITLE;
  // Only subtitles may have no current stream (-1); audio and video must be playing one to be
  // switched.
  if ((current < 0 && !subtitle) || current >= count)
    return fail("the current stream is not valid.");
  // -1 is accepted only for subtitles: with current 3 and AIndex -1, stream 3 is closed and
  // StreamComponentOpen(-1) returns false, leaving subtitles off.
  if ((AIndex < 0 && !(subtitle && AIndex == -1)) || AIndex >= count)
    return fail("the stream index is not valid.");
  if (AIndex == current)
    return;
  if (AIndex >= 0) {
    const AVCodecParameters* par = ic->streams[AIndex]->codecpar;
    if (par->codec_type != AKind)
      return fail("the stream type is not matched.");
    // Checked before closing the current stream, so a stream without a sample rate, which
    // StreamComponentOpen would refuse, does not end the sound that is playing.
    if (AKind == AVMEDIA_TYPE_AUDIO && (par->sample_rate == 0 || par->ch_layout.nb_channels == 0))
      return fail("the audio stream is not invalid.");
  }
  // Close comes first and open second; when the open then fails (no sound device, no decoder) the
  // kind is left with no stream.
  StreamComponentClose(current);
  StreamComponentOpen(AIndex);
}

void TVideoState::RequestSeek(int64_t APos, int64_t ARel, int AFlags) {
  std::lock_guard lock(seek_mutex);
  // Check and set happen under seek_mutex, so a request made while one is pending is dropped, not
  // queued.
  if (seek_req)
    return;
  Owner->FSeeking = true;
  seek_paused = paused.load();
  seek_pos = APos;
  seek_rel = ARel;
  // Only the four seek flags are kept; any other bits in AFlags are discarded.
  seek_flags =
      AFlags & (AVSEEK_FLAG_BACKWARD | AVSEEK_FLAG_BYTE | AVSEEK_FLAG_ANY | AVSEEK_FLAG_FRAME);
  // The event is reset before seek_req is raised, so no thread can see the new request while the
  // event still reports an earlier seek.
  Owner->FSeekEvent.Reset();
  seek_req = true;
}

void TVideoState::TogglePause() {
  if (paused) {
    // The clocks go on from the picture on display; before the first one is shown (a resume
    // right after a paused opening) there is nothing to go on from and they stay as opened.
    if (video_current_pts_drift != 0) {
      const double now = NowSeconds();
      {
        std::lock_guard lock(pictq_mutex);
        // Moves frame_timer on by the paused time: paused at pts 10 at time 100 (drift -90),
        // resumed at 105 gives 105 - 90 - 10 = 5 s added.
        frame_timer += now + video_current_pts_drift - video_current_pts;
      }
      // Unless pausing the input returned ENOSYS, the pts advances by the paused time; either way
      // drift is rebased. In the example, pts becomes 15 and drift stays -90; with ENOSYS pts
      // stays 10 and drift becomes -95.
      if (read_pause_return != AVERROR(ENOSYS))
        video_current_pts = video_current_pts_drift + now;
      video_current_pts_drift = video_current_pts - now;
    }
    open_paused = 0;  // a paused opening resumed before its pictures: no pause to report
    paused = false;
  } else {
    if (video_st) {
      // When no picture event comes within the wait, the event is set here so no later waiter
      // stays blocked on it.
      if (!Owner->FPictEvent.WaitFor(250))
        Owner->FPictEvent.Set();
      // A seek whose first picture has not come yet still gets it: the decoder goes on until
      // that picture, as for a seek requested while paused.
      std::lock_guard lock(seek_mutex);
      // Under seek_mutex, a seek still pending or just done is marked as paused, so its first
      // picture is still decoded and shown.
      if (seek_req || seek_done)
        seek_paused = true;
    }
    paused = true;
  }
}
