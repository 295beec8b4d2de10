// TCustomPlayer: creation, pausing, seeking, snapshots, stream switching and the properties
// that act at once. Opening and stopping: open.cpp.
#include "media/player/core.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>

extern "C" {
#include <libavformat/avformat.h>
}

namespace {
// SDL's sound driver per TAudioDriver member: the system's choice, the sound server, the
// sound device.
const char* const kAudioDriverNames[] = {"", "pulseaudio", "alsa"};
}  // namespace

// Indexes kAudioDriverNames with the member's value. The first member gives an empty name, which
// InitSDLAudio turns into a reset hint.
const char* AudioDriverName(TAudioDriver ADriver) { return kAudioDriverNames[ADriver]; }

TCustomPlayer::TCustomPlayer() : FMediaProbe(std::make_unique<TMediaProbe>()) {
  ResetPlaySettings();
}

// Clears the hook, position and state handlers before Stop, so threads still running during the
// stop call none of them. The file-open handler is left set.
TCustomPlayer::~TCustomPlayer() {
  {
    std::lock_guard lock(FHandlerLock);
    FOnHook = nullptr;
    FOnPosition = nullptr;
    FOnState = nullptr;
  }
  Stop(true);
  // Pops one session at a time under FSessionsLock, then waits and joins without the lock, so a
  // session's threads can still take it.
  for (;;) {  // sessions whose event thread was busy in a handler during Stop
    std::shared_ptr<TPlaySession> session;
    {
      std::lock_guard lock(FSessionsLock);
      if (FSessions.empty())
        break;
      session = FSessions.front();
      FSessions.pop_front();
    }
    WaitPumping([&] { return session->event_done && session->play_done; }, 5);
    if (session->play_thread.joinable())
      session->play_thread.join();
    if (session->event_thread.joinable())
      session->event_thread.join();
  }
  ReleaseClosedContext();
}

bool TCustomPlayer::AVLibLoaded() const { return AVLibSetLoaded(PlayerLibraries); }

namespace {

// The SDL headers compiled in must be of the generation the loader expects. LoadAVLib then reports
// the run-time major version through SDLRuntimeMajor.
static_assert(SDL_MAJOR_VERSION == SDLMajorVersion, "the loader checks for another SDL generation");

int SDLRuntimeMajor() {
  SDL_version version;
  SDL_GetVersion(&version);
  return version.major;
}

}  // namespace

bool TCustomPlayer::LoadAVLib(const std::string& APath) {
  // The loader does not link SDL; the player, which does, tells it SDL's run-time version.
  ReportRuntimeVersion(lbSDL, SDLRuntimeMajor);
  std::string error;
  // On failure the loader's text becomes LastErrMsg but is not logged, unlike Error.
  bool ok = LoadAVLibSet(PlayerLibraries, APath, error);
  if (!ok)
    SetLastErrMsg(error);
  return ok;
}

void TCustomPlayer::UnloadAVLib() { UnloadAVLibSet(PlayerLibraries); }

void TCustomPlayer::Log(int ALibraryLevel, const std::string& AMsg) {
  LoggerInstance().Log(this, LogLevelOf(ALibraryLevel), AMsg);
}

void TCustomPlayer::Error(const std::string& AMsg) {
  SetLastErrMsg(AMsg);
  Log(AV_LOG_ERROR, AMsg);
}

void TCustomPlayer::SetLastErrMsg(const std::string& AMsg) {
  std::lock_guard lock(FTextLock);
  FLastErrMsg = AMsg;
}

std::string TCustomPlayer::LastErrMsg() const {
  std::lock_guard lock(FTextLock);
  return FLastErrMsg;
}

std::string TCustomPlayer::FileName() const {
  std::lock_guard lock(FTextLock);
  return FFileName;
}

std::string TCustomPlayer::VideoFilters() const {
  std::lock_guard lock(FTextLock);
  return FVideoFilters;
}

void TCustomPlayer::SetVideoFilters(const std::string& AValue) {
  std::lock_guard lock(FTextLock);
  FVideoFilters = AValue;
}

// True when the calling thread belongs to this player, as PlayerOfThread reports.
bool TCustomPlayer::OnPlayerThread() const { return PlayerOfThread() == this; }

