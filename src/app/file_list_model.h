// The file list as the window shows it: a table model over the conversion list's rows (core/
// conversion_list.h), 25 text columns of which 17 are hidden, each derived from the row's data.
#pragma once

#include <QAbstractTableModel>
#include <QStringList>

#include "app/core/conversion_list.h"

class TSizeEstimator;

// The column after the row's 25: "预计大小", the output's size estimated before converting.
inline constexpr int kEstimateColumn = fcColumnCount;

class TFileListModel : public QAbstractTableModel {
  Q_OBJECT

public:
  // Shows AList (its owner outlives the model); a model made without one keeps a list of its own.
  explicit TFileListModel(QObject* parent = nullptr, TConversionList* AList = nullptr);

  TConversionList& List() const { return *list_; }
  // The estimate column's texts come from AEstimator (it outlives the model); without one the
  // column is empty.
  void SetEstimator(TSizeEstimator* AEstimator);

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

  // Row texts. Text() of a row or column outside the list is empty; SetText ignores them.
  QString Text(int ARow, int AColumn) const;
  void SetText(int ARow, int AColumn, const QString& AText);
  // The row's input and output options records; they move and go with the row.
  TInputOptions& InputRecord(int ARow) { return list_->MutableRow(ARow).IO; }
  TOutputOptions& OutputRecord(int ARow) { return list_->MutableRow(ARow).OO; }
  const TInputOptions& InputRecord(int ARow) const { return list_->Row(ARow).IO; }
  const TOutputOptions& OutputRecord(int ARow) const { return list_->Row(ARow).OO; }
  TRowSource& Source(int ARow) { return list_->MutableRow(ARow).Source; }
  const TRowSource& Source(int ARow) const { return list_->Row(ARow).Source; }

  // Appends a row of 25 texts (missing ones empty) with its records, what it converts beyond
  // one whole file and its state; returns its index.
  int AppendRow(const QStringList& ATexts, const TInputOptions& AIO = {},
                const TOutputOptions& AOO = {}, const TRowSource& ASource = {},
                const TRowStatus& AStatus = {});
  void RemoveRow(int ARow);
  // Moves a row with its records to position ATo.
  void MoveRow(int AFrom, int ATo);
  void Clear();

  const TRowStatus& Status(int ARow) const { return list_->Row(ARow).Status; }
  void SetStatus(int ARow, const TRowStatus& AStatus) { list_->SetStatus(ARow, AStatus); }
  // A note on the row's progress (its speed and time left), shown in its tool tip.
  void SetProgressNote(int ARow, const QString& ANote) { list_->SetNote(ARow, ANote); }
  // A number that stays with the row while it lives (moves included), never given twice.
  quint64 RowId(int ARow) const { return list_->Row(ARow).Id; }
  int RowOfId(quint64 AId) const { return list_->RowOfId(AId); }

  // What the input column shows: the input's file name (a joined row: its inputs' names).
  static QString InputNames(const TConversionRow& ARow);

signals:
  // A row's status changed.
  void StatusChanged(int ARow);

private:
  QString ToolTip(const TConversionRow& ARow) const;

  TConversionList* list_;
  TSizeEstimator* estimator_ = nullptr;
};
