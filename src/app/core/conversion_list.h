// The conversion list: its rows in the order they will be converted. The window shows it through
// a model (app/file_list_model.h), the command-line batch reads it, the kept list saves it
// (app/core/list_store.h), and the add and run controllers change it.
//
// QtCore only; the thread that made it (the window's) only.
#pragma once

#include <QList>
#include <QObject>

#include <vector>

#include "app/core/conversion_row.h"

class TConversionList : public QObject {
  Q_OBJECT

public:
  explicit TConversionList(QObject* parent = nullptr) : QObject(parent) {}

  int Count() const { return static_cast<int>(rows_.size()); }
  const TConversionRow& Row(int ARow) const { return rows_.at(ARow); }
  const std::vector<TConversionRow>& Rows() const { return rows_; }
  int RowOfId(quint64 AId) const;  // -1 when no row has it

  // Appends ARow (it gets an id of its own); returns its index.
  int Append(TConversionRow ARow);
  void Remove(int ARow);
  // Removes the rows ARows (any order) in one go.
  void RemoveRows(QList<int> ARows);
  // Moves a row to position ATo.
  void Move(int AFrom, int ATo);
  void Clear();

  // Changes the row through AChange and tells the views (AColumn: the one column whose text it
  // changed; -1: any of them).
  template <class F>
  void Change(int ARow, int AColumn, F AChange) {
    AChange(rows_.at(ARow));
    emit TextChanged(ARow, AColumn);
  }
  bool SetText(int ARow, int AColumn, const QString& AText);
  void SetStatus(int ARow, const TRowStatus& AStatus);
  // The row's progress note (its tool tip); nothing the list keeps.
  void SetNote(int ARow, const QString& ANote);
  // A row's records and source, which no column shows; changed without telling the views.
  TConversionRow& MutableRow(int ARow) { return rows_.at(ARow); }

signals:
  void AboutToInsert(int AFirst, int ALast);
  void Inserted(int AFirst, int ALast);
  void AboutToRemove(int AFirst, int ALast);
  void Removed(int AFirst, int ALast);
  void AboutToMove(int AFrom, int ATo);
  void Moved(int AFrom, int ATo);
  void AboutToReset();
  void Reset();
  // What column AColumn of ARow shows changed (-1: any column).
  void TextChanged(int ARow, int AColumn);
  // A row's status changed.
  void StatusChanged(int ARow);
  // A row's progress note changed.
  void NoteChanged(int ARow);

private:
  std::vector<TConversionRow> rows_;
  quint64 lastId_ = 0;
};
