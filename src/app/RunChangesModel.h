#pragma once

#include "restore/RunChanges.h"

#include <QAbstractTableModel>
#include <QHash>
#include <QIODevice>

#include <array>

#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

namespace advrestore {

class ChangeLogReader;

/// The changes of one recorded run as a table, read from its record as the view scrolls: a few
/// thousand rows at a time, so that a run of a million changes opens at once and holds only what
/// was shown, each change as a few numbers over the texts the changes share. The filter is applied
/// as the record is read; changing it reads the record again from its beginning.
class RunChangesModel : public QAbstractTableModel
{
public:
    /// What the shown changes match; an empty text matches everything.
    struct Filter
    {
        QString date; // the start of the date as YYYY-MM-DD
        QString time; // the start of the time of day as HH:MM:SS
        QString name; // a part of the name, in any case
        std::optional<RunChange::Kind> kind;
    };

    explicit RunChangesModel(QObject* parent = nullptr);
    ~RunChangesModel() override;

    /// Shows the changes of the record at `path`; an empty path shows none. Raises StoreError when
    /// the record cannot be read, and then shows none.
    void open(const QString& path);
    /// Shows the changes that match. Raises StoreError as open() does.
    void setFilter(const Filter& filter);
    const Filter& filter() const { return m_filter; }
    /// Whether every change that matches is shown (the record was read to its end).
    bool complete() const { return !m_reader; }

    /// Why reading on as the view scrolled stopped, if it failed.
    const QString& failure() const { return m_failure; }

    /// Writes every change that matches (not only those shown yet) as the report's CSV, with
    /// `separator` between fields; gives how many. Raises StoreError as open() does, and one of
    /// kind CannotWrite with the device's words when it refuses a write.
    qint64 exportMatching(QIODevice& out, QChar separator) const;

    /// The words the window shows for a kind of change.
    static QString kindText(RunChange::Kind kind);
    bool matches(const RunChange& change) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    bool canFetchMore(const QModelIndex& parent) const override;
    void fetchMore(const QModelIndex& parent) override;

private:
    // A change as shown: its kind, its row, and its other cells as texts of m_texts.
    struct Shown
    {
        qint64 row;
        std::array<quint32, 9> cells; // date, time, name, number, field, before, after, the row it became, the table
        RunChange::Kind kind;
    };

    void restart();
    /// Reads on until `wanted` more changes match or the record ends.
    void readMore(int wanted);
    // Where a text lies in m_texts, added when new (the filter's dates and times meet them too).
    quint32 text(const QString& text) const;
    quint32 valueText(const Value& value) const;
    quint32 dateTimeText(const Value& value, bool timeOfDay) const;

    QString m_path;
    Filter m_filter;
    std::unique_ptr<ChangeLogReader> m_reader; // none once read to its end
    std::vector<Shown> m_rows;
    QString m_failure;
    // The texts the shown changes share, and where each is.
    mutable std::vector<QString> m_texts;
    mutable QHash<QString, quint32> m_textAt;
    mutable std::unordered_map<double, quint32> m_dateTimeAt[2]; // dates, times of day
    mutable std::unordered_map<qint64, quint32> m_integerAt;
};

} // namespace advrestore
