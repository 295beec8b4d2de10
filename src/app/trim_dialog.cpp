/*
 * Lets the user choose the part of a file to convert. Two edit fields hold the start and end
 * times, and a preview player with a position slider lets the user take times from the picture
 * shown. Every edit re-runs ShowLength, which shows the length of the part and enables OK only
 * when the times make a part. OK then runs TakeTimes, which stores the times, using -1 for the
 * input's own start or end. Slider moves seek through a single-shot timer that retries while the
 * player is still seeking. done() and the destructor both clear the player's callbacks and stop
 * it.
 */
#include "app/trim_dialog.h"

#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSlider>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/icons.h"
#include "app/screen_widget.h"
#include "media/base/ffutils.h"
#include "media/player/player.h"

namespace {

// Slider resolution: a position p maps to p * 1000 / duration, so on a 90 s file one step is 90
// ms.
constexpr int kSliderSteps = 1000;

}  // namespace

std::optional<int64_t> ParseTrimTime(const QString& AText) {
  // [[hours:]minutes:]seconds[.fraction]
  static const QRegularExpression form(
      R"(^(?:(?:(\d{1,6}):)?(\d{1,6}):)?(\d{1,9})(?:\.(\d{1,6}))?$)");
  // The text is trimmed first, so spaces around the time are accepted.
  const QRegularExpressionMatch m = form.match(AText.trimmed());
  if (!m.hasMatch())
    return std::nullopt;
  // The below-60 rule holds only after a larger unit: "90" is 90 s, but "1:90" and "0:90:00" are
  // refused.
  const bool hasHours = m.capturedLength(1) > 0;
  const bool hasMinutes = m.capturedLength(2) > 0;
  const int64_t hours = m.captured(1).toLongLong();
  const int64_t minutes = m.captured(2).toLongLong();
  const int64_t seconds = m.captured(3).toLongLong();
  if ((hasHours && minutes >= 60) || (hasMinutes && seconds >= 60))
    return std::nullopt;
  // The fraction is padded to six digits so it counts microseconds. ".5" becomes 500000, so
  // "1:30.5" gives (1*60+30)*1000000+500000 = 90500000. With no fraction the result is "000000",
  // which is 0. The digit limits in the pattern keep the result well inside int64.
  const QString fraction = m.captured(4).leftJustified(6, '0');
  return ((hours * 60 + minutes) * 60 + seconds) * 1000000 + fraction.toLongLong();
}

QString TrimTimeText(int64_t AMicroseconds) {
  // Negative times are shown as zero.
  return QString::fromStdString(DurationText(std::max<int64_t>(AMicroseconds, 0)));
}

