#pragma once

#include "store/RunTables.h"
#include "store/StoreError.h"

#include <QByteArray>
#include <QHash>
#include <QString>

#include <deque>
#include <unordered_map>
#include <vector>

namespace advrestore {

/// The longest advertisement name kept, in characters.
inline constexpr int NameLength = 64;

/// A schedule row as the duplicate removal works on it: small and of fixed size, its name an index
/// into the run's names, so that millions of them sort, wait and spill cheaply.
struct ScheduleRow
{
    enum Flag : quint8 { TimeBlank = 1, NumberBlank = 2, HasExtra = 4 };
    RowId id = 0;
    // The hash of the row's other fields (OtherFieldsHash), which the run never changes: the
    // record keeps it, so that undo finds another program's change to any of them.
    quint64 others = 0;
    double date = 0;
    double time = 0;
    qint32 storedNumber = 0;
    qint32 order = 0;
    qint32 yearOrder = 0;
    qint32 dayOfWeek = 0;
    quint32 name = 0;
    quint8 flags = 0;
    // The fields among the seven (bits by AssignmentField) whose blank, over-long or otherwise
    // typed value comes back normalised.
    quint8 normalise = 0;
};

/// What few rows carry besides (ScheduleRow::HasExtra).
struct ScheduleRowExtra
{
    // Why the row cannot be written back, if it cannot: an error only when the row is kept.
    QString problem;
    StoreError::Kind problemKind = StoreError::Kind::InvalidValue;
    // Of a row with fields to normalise, the seven fields as stored (packValues), for the record
    // of the run.
    QByteArray stored;
};

/// The distinct names of the rows, each kept once; rows hold their index. A name longer than the
/// run keeps is also known cut to that length.
class NameTable
{
public:
    explicit NameTable(int length) : m_length(length) {}
    quint32 intern(const QString& name);
    const QString& operator[](quint32 id) const { return m_names[id]; }
    /// The name as the run keeps it: cut to its length.
    quint32 kept(quint32 id) const { return m_kept[id]; }
    void clear();

private:
    static constexpr std::size_t MostShared = 65536;
    int m_length;
    QHash<QString, quint32> m_ids;
    std::vector<QString> m_names;
    std::vector<quint32> m_kept;
    // Each name by the storage it is held on here or in m_held.
    std::unordered_map<const QChar*, quint32> m_byStorage;
    std::deque<QString> m_held;
};

} // namespace advrestore