// ---- pause ----

bool TCustomPlayer::Paused() const {
  std::lock_guard lock(FCoreLock);
  TVideoState* is = FVideoState;
  // With no file open, the player counts as paused.
  return !is || is->paused;
}

void TCustomPlayer::Pause() {
  std::lock_guard lock(FCoreLock);
  TVideoState* is = FVideoState;
  if (!is || is->paused)
    return;
  // Each pause method clears FStepping, so a later StepToNextFrame raises psStep again.
  TogglePauseCore(is);
  FStepping = false;
  SetPlayState(psPause, is->Session);
}

void TCustomPlayer::Resume() {
  std::lock_guard lock(FCoreLock);
  TVideoState* is = FVideoState;
  if (!is || !is->paused)
    return;
  TogglePauseCore(is);
  FStepping = false;
  SetPlayState(psResume, is->Session);
}

void TCustomPlayer::TogglePause() {
  std::lock_guard lock(FCoreLock);
  TVideoState* is = FVideoState;
  if (!is)
    return;
  TogglePauseCore(is);
  FStepping = false;
  // Reads paused after the toggle, so a running file reports psPause.
  SetPlayState(is->paused ? psPause : psResume, is->Session);
}

void TCustomPlayer::StepToNextFrame() {
  std::lock_guard lock(FCoreLock);
  TVideoState* is = FVideoState;
  if (!is)
    return;
  if (is->paused)
    TogglePauseCore(is);
  // Only the first step after a clear raises psStep, because exchange returns the earlier value.
  // Repeated steps stay silent until Pause, Resume, TogglePause or a paused open clears the flag.
  if (!FStepping.exchange(true))
    SetPlayState(psStep, is->Session);
}

// ---- seek ----

void TCustomPlayer::WaitForSeekEnd(bool AHasVideo) {
  // Also ends when playback or the video decoder ends meanwhile.
  auto ended = [this] {
    std::lock_guard lock(FCoreLock);
    TVideoState* is = FVideoState;
    // A video stream whose decoder is done will bring no new picture, so waiting for one ends.
    return !is || (is->video_st && is->video_done);
  };
  WaitPumping([&] { return FSeekEvent.IsSet() || ended(); }, 5);
  // The picture event is awaited only after the seek event, and only for files with video.
  if (AHasVideo)
    WaitPumping([&] { return FPictEvent.IsSet() || ended(); }, 5);
}

void TCustomPlayer::SeekTo(int64_t APTS, TSeekFlags ASeekFlags, bool AWaitForSeekEnd) {
  bool has_video;
  {
    std::lock_guard lock(FCoreLock);
    TVideoState* is = FVideoState;
    if (!is)
      return;
    // Taken under the lock, because the wait runs without it and a handler may stop the file
    // meanwhile.
    has_video = is->video_st != nullptr;
    SeekCore(is, APTS, ASeekFlags);
  }
  if (AWaitForSeekEnd)
    WaitForSeekEnd(has_video);
}

void TCustomPlayer::Seek(double ADelta, TSeekFlags ASeekFlags, bool AWaitForSeekEnd) {
  bool has_video;
  {
    std::lock_guard lock(FCoreLock);
    TVideoState* is = FVideoState;
    if (!is)
      return;
    has_video = is->video_st != nullptr;
    int64_t target, rel;
    if (ASeekFlags & sfByte) {
      const int64_t bit_rate = is->ic->bit_rate;
      // Seconds become bytes. At a bit rate of 800000, ADelta = 10 moves 1000000 bytes from
      // avio_tell's position. Without a bit rate, 180000 bytes per second are assumed.
      const double delta = bit_rate ? ADelta * bit_rate / 8.0 : ADelta * 180000.0;
      const int64_t position = is->ic->pb ? avio_tell(is->ic->pb) : 0;
      target = position + static_cast<int64_t>(delta);
      rel = static_cast<int64_t>(delta);
    } else {
      // Master clock in seconds plus ADelta, in microseconds. Example: a clock of 12.5 and ADelta
      // = -2 give 10500000.
      target = std::llround((is->GetMasterClock() + ADelta) * 1000000);
      rel = std::llround(ADelta * 1000000);
    }
    is->RequestSeek(target, rel, static_cast<int>(ASeekFlags));
  }
  if (AWaitForSeekEnd)
    WaitForSeekEnd(has_video);
}