TTrimDialog::TTrimDialog(QWidget* AParent, const QString& AFileName, int64_t ADuration,
                         int64_t AStart, int64_t AEnd)
    : QDialog(AParent), player_(std::make_unique<TPreviewPlayer>()), duration_(ADuration) {
  setWindowTitle(tr("剪辑") + " - " + QFileInfo(AFileName).fileName());

  pnlScreen = new TScreenWidget(this);
  pnlScreen->setFixedSize(320, 200);
  sldPosition = new QSlider(Qt::Horizontal, this);
  sldPosition->setRange(0, kSliderSteps);
  sldPosition->setPageStep(kSliderSteps / 20);
  btnPlay = new QToolButton(this);
  btnPlay->setIcon(CommandIcon(TIconKind::Play));
  btnPlay->setToolTip(tr("播放"));
  btnPause = new QToolButton(this);
  btnPause->setIcon(CommandIcon(TIconKind::PreviewPause));
  btnPause->setToolTip(tr("暂停"));
  lblPosition = new QLabel(TrimTimeText(0), this);

  edtStart = new QLineEdit(TrimTimeText(std::max<int64_t>(AStart, 0)), this);
  // Shows AEnd when it is set, otherwise the duration when it is known; otherwise the field stays
  // empty and the placeholder shows the input's end.
  edtEnd = new QLineEdit(AEnd >= 0       ? TrimTimeText(AEnd)
                         : ADuration > 0 ? TrimTimeText(ADuration)
                                         : QString(),
                         this);
  edtEnd->setPlaceholderText(tr("到文件结尾"));
  btnSetStart = new QPushButton(tr("设为开始"), this);
  btnSetEnd = new QPushButton(tr("设为结束"), this);
  btnWhole = new QPushButton(tr("恢复完整长度"), this);
  lblLength = new QLabel(this);
  lblError = new QLabel(this);
  lblError->setStyleSheet("color: #c00000");
  lblError->setWordWrap(true);
  btnOk = new QPushButton(tr("确定"), this);
  btnCancel = new QPushButton(tr("取消"), this);
  btnOk->setDefault(true);

  auto* player = new QHBoxLayout;
  player->addWidget(btnPlay);
  player->addWidget(btnPause);
  player->addWidget(sldPosition, 1);
  player->addWidget(lblPosition);
  auto* times = new QGridLayout;
  times->addWidget(new QLabel(tr("开始时间："), this), 0, 0);
  times->addWidget(edtStart, 0, 1);
  times->addWidget(btnSetStart, 0, 2);
  times->addWidget(new QLabel(tr("结束时间："), this), 1, 0);
  times->addWidget(edtEnd, 1, 1);
  times->addWidget(btnSetEnd, 1, 2);
  times->addWidget(new QLabel(tr("剪辑长度："), this), 2, 0);
  times->addWidget(lblLength, 2, 1);
  times->addWidget(btnWhole, 2, 2);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(btnOk);
  buttons->addWidget(btnCancel);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(pnlScreen, 0, Qt::AlignHCenter);
  layout->addLayout(player);
  layout->addLayout(times);
  layout->addWidget(lblError);
  layout->addLayout(buttons);

  // start() restarts a single-shot timer, so a burst of key or wheel steps ends in one seek 20 ms
  // after the last step.
  seekTimer_ = new QTimer(this);
  seekTimer_->setSingleShot(true);
  seekTimer_->setInterval(20);
  connect(seekTimer_, &QTimer::timeout, this, [this] { SeekToSlider(); });
  // A drag pauses the preview; the seek comes when the handle is released.
  connect(sldPosition, &QSlider::sliderPressed, this, [this] { player_->Pause(); });
  connect(sldPosition, &QSlider::sliderReleased, this, [this] { seekTimer_->start(); });
  connect(sldPosition, &QSlider::actionTriggered, this, [this](int AAction) {
    // A drag seeks when it is dropped; a click on the groove, the keys and the wheel at once.
    if (AAction != QAbstractSlider::SliderNoAction && !sldPosition->isSliderDown())
      seekTimer_->start();
  });
  connect(btnPlay, &QToolButton::clicked, this, [this] { player_->Resume(); });
  connect(btnPause, &QToolButton::clicked, this, [this] { player_->Pause(); });
  connect(btnSetStart, &QPushButton::clicked, this,
          [this] { edtStart->setText(TrimTimeText(PlayerPosition())); });
  connect(btnSetEnd, &QPushButton::clicked, this,
          [this] { edtEnd->setText(TrimTimeText(PlayerPosition())); });
  connect(btnWhole, &QPushButton::clicked, this, [this] {
    edtStart->setText(TrimTimeText(0));
    // With an unknown duration the end is left empty, which also means the input's end.
    edtEnd->setText(duration_ > 0 ? TrimTimeText(duration_) : QString());
  });
  connect(edtStart, &QLineEdit::textChanged, this, [this] { ShowLength(); });
  connect(edtEnd, &QLineEdit::textChanged, this, [this] { ShowLength(); });
  connect(btnOk, &QPushButton::clicked, this, [this] {
    if (TakeTimes())
      accept();
  });
  connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
  // Shows the length and checks the starting field values before the player opens.
  ShowLength();
  OpenPlayer(AFileName);
}

TTrimDialog::~TTrimDialog() { ClosePlayer(); }

void TTrimDialog::done(int AResult) {
  ClosePlayer();  // the file is let go as soon as the dialog closes
  QDialog::done(AResult);
}

