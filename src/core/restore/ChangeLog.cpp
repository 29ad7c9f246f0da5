#include "ChangeLog.h"

#include "store/StoreError.h"

#include <QDir>
#include <QFile>
#include <QtEndian>

#define XXH_INLINE_ALL
#include <xxhash.h>

#include <bit>
#include <cstring>

namespace advrestore {

namespace {

constexpr quint32 Magic = 0x474C4341; // "ACLG": a run's change log
constexpr quint32 Version = 2;
constexpr quint8 NoUndo = 0xFF;
constexpr qsizetype BufferSize = qsizetype{1} << 20;

// Texts are kept as their UTF-16 code units, little-endian: copied as they are, not converted.
static_assert(Q_BYTE_ORDER == Q_LITTLE_ENDIAN, "the change log copies UTF-16 text and numbers as the machine holds them");

using Entry = ChangeLogReader::Entry;

template <typename T> void put(QByteArray& out, T value)
{
    out.append(reinterpret_cast<const char*>(&value), sizeof value);
}

void putEntry(QByteArray& out, Entry entry)
{
    put(out, static_cast<quint8>(entry));
}

void putText(QByteArray& out, const QString& text)
{
    put(out, static_cast<quint32>(text.size()));
    out.append(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
}

void putValue(QByteArray& out, const Value& value)
{
    put(out, static_cast<quint8>(value.index()));
    if (const auto* integer = std::get_if<qint64>(&value)) {
        put(out, *integer);
    } else if (const auto* real = std::get_if<double>(&value)) {
        put(out, *real);
    } else if (const auto* text = std::get_if<QString>(&value)) {
        putText(out, *text);
    } else if (const auto* bytes = std::get_if<QByteArray>(&value)) {
        put(out, static_cast<quint32>(bytes->size()));
        out.append(*bytes);
    }
}

void putRecord(QByteArray& out, const AdAssignment& r)
{
    put(out, r.FDate);
    put(out, r.FTime);
    putText(out, r.FName);
    put(out, r.FNumber);
    put(out, r.FOrder);
    put(out, r.FYearOrder);
    put(out, r.FDayOfWeek);
}

void putNumber(QByteArray& out, std::optional<qint32> number)
{
    put(out, static_cast<quint8>(number ? 1 : 0));
    put(out, number.value_or(0));
}

XXH3_state_t* state(void* hash)
{
    return static_cast<XXH3_state_t*>(hash);
}

} // namespace

ChangeLogWriter::ChangeLogWriter(QIODevice& out, std::optional<RunTables::RowIdsAfterCommit> rowIds)
    : m_out(out), m_hash(XXH3_createState(), [](void* hash) { XXH3_freeState(state(hash)); }), m_undoable(rowIds.has_value())
{
    XXH3_128bits_reset(state(m_hash.get()));
    m_buffer.reserve(BufferSize + (1 << 16));
    put(m_buffer, Magic);
    put(m_buffer, Version);
    put(m_buffer, rowIds ? static_cast<quint8>(*rowIds) : NoUndo);
}

ChangeLogWriter::~ChangeLogWriter() = default;

void ChangeLogWriter::archiveFields(const std::array<int, 4>& dateTimeNameNumber)
{
    putEntry(m_buffer, Entry::ArchiveFields);
    for (const int field : dateTimeNameNumber)
        put(m_buffer, static_cast<qint16>(field));
}

void ChangeLogWriter::restored(const RowCursor& rows)
{
    ++m_changes;
    putEntry(m_buffer, Entry::Restored);
    put(m_buffer, rows.rowId());
    const auto count = static_cast<int>(rows.fields().size());
    put(m_buffer, static_cast<quint16>(count));
    for (int field = 0; field < count; ++field)
        putValue(m_buffer, rows.value(field));
    flushIfFull();
}

void ChangeLogWriter::dropped(RowId row, const AdAssignment& record, std::optional<qint32> storedNumber)
{
    ++m_changes;
    putEntry(m_buffer, Entry::Dropped);
    put(m_buffer, row);
    putRecord(m_buffer, record);
    putNumber(m_buffer, storedNumber);
    flushIfFull();
}

void ChangeLogWriter::left(RowId row, const AdAssignment& record, std::optional<qint32> storedNumber, bool renumbered,
                           quint8 normalised, const std::vector<std::pair<int, Value>>& before)
{
    m_changes += std::popcount(static_cast<unsigned>(normalised & ~fieldBit(Number))) + (renumbered ? 1 : 0);
    putEntry(m_buffer, Entry::Left);
    put(m_buffer, row);
    putRecord(m_buffer, record);
    putNumber(m_buffer, storedNumber);
    put(m_buffer, static_cast<quint8>(renumbered ? 1 : 0));
    put(m_buffer, normalised);
    put(m_buffer, static_cast<quint8>(before.size()));
    for (const auto& [field, value] : before) {
        put(m_buffer, static_cast<quint8>(field));
        putValue(m_buffer, value);
    }
    flushIfFull();
}

void ChangeLogWriter::droppedRow(RowId row, const RowValues& values)
{
    putEntry(m_buffer, Entry::DroppedRow);
    put(m_buffer, row);
    put(m_buffer, static_cast<quint16>(values.size()));
    for (const FieldValue& value : values) {
        put(m_buffer, static_cast<quint16>(value.field));
        putValue(m_buffer, value.value);
    }
    flushIfFull();
}

void ChangeLogWriter::appended(RowId row)
{
    putEntry(m_buffer, Entry::Appended);
    put(m_buffer, row);
    flushIfFull();
}

void ChangeLogWriter::counts(qint64 before, qint64 after)
{
    putEntry(m_buffer, Entry::Counts);
    put(m_buffer, before);
    put(m_buffer, after);
}

void ChangeLogWriter::flushIfFull()
{
    if (m_buffer.size() >= BufferSize)
        flush();
}

void ChangeLogWriter::flush()
{
    XXH3_128bits_update(state(m_hash.get()), m_buffer.constData(), static_cast<std::size_t>(m_buffer.size()));
    if (m_failed || m_out.write(m_buffer) != m_buffer.size())
        m_failed = true;
    m_buffer.resize(0); // keeps its room
}

bool ChangeLogWriter::finish()
{
    putEntry(m_buffer, Entry::End);
    flush();
    XXH128_canonical_t canonical{};
    XXH128_canonicalFromHash(&canonical, XXH3_128bits_digest(state(m_hash.get())));
    const QByteArray digest(reinterpret_cast<const char*>(&canonical), sizeof canonical);
    if (m_failed || m_out.write(digest) != digest.size())
        m_failed = true;
    return !m_failed;
}

ChangeLogReader::ChangeLogReader(const QString& path) : m_path(path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw StoreError(StoreError::Kind::NotFound,
                         QStringLiteral("%1 cannot be read: %2").arg(QDir::toNativeSeparators(path), file.errorString()));
    m_bytes = file.readAll();
    constexpr qsizetype hashSize = sizeof(XXH128_canonical_t);
    XXH128_canonical_t digest{};
    if (m_bytes.size() >= hashSize)
        XXH128_canonicalFromHash(&digest, XXH3_128bits(m_bytes.constData(), static_cast<std::size_t>(m_bytes.size() - hashSize)));
    if (m_bytes.size() < hashSize ||
        std::memcmp(m_bytes.constData() + m_bytes.size() - hashSize, &digest, sizeof digest) != 0)
        throw damagedError(path, QStringLiteral("the record of the run is incomplete or damaged"));
    m_end = m_bytes.size() - hashSize;
    if (m_end < 9 || get<quint32>() != Magic || get<quint32>() != Version)
        throw unsupportedError(path, QStringLiteral("a record of a run in a form this version does not read"));
    const auto rowIds = get<quint8>();
    if (rowIds != NoUndo)
        m_rowIds = static_cast<RunTables::RowIdsAfterCommit>(rowIds);
}

template <typename T> T ChangeLogReader::get()
{
    if (m_end - m_at < static_cast<qsizetype>(sizeof(T)))
        damaged(QStringLiteral("the record of the run ends early"));
    T value;
    std::memcpy(&value, m_bytes.constData() + m_at, sizeof value);
    m_at += sizeof value;
    return value;
}

QString ChangeLogReader::getText()
{
    const auto units = static_cast<qsizetype>(get<quint32>());
    if ((m_end - m_at) / 2 < units)
        damaged(QStringLiteral("the record of the run ends early"));
    QString text(units, Qt::Uninitialized);
    std::memcpy(text.data(), m_bytes.constData() + m_at, static_cast<std::size_t>(units) * 2);
    m_at += units * 2;
    return text;
}

Value ChangeLogReader::getValue()
{
    switch (get<quint8>()) {
    case 0:
        return {};
    case 1:
        return get<qint64>();
    case 2:
        return get<double>();
    case 3:
        return getText();
    case 4: {
        const auto size = static_cast<qsizetype>(get<quint32>());
        if (m_end - m_at < size)
            damaged(QStringLiteral("the record of the run ends early"));
        const QByteArray bytes = m_bytes.mid(m_at, size);
        m_at += size;
        return bytes;
    }
    default:
        damaged(QStringLiteral("the record of the run holds a value of no known kind"));
    }
}

void ChangeLogReader::damaged(const QString& what) const
{
    throw damagedError(m_path, what);
}

bool ChangeLogReader::next()
{
    m_values.clear();
    m_before.clear();
    m_entry = static_cast<Entry>(get<quint8>());
    const auto getRecord = [this] {
        m_record.FDate = get<double>();
        m_record.FTime = get<double>();
        m_record.FName = getText();
        m_record.FNumber = get<qint32>();
        m_record.FOrder = get<qint32>();
        m_record.FYearOrder = get<qint32>();
        m_record.FDayOfWeek = get<qint32>();
        const bool hasNumber = get<quint8>() != 0;
        const auto number = get<qint32>();
        m_storedNumber = hasNumber ? std::optional<qint32>(number) : std::nullopt;
    };
    switch (m_entry) {
    case Entry::ArchiveFields:
        for (int& field : m_archiveFields)
            field = get<qint16>();
        return next();
    case Entry::Restored: {
        m_row = get<RowId>();
        const quint16 count = get<quint16>();
        for (int field = 0; field < count; ++field)
            m_values.push_back({field, getValue()});
        return true;
    }
    case Entry::Dropped:
        m_row = get<RowId>();
        getRecord();
        return true;
    case Entry::Left: {
        m_row = get<RowId>();
        getRecord();
        m_renumbered = get<quint8>() != 0;
        m_normalised = get<quint8>();
        const quint8 count = get<quint8>();
        for (int i = 0; i < count; ++i) {
            const int field = get<quint8>();
            if (field >= AssignmentFieldCount)
                damaged(QStringLiteral("the record of the run names a field of no known kind"));
            m_before.emplace_back(field, getValue());
        }
        return true;
    }
    case Entry::DroppedRow: {
        m_row = get<RowId>();
        const quint16 count = get<quint16>();
        for (int i = 0; i < count; ++i) {
            const int field = get<quint16>();
            m_values.push_back({field, getValue()});
        }
        return true;
    }
    case Entry::Appended:
        m_row = get<RowId>();
        return true;
    case Entry::Counts:
        m_row = get<qint64>();
        m_after = get<qint64>();
        return true;
    case Entry::End:
        if (m_at != m_end)
            damaged(QStringLiteral("the record of the run goes on past its end"));
        return false;
    }
    damaged(QStringLiteral("the record of the run holds an entry of no known kind"));
}

std::vector<RunChange> ChangeLogReader::changes() const
{
    const auto& names = assignmentFieldNames();
    const auto number = [this] { return m_storedNumber ? Value(qint64{*m_storedNumber}) : Value(); };
    const AdAssignment& r = m_record;
    switch (m_entry) {
    case Entry::Restored: {
        const auto value = [this](int at) {
            const auto field = static_cast<std::size_t>(m_archiveFields[static_cast<std::size_t>(at)]);
            return field < m_values.size() ? m_values[field].value : Value();
        };
        return {{RunChange::Kind::Restored, m_row, value(0), value(1), value(2), value(3), {}, {}, {}}};
    }
    case Entry::Dropped:
        return {{RunChange::Kind::Duplicate, m_row, r.FDate, r.FTime, r.FName, number(), {}, {}, {}}};
    case Entry::Left: {
        // As the run reports a row it keeps: each value normalised but the number, then the number.
        std::vector<RunChange> changes;
        const AssignmentValues written = valuesOf(r);
        for (const auto& [field, before] : m_before) {
            if ((m_normalised & fieldBit(field)) && field != Number) {
                const auto at = static_cast<std::size_t>(field);
                changes.push_back({RunChange::Kind::Normalised, m_row, r.FDate, r.FTime, r.FName, number(), names[at],
                                   before, written[at]});
            }
        }
        if (m_renumbered)
            changes.push_back({RunChange::Kind::Renumbered, m_row, r.FDate, r.FTime, r.FName, number(), names[Number],
                               number(), written[Number]});
        return changes;
    }
    default:
        return {};
    }
}

qint64 writeChangesCsv(const QString& logPath, ChangeCsv& csv)
{
    ChangeLogReader log(logPath);
    while (log.next())
        for (const RunChange& change : log.changes())
            csv.add(change);
    return csv.changes();
}

} // namespace advrestore
