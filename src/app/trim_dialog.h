// "剪辑": the dialog in which the user chooses the part of a row's input that the row converts,
// by typing the start and end times or by taking them from the dialog's own preview player.
#pragma once

#include <QDialog>
#include <cstdint>
#include <memory>
#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;
class QSlider;
class QTimer;
class QToolButton;
class TPreviewPlayer;
class TScreenWidget;

// A time typed by the user, in microseconds: seconds ("90", "90.5"), minutes and seconds
// ("1:30.5") or hours, minutes and seconds ("0:01:30.500"), with at most six decimals. After a
// larger unit, minutes and seconds stay below 60. Anything else (a sign, empty parts, letters)
// gives nullopt.
std::optional<int64_t> ParseTrimTime(const QString& AText);

// The time as the dialog shows it: "hh:mm:ss.zzz".
QString TrimTimeText(int64_t AMicroseconds);

class TTrimDialog : public QDialog {
  Q_OBJECT

public:
  // ADuration: the input's duration in microseconds, -1 when unknown. AStart / AEnd: the part
  // chosen so far, -1 for the start / the end of the input. The dialog's player opens the file
  // paused at once.
  TTrimDialog(QWidget* AParent, const QString& AFileName, int64_t ADuration, int64_t AStart,
              int64_t AEnd);
  ~TTrimDialog() override;

  // The part accepted by "确定": -1 for the start / the end of the input (both -1: the whole
  // input is converted).
  int64_t TrimStart() const { return trimStart_; }
  int64_t TrimEnd() const { return trimEnd_; }

  TPreviewPlayer& Player() { return *player_; }

  // Controls; public for tests.
  TScreenWidget* pnlScreen = nullptr;
  QSlider* sldPosition = nullptr;
  QToolButton* btnPlay = nullptr;
  QToolButton* btnPause = nullptr;
  QLabel* lblPosition = nullptr;  // the player's position
  QLineEdit* edtStart = nullptr;
  QLineEdit* edtEnd = nullptr;
  QPushButton* btnSetStart = nullptr;  // "设为开始"
  QPushButton* btnSetEnd = nullptr;    // "设为结束"
  QPushButton* btnWhole = nullptr;     // "恢复完整长度"
  QLabel* lblLength = nullptr;         // the length of the chosen part
  QLabel* lblError = nullptr;          // why "确定" refused the times
  QPushButton* btnOk = nullptr;
  QPushButton* btnCancel = nullptr;

  void done(int AResult) override;

private:
  void OpenPlayer(const QString& AFileName);
  void ClosePlayer();
  // The times typed, in microseconds: an empty start is 0, an empty end -1 (the input's end);
  // nullopt for a text that is no time.
  struct TFieldTimes {
    std::optional<int64_t> Start, End;
  };
  TFieldTimes FieldTimes() const;
  // The typed times checked against each other and the duration; false with the reason shown.
  // Why times AStart and AEnd (-1: the input's end) make no part; empty when they make one.
  QString TimesError(int64_t AStart, int64_t AEnd) const;
  bool TakeTimes();
  void ShowLength();
  void SeekToSlider();
  // The position the player shows now (microseconds, 0 before the first picture).
  int64_t PlayerPosition() const;

  std::unique_ptr<TPreviewPlayer> player_;
  int64_t duration_ = -1;
  int64_t trimStart_ = -1;
  int64_t trimEnd_ = -1;
  QTimer* seekTimer_ = nullptr;  // a slider move seeks once the player's last seek has landed
};