// ---- snapshot ----

TBitmap24& TCustomPlayer::CurrentFrame() {
  int64_t pts;
  return CurrentFrame(pts);
}

TBitmap24& TCustomPlayer::CurrentFrame(int64_t& APTS) {
  if (!FRGBContext)
    FRGBContext = std::make_unique<TRGBConvertContext>();
  // The bitmap belongs to FRGBContext, so each call reuses and overwrites it. With no video it
  // comes back as 0 by 0, and APTS stays -1.
  TBitmap24& bitmap = FRGBContext->EnsureBitmap();
  APTS = -1;
  std::lock_guard lock(FCoreLock);
  TVideoState* is = FVideoState;
  if (!is || !is->video_st || !is->video_ctx) {
    bitmap.SetSize(0, 0);
    return bitmap;
  }
  bitmap.SetSize(is->video_ctx->width, is->video_ctx->height);
  double pts = 0;
  bool converted = false;
  if (is->ShownPicture(*FRGBContext, pts, converted)) {
    // Seconds to microseconds, minus StartTime. Example: pts 3.2 and StartTime 200000 give
    // 3000000. If no conversion happened, the bitmap is emptied.
    APTS = std::llround(pts * 1000000) - is->StartTime;
    if (!converted)
      FRGBContext->Bitmap->SetSize(0, 0);
  }
  return *FRGBContext->Bitmap;
}

// ---- display settings ----

void TCustomPlayer::SetAspectRatio(float AValue) {
  // exchange returns the old value, so setting the same ratio sends no redisplay.
  if (FAspectRatio.exchange(AValue) == AValue)
    return;
  std::lock_guard lock(FCoreLock);
  if (TVideoState* is = FVideoState)
    is->Session->display_events.Push(deRedisplay);
}

void TCustomPlayer::SetAudioVolume(TAudioVolume AValue) {
  FAudioVolume = std::clamp(AValue, 0, SDL_MIX_MAXVOLUME);
}

void TCustomPlayer::SetShowAudio(TShowAudio AValue) {
  // Stored even with no file open, since StreamOpen copies it into a new file that has no video.
  // The current file takes it only when it has an audio stream and display is enabled.
  FShowAudio = AValue;
  std::lock_guard lock(FCoreLock);
  TVideoState* is = FVideoState;
  if (is && is->audio_st && !display_disable)
    is->show_audio = AValue;
}

void TCustomPlayer::ToggleAudioDisplay() {
  std::lock_guard lock(FCoreLock);
  TVideoState* is = FVideoState;
  if (!is)
    return;
  // Cycles 0, 1, 2, 0 and asks the play thread to clear the screen.
  is->show_audio = (is->show_audio + 1) % 3;
  is->Session->display_events.Push(deClear);
}

TShowAudio TCustomPlayer::CurrentAudioDisplay() const {
  std::lock_guard lock(FCoreLock);
  TVideoState* is = FVideoState;
  return is ? static_cast<TShowAudio>(is->show_audio.load()) : FShowAudio.load();
}

void TCustomPlayer::UpdateScreenPosition() {
  std::lock_guard lock(FCoreLock);
  // Passed to the screen only when the video driver is vdDirectDraw and a file is open.
  if (FVideoState && FScreenHandle && FVideoDriver == vdDirectDraw)
    FScreenHandle->PositionChanged();
}

void TCustomPlayer::ScreenResized(int AWidth, int AHeight) {
  std::lock_guard lock(FCoreLock);
  if (TVideoState* is = FVideoState)
    is->Session->display_events.Push(TDisplayEvent{deResize, AWidth, AHeight});
}

void TCustomPlayer::ScreenExposed() {
  std::lock_guard lock(FCoreLock);
  if (TVideoState* is = FVideoState)
    is->Session->display_events.Push(deExpose);
}

