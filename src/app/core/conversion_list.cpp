/*
 * Keeps the conversion rows in a vector and wraps each change of them in a pair of signals, an
 * About… signal before the vector changes and its counterpart after, so connected views can follow
 * every insert, removal, move or reset. Each appended row takes the next value of a counter as its
 * id, and RowOfId finds a row by that id. The setters compare before they write and emit only when
 * something really changed.
 */
#include "app/core/conversion_list.h"

#include <algorithm>

// A linear scan: ids grow in append order, but Move reorders rows, so positions say nothing about
// ids.
int TConversionList::RowOfId(quint64 AId) const {
  for (size_t r = 0; r < rows_.size(); ++r)
    if (rows_[r].Id == AId)
      return static_cast<int>(r);
  return -1;
}

int TConversionList::Append(TConversionRow ARow) {
  const int at = Count();
  // Pre-increment makes the first id 1, so a default row's id 0 never names a listed row, and
  // since lastId_ only grows, an id is never given twice.
  ARow.Id = ++lastId_;
  emit AboutToInsert(at, at);
  rows_.push_back(std::move(ARow));
  emit Inserted(at, at);
  return at;
}

void TConversionList::Remove(int ARow) {
  if (ARow < 0 || ARow >= Count())
    return;
  emit AboutToRemove(ARow, ARow);
  rows_.erase(rows_.begin() + ARow);
  emit Removed(ARow, ARow);
}

void TConversionList::RemoveRows(QList<int> ARows) {
  // With Count() 10, {5, 2, 9, 2, -1} sorts to {-1, 2, 2, 5, 9}, loses the duplicate 2, then the
  // out-of-range -1, leaving {2, 5, 9}.
  std::sort(ARows.begin(), ARows.end());
  ARows.erase(std::unique(ARows.begin(), ARows.end()), ARows.end());
  ARows.removeIf([this](int ARow) { return ARow < 0 || ARow >= Count(); });
  if (ARows.isEmpty())
    return;
  // Many rows at once: the views start again instead of following each range.
  if (ARows.size() > 64) {
    emit AboutToReset();
    // gone marks the doomed rows by index; the counter i relies on remove_if testing each element
    // once, front to back, so gone[i] is the flag of the row being tested.
    std::vector<char> gone(rows_.size(), 0);
    for (int row : ARows)
      gone[static_cast<size_t>(row)] = 1;
    size_t i = 0;
    rows_.erase(std::remove_if(rows_.begin(), rows_.end(),
                               [&](const TConversionRow&) { return gone[i++] != 0; }),
                rows_.end());
    emit Reset();
    return;
  }
  // From the last range of neighbours to the first, so the indexes before stay.
  for (qsizetype end = ARows.size(); end > 0;) {
    qsizetype begin = end - 1;
    while (begin > 0 && ARows[begin - 1] == ARows[begin] - 1)
      --begin;
    const int first = ARows[begin], last = ARows[end - 1];
    emit AboutToRemove(first, last);
    rows_.erase(rows_.begin() + first, rows_.begin() + last + 1);
    emit Removed(first, last);
    end = begin;
  }
}

void TConversionList::Move(int AFrom, int ATo) {
  if (AFrom < 0 || AFrom >= Count() || ATo < 0 || ATo >= Count() || AFrom == ATo)
    return;
  emit AboutToMove(AFrom, ATo);
  // ATo is the row's index in the final list: for A B C D, Move(0, 2) erases A to give B C D, then
  // inserts it at 2 to give B C A D.
  TConversionRow row = std::move(rows_[AFrom]);
  rows_.erase(rows_.begin() + AFrom);
  rows_.insert(rows_.begin() + ATo, std::move(row));
  emit Moved(AFrom, ATo);
}

void TConversionList::Clear() {
  emit AboutToReset();
  rows_.clear();
  emit Reset();
}

bool TConversionList::SetText(int ARow, int AColumn, const QString& AText) {
  // SetRowText is false for an unknown column or unchanged text, and then no signal is sent.
  if (ARow < 0 || ARow >= Count() || !SetRowText(rows_[ARow], AColumn, AText))
    return false;
  emit TextChanged(ARow, AColumn);
  return true;
}

void TConversionList::SetStatus(int ARow, const TRowStatus& AStatus) {
  // The comparison covers every field of TRowStatus, so a change of Error, Kept or Warning alone
  // also emits.
  if (ARow < 0 || ARow >= Count() || rows_[ARow].Status == AStatus)
    return;
  rows_[ARow].Status = AStatus;
  emit StatusChanged(ARow);
}

void TConversionList::SetNote(int ARow, const QString& ANote) {
  if (ARow < 0 || ARow >= Count() || rows_[ARow].Progress.Note == ANote)
    return;
  rows_[ARow].Progress.Note = ANote;
  emit NoteChanged(ARow);
}
