#pragma once

#include "store/Value.h"

#include <QByteArray>
#include <QIODevice>
#include <QString>

#include <optional>
#include <unordered_map>

namespace advrestore {

/// One change a run makes to a row, as the operator reads it: what happened, to which row of which
/// table, the row's assignment (date, time, name, and the number as stored before the run), for a
/// changed field its value before and after, and for a moved row the schedule row it became.
struct RunChange
{
    enum class Kind : quint8 {
        Restored,   ///< moved from the archive into the schedule
        Duplicate,  ///< dropped from the schedule as a duplicate
        Renumbered, ///< FNumber before → after
        Normalised, ///< a blank or over-long value written back as the run writes it
    };
    Kind kind = Kind::Restored;
    RowId row = 0; // in the archive for a restored row, in the schedule otherwise
    Value date;
    Value time;
    Value name;
    Value number;
    QString field; // Renumbered, Normalised
    Value before;
    Value after;
    std::optional<RowId> became; // Restored, where the record says
};

/// A date-time value (days since 30 December 1899) as the record shows it: "YYYY-MM-DD", with
/// " HH:MM:SS" when it has a time of day, or the time alone for a value below one day when
/// `timeOfDay`.
QString recordDateTimeText(const Value& value, bool timeOfDay);

/// A value of a change as the report writes it: bytes in hexadecimal, a number as its digits.
QString plainText(const Value& value);

/// Where a run reports its changes, one by one, as it decides them.
class RunChangeSink
{
public:
    virtual ~RunChangeSink() = default;
    virtual void add(const RunChange& change) = 0;
};

/// Writes changes as CSV that spreadsheet programs open as they are: UTF-8 with a byte order mark,
/// lines ending in CR LF, fields quoted where they must be, separated by `separator` (a
/// semicolon where the locale writes decimal commas, as its spreadsheets expect). Dates are
/// YYYY-MM-DD, times HH:MM:SS.
class ChangeCsv : public RunChangeSink
{
public:
    ChangeCsv(QIODevice& out, QChar separator);
    void add(const RunChange& change) override;
    /// Writes what is buffered; false when the device refused it.
    bool flush();
    qint64 changes() const { return m_changes; }

    /// The words of the first column, by kind.
    static QString kindText(RunChange::Kind kind);

private:
    static constexpr qsizetype BufferSize = qsizetype{1} << 20;
    void number(qint64 n);
    void text(const QString& text);
    void value(const Value& value);
    void dateTime(const Value& value, bool timeOfDay);

    QIODevice& m_out;
    char m_separator;
    QByteArray m_buffer;
    QByteArray m_kindTexts[4];
    std::unordered_map<double, QByteArray> m_dateTimeTexts[2]; // dates, times of day
    qint64 m_changes = 0;
    bool m_failed = false;
};

} // namespace advrestore