void TCustomPlayer::SetFormat(const std::string& AValue) {
  if (!AVLibLoaded()) {
    Error("libav or libsdl not loaded.");
    return;
  }
  const AVInputFormat* format = nullptr;
  // An empty name stores a null format for StreamOpen to hand on. An unknown name throws and keeps
  // the old FFormat and FInputFormat.
  if (!AValue.empty()) {
    format = av_find_input_format(AValue.c_str());
    if (!format)
      throw std::runtime_error("Unknown input format: " + AValue);
  }
  FFormat = AValue;
  FInputFormat = format;
}

// ---- streams ----

int TCustomPlayer::AudioStreamIndex() const {
  std::lock_guard lock(FCoreLock);
  TVideoState* is = FVideoState;
  return is ? is->audio_stream.load() : -1;
}

int TCustomPlayer::VideoStreamIndex() const {
  std::lock_guard lock(FCoreLock);
  TVideoState* is = FVideoState;
  return is ? is->video_stream.load() : -1;
}

int TCustomPlayer::SubtitleStreamIndex() const {
  std::lock_guard lock(FCoreLock);
  TVideoState* is = FVideoState;
  return is ? is->subtitle_stream.load() : -1;
}

// The play thread switches, between two display events, so it never draws from a stream being
// closed. Closing a stream waits for its decoder thread, which may be waiting for the main
// thread: the caller waits holding no lock and servicing the main thread, so handlers that
// run meanwhile may pause, seek or stop.
void TCustomPlayer::SelectStream(int AKind, int AIndex) {
  // The session is kept as a shared_ptr so that it outlives the wait done after the locks are
  // released.
  std::shared_ptr<TPlaySession> session;
  TVideoState* direct = nullptr;
  uint64_t ticket = 0;
  {
    std::lock_guard lock(FCoreLock);
    TVideoState* is = FVideoState;
    if (!is)
      return;
    {
      std::lock_guard sessions(FSessionsLock);
      for (const auto& s : FSessions)
        if (s.get() == is->Session)
          session = s;
    }
    if (session) {
      // Each request gets the next ticket. Example: ticket 3 is done once switches_done reaches 3,
      // and that also covers the earlier requests.
      ticket = ++session->switch_tickets;
      session->display_events.Push(TDisplayEvent{deSwitchStream, 0, 0, AKind, AIndex, ticket});
    } else {
      direct = is;  // the file opens (OnFileOpen): no play thread draws yet
    }
  }
  if (direct) {
    // Run after FCoreLock is released.
    direct->StreamCycle(AKind, AIndex);
    return;
  }
  if (OnPlayerThread())
    return;  // a decoder thread cannot wait for its own end
  // The wait also ends when the core is gone or the play thread has ended, since then no switch
  // will be reported.
  WaitPumping(
      [&] { return session->switches_done >= ticket || session->core_gone || session->play_done; },
      5);
}

// Each setter names its stream kind and passes on to SelectStream.
void TCustomPlayer::SetAudioStreamIndex(int AValue) { SelectStream(AVMEDIA_TYPE_AUDIO, AValue); }
void TCustomPlayer::SetVideoStreamIndex(int AValue) { SelectStream(AVMEDIA_TYPE_VIDEO, AValue); }
void TCustomPlayer::SetSubtitleStreamIndex(int AValue) {
  SelectStream(AVMEDIA_TYPE_SUBTITLE, AValue);
}

// ---- handlers ----

void TCustomPlayer::SetOnFileOpen(TFileOpenEvent AHandler) {
  // RaiseFileOpen copies the handler under this same lock and calls it outside the lock, so a
  // handler may call these setters.
  std::lock_guard lock(FHandlerLock);
  FOnFileOpen = std::move(AHandler);
}

void TCustomPlayer::SetOnHook(THookEvent AHandler) {
  std::lock_guard lock(FHandlerLock);
  FOnHook = std::move(AHandler);
}

void TCustomPlayer::SetOnPosition(TPositionEvent AHandler) {
  std::lock_guard lock(FHandlerLock);
  FOnPosition = std::move(AHandler);
}

void TCustomPlayer::SetOnState(TPlayStateEvent AHandler) {
  std::lock_guard lock(FHandlerLock);
  FOnState = std::move(AHandler);
}
