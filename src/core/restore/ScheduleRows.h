#pragma once

#include "store/RunTables.h"
#include "store/StoreError.h"

#include <QByteArray>
#include <QHash>
#include <QString>

#include <deque>
#include <optional>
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

/// The numbers of texts told by the storage they are shared on, which spares hashing them: a text
/// given a number here is held, so that its storage cannot go to another text, and a text on
/// storage it does not own (a literal, raw data) is never told so. Holds at most `most` texts.
class TextsByStorage
{
public:
    explicit TextsByStorage(std::size_t most) : m_most(most) {}
    std::optional<quint32> find(const QString& text) const
    {
        if (!text.data_ptr().isMutable())
            return std::nullopt;
        const auto found = m_numbers.find(text.constData());
        return found != m_numbers.end() ? std::optional<quint32>(found->second) : std::nullopt;
    }
    /// Remembers a text's number while there is room.
    void add(const QString& text, quint32 number)
    {
        if (!text.data_ptr().isMutable() || m_held.size() >= m_most)
            return;
        m_held.push_back(text);
        m_numbers.emplace(m_held.back().constData(), number);
    }
    void clear()
    {
        m_numbers.clear();
        m_held.clear();
    }

private:
    std::size_t m_most;
    std::unordered_map<const QChar*, quint32> m_numbers;
    std::deque<QString> m_held;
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
    int m_length;
    QHash<QString, quint32> m_ids;
    std::vector<QString> m_names;
    std::vector<quint32> m_kept;
    TextsByStorage m_byStorage{65536};
};

} // namespace advrestore