void TTrimDialog::OpenPlayer(const QString& AFileName) {
  TPreviewPlayer& player = *player_;
  // When the file opens, the player is given the screen's fixed 320x200 size as the display size.
  player.SetOnFileOpen([this](TCustomPlayer*, int64_t, int, int, int& AWidth, int& AHeight) {
    AWidth = pnlScreen->width();
    AHeight = pnlScreen->height();
  });
  player.SetOnPosition([this](TCustomPlayer*, int64_t APTS) {
    lblPosition->setText(TrimTimeText(APTS));
    // The slider follows playback only while no drag, pending seek or running seek is in progress,
    // so it does not jump back to the old position. At 45 s of a 90 s file the handle goes to 500.
    if (duration_ > 0 && !sldPosition->isSliderDown() && !seekTimer_->isActive() &&
        !player_->Seeking())
      sldPosition->setValue(static_cast<int>(APTS * kSliderSteps / duration_));
  });
  player.SetOnState([this](TCustomPlayer*, TPlayState AState) {
    if (AState == psStop) {
      pnlScreen->CloseDisplay();
    } else if (AState == psEnd) {  // at the end the preview waits at the start, paused
      player_->Seek(int64_t(0), sfAny, false);
      player_->Pause();
    }
  });
  pnlScreen->OnResized = [this](int w, int h) { player_->ScreenResized(w, h); };
  pnlScreen->OnExposed = [this] { player_->ScreenExposed(); };
  // Without the libraries the screen stays empty, but the time fields still work.
  if (!player.AVLibLoaded() && !player.LoadAVLib(ExeFolder() + "LibAV"))
    return;
  player.SetVideoDriver(vdDefault);
  player.SetAudioDriver(adDefault);
  player.Open(AFileName.toStdString(), pnlScreen, true);
}

void TTrimDialog::ClosePlayer() {
  if (!player_)
    return;
  // The callbacks are cleared before Stop, so events raised while stopping do not reach the
  // dialog.
  pnlScreen->OnResized = nullptr;
  pnlScreen->OnExposed = nullptr;
  player_->SetOnFileOpen(nullptr);
  player_->SetOnPosition(nullptr);
  player_->SetOnState(nullptr);
  player_->Stop(true);
}

int64_t TTrimDialog::PlayerPosition() const { return std::max<int64_t>(player_->CurrentPTS(), 0); }

void TTrimDialog::SeekToSlider() {
  if (duration_ <= 0)
    return;
  // The player takes one seek at a time: a move made meanwhile goes where the slider stands
  // once the last one has landed.
  if (player_->Seeking()) {
    seekTimer_->start();
    return;
  }
  // Turns the slider position into microseconds: 250 of 1000 on a 90 s file gives 22.5 s.
  player_->Seek(duration_ * sldPosition->sliderPosition() / kSliderSteps, 0, false);
}

TTrimDialog::TFieldTimes TTrimDialog::FieldTimes() const {
  const QString start = edtStart->text().trimmed(), end = edtEnd->text().trimmed();
  // An empty start counts as 0 and an empty end as -1. Other text is parsed, giving nullopt when
  // it is not a time.
  return {start.isEmpty() ? 0 : ParseTrimTime(start),
          end.isEmpty() ? std::optional<int64_t>(-1) : ParseTrimTime(end)};
}

void TTrimDialog::ShowLength() {
  const auto [start, end] = FieldTimes();
  // An empty end, and an end past the input, are the input's end.
  const int64_t last = !end                                              ? -1
                       : *end < 0 || (duration_ > 0 && *end > duration_) ? duration_
                                                                         : *end;
  lblLength->setText(start && last > *start ? TrimTimeText(last - *start) : QString("-"));
  // Times that cannot make a part are told as they are typed; a time still being typed is
  // told only when it is taken.
  const QString error = start && end ? TimesError(*start, *end) : QString();
  lblError->setText(error);
  btnOk->setEnabled(error.isEmpty());
}

QString TTrimDialog::TimesError(int64_t AStart, int64_t AEnd) const {
  // With an unknown duration, any start passes this check.
  if (duration_ > 0 && AStart >= duration_)
    return tr("开始时间超出了文件的长度！");
  // An end of -1 means the input's end and always comes after the start. Otherwise the end must be
  // later: start 30 s with end 30 s is refused.
  if (AEnd >= 0 && AEnd <= AStart)
    return tr("结束时间必须晚于开始时间！");
  return {};
}

bool TTrimDialog::TakeTimes() {
  const auto [start, end] = FieldTimes();
  // Unlike ShowLength, this also reports a field whose text is not a time.
  const QString error =
      !start || !end ? tr("请输入正确的时间，例如 00:01:30.5") : TimesError(*start, *end);
  lblError->setText(error);
  if (!error.isEmpty())
    return false;
  // A start of 0 becomes -1, the input's start, so a whole-input choice leaves both values at -1.
  trimStart_ = *start > 0 ? *start : -1;
  // An end past the input is its end; the whole input needs no trim.
  trimEnd_ = duration_ > 0 && *end >= duration_ ? -1 : *end;
  return true;
}
