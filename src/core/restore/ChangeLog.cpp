/*
 * Writes and reads the change log of a run: a header (magic, version, a byte for how row
 * identities go after the commit), a stream of entries each led by its Entry byte, and a checksum
 * digest over everything before it. ChangeLogWriter encodes each entry into its Buffer, which
 * hands full buffers to flush(); flush() hashes each piece, writes it and starts its writeback,
 * and finish() adds the End entry and the digest. ChangeLogReader checks the whole file before
 * decoding anything: a regular file, no holes, the magic, then the checksum. Only then does it
 * seek back and decode one entry per next() through a Source that reads a piece at a time. The
 * compact versions keep running state on both sides (last row, last became, last whole number,
 * numbered texts), so entries must be read from the start in the order written, and reportChanges
 * does exactly that to hand each entry's changes to a sink.
 */
#include "ChangeLog.h"

#include "ScheduleRows.h"
#include "ValueCodec.h"
#include "platform/Platform.h"
#include "store/Hash.h"
#include "store/StoreError.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileDevice>
#include <QFileInfo>
#include <QtEndian>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <unordered_map>
#include <vector>

namespace advrestore {

namespace {

// The writer puts it first and the reader compares it first, before the version and before
// anything else is decoded.
constexpr quint32 Magic = 0x474C4341; // "ACLG": a run's change log
// Version 4 keeps the hash of a row's other fields with each row the run leaves; version 3 is
// still read. Version 5, written only for a run whose rows go by the order of a key, adds where
// they go. Versions 6 and 7 are 4 and 5 in a compact form: row identities as the difference from
// the previous one, whole numbers in as few bytes as they need, each text once and then by its
// number; they are written, the others read.
constexpr quint32 OldestVersion = 3;
// A Places entry is read only in versions 5 and 7; in any other version next() leaves its switch
// and reports an entry of no known kind.
constexpr quint32 KeyOrderVersion = 5;
constexpr quint32 CompactVersion = 6;
constexpr quint32 CompactKeyOrderVersion = 7;
// The texts a record numbers: the first so many, each up to so many UTF-16 units long; any other is
// written out each time. Writer and reader follow the same rule.
constexpr quint32 NumberedTexts = 16384;
// A longer text is written out in full each time it appears: a 300-unit name given twice costs two
// full copies.
constexpr qsizetype NumberedTextUnits = 256;
// Written in place of the row identity byte when the writer is given no RowIdsAfterCommit; the
// reader then leaves m_rowIds unset.
constexpr quint8 NoUndo = 0xFF;
// The writer's buffer size, so a flush comes at most about once per this many bytes, and the size
// of each piece the reader hashes.
constexpr qsizetype BufferSize = qsizetype{1} << 20;

using Entry = ChangeLogReader::Entry;

// How the compact form keeps a date-time: its bytes; a whole number of days, as the difference from
// the previous whole number; a whole number of minutes or of milliseconds, for times of day. Any
// but the first only where it gives back the very same value.
enum class RealForm : quint8 { Bytes, Whole, Milliseconds, Minutes };
// Date-times here are days with a fraction, so a time of day times this gives milliseconds.
constexpr double MillisecondsPerDay = 86400000.0;
constexpr double MinutesPerDay = 1440.0;
// Below this magnitude every integer has an exact double, so the casts to qint64 and back in
// realForm() cannot round.
constexpr double Exact = 9007199254740992.0; // 2^53

// Picks the shortest exact form and puts its number in `number`. For example, 45000.0 gives Whole
// with 45000, and 0.5 gives Minutes with 720. A value with whole milliseconds that are not whole
// minutes gives Milliseconds, and anything else, NaN and infinities included, gives Bytes.
RealForm realForm(double value, qint64& number)
{
    if (std::abs(value) < Exact) {
        number = static_cast<qint64>(value);
        // Bits, not values, are compared: -0.0 casts to 0, whose bits differ, so it falls through
        // every form and goes out as its bytes.
        if (std::bit_cast<quint64>(static_cast<double>(number)) == std::bit_cast<quint64>(value))
            return RealForm::Whole;
        if (std::abs(value * MillisecondsPerDay) < Exact) {
            // Minutes are tried before milliseconds: for the same time their number is 60000 times
            // smaller and so takes fewer varint bytes.
            number = std::llround(value * MinutesPerDay);
            // The division must give back the very same bits: 720 / 1440 is exactly 0.5, so 0.5 is
            // kept as 720 minutes.
            if (std::bit_cast<quint64>(static_cast<double>(number) / MinutesPerDay) == std::bit_cast<quint64>(value))
                return RealForm::Minutes;
            number = std::llround(value * MillisecondsPerDay);
            if (std::bit_cast<quint64>(static_cast<double>(number) / MillisecondsPerDay) ==
                std::bit_cast<quint64>(value))
                return RealForm::Milliseconds;
        }
    }
    return RealForm::Bytes;
}

// Differences and sums of identities and day numbers as the compact form keeps them: modulo 2^64,
// so that any two identities have one, and a damaged record cannot overflow the reader.
qint64 difference(qint64 a, qint64 b)
{
    // Unsigned arithmetic wraps where signed overflow would be undefined: difference(5, 3) is 2,
    // and difference of the lowest qint64 and 1 wraps to the highest.
    return static_cast<qint64>(static_cast<quint64>(a) - static_cast<quint64>(b));
}

qint64 sum(qint64 a, qint64 b)
{
    // The inverse of difference(): sum(b, difference(a, b)) gives back a for any a and b, which is
    // how the reader restores each delta.
    return static_cast<qint64>(static_cast<quint64>(a) + static_cast<quint64>(b));
}

// Value kinds of the compact form beyond Value's own: a date-time as a whole number or as
// milliseconds (RealForm).
constexpr quint8 WholeRealKind = 5;
constexpr quint8 MillisecondsRealKind = 6;
constexpr quint8 MinutesRealKind = 7;

} // namespace

// Encodes each field's value in field order in the plain form, which unpackValues() reads back and
// the plain log versions keep as one byte block.
QByteArray packValues(const AssignmentValues& values)
{
    QByteArray bytes;
    const auto append = [&](const void* data, std::size_t size) {
        bytes.append(static_cast<const char*>(data), static_cast<qsizetype>(size));
    };
    for (const Value& value : values)
        valuecodec::putValue(value, append);
    return bytes;
}

// Reads exactly one value per field; bytes that run short throw through take(), and bytes left
// over are not looked at.
AssignmentValues unpackValues(const QByteArray& bytes)
{
    ValueDecoder in(bytes, QStringLiteral("the values a run kept of a row"));
    AssignmentValues values;
    for (Value& value : values)
        value = in.getValue();
    return values;
}

// Hands out a pointer to the next `size` bytes and moves past them. When too few are held,
// refill() may bring more, so a pointer from an earlier take() may be left pointing at replaced
// bytes.
const char* ValueDecoder::take(qsizetype size)
{
    // A negative size, as a damaged length could give, counts as damage rather than moving m_at
    // backwards; damaged() throws, so the lines after it run only with the bytes in hand.
    if (size < 0 || (m_bytes.size() - m_at < size && !refill(size)))
        damaged(QCoreApplication::translate("Store", "the record of the run ends early"));
    const char* at = m_bytes.data() + m_at;
    m_at += size;
    return at;
}

// Each reader below hands valuecodec this decoder's take() as its source of bytes, so a short
// record fails the same way everywhere.
QString ValueDecoder::getText()
{
    return valuecodec::takeText([this](qsizetype size) { return take(size); });
}

QString ValueDecoder::getText(qsizetype units)
{
    return valuecodec::takeUnits(units, [this](qsizetype size) { return take(size); });
}

QByteArray ValueDecoder::getBytes()
{
    return valuecodec::takeBytes([this](qsizetype size) { return take(size); });
}

// The plain form: a kind byte, then the value in that kind's own encoding; kind 0 is the empty
// value and carries no bytes.
Value ValueDecoder::getValue()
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
    case 4:
        return getBytes();
    default:
        damaged(QCoreApplication::translate("Store", "the record of the run holds a value of no known kind"));
    }
}

// Always throws, which is why the callers' switches need no return after calling it.
void ValueDecoder::damaged(const QString& what) const
{
    throw damagedError(m_where, what);
}

// The packed bytes are unpacked only when some field is normalised; with no bits set, `stored` is
// never read and may be empty.
std::vector<std::pair<int, Value>> valuesBefore(quint8 normalised, const QByteArray& stored, bool renumbered,
                                                std::optional<qint32> storedNumber)
{
    return valuesBefore(normalised, normalised ? unpackValues(stored) : AssignmentValues{}, renumbered, storedNumber);
}

// Pairs each normalised field with its value before the run, in field order. A Number that was
// renumbered but not normalised gets the number the row had, or the empty value when it had none:
// with Name normalised, renumbered and storedNumber 7, this gives Name's old value and then Number
// with 7.
std::vector<std::pair<int, Value>> valuesBefore(quint8 normalised, const AssignmentValues& values, bool renumbered,
                                                std::optional<qint32> storedNumber)
{
    std::vector<std::pair<int, Value>> before;
    for (int field = 0; field < AssignmentFieldCount; ++field) {
        if (normalised & fieldBit(field))
            before.emplace_back(field, values[static_cast<std::size_t>(field)]);
        else if (field == Number && renumbered && storedNumber)
            before.emplace_back(field, qint64{*storedNumber});
        else if (field == Number && renumbered)
            before.emplace_back(field, std::monostate{});
    }
    return before;
}

// Date and time are rounded to whole milliseconds first, so values closer than half a millisecond
// hash alike; the name adds its UTF-16 bytes.
quint64 assignmentHash(double date, double time, const QString& name, qint64 number)
{
    // Whole numbers, then the name's UTF-16 code units, in one piece.
    const qint64 numbers[] = {std::llround(date * 86400000.0), std::llround(time * 86400000.0), number};
    const auto nameBytes = static_cast<std::size_t>(name.size()) * 2;
    // Names up to 128 units fit the stack buffer next to the three numbers; a 200-unit name needs
    // 400 bytes and goes to `large`.
    std::array<char, sizeof numbers + 256> held;
    std::vector<char> large;
    char* bytes = held.data();
    if (sizeof numbers + nameBytes > held.size()) {
        large.resize(sizeof numbers + nameBytes);
        bytes = large.data();
    }
    std::memcpy(bytes, numbers, sizeof numbers);
    if (nameBytes > 0)
        std::memcpy(bytes + sizeof numbers, name.utf16(), nameBytes);
    return hash64(bytes, sizeof numbers + nameBytes);
}

// What the writer appends to: a buffer filled by plain copies, written out whenever it is full.
class ChangeLogWriter::Buffer
{
public:
    // Starts with BufferSize bytes allocated and none of them used.
    explicit Buffer(ChangeLogWriter& writer) : m_writer(writer), m_bytes(static_cast<std::size_t>(BufferSize)) {}

    // A piece that would overrun the buffer makes the writer flush everything before it; a piece
    // larger than the whole buffer then grows it, so every piece lands in one contiguous stretch.
    // With 900 KiB used and 200 KiB asked, the 900 KiB are written out and the new piece starts at
    // 0.
    char* room(std::size_t size)
    {
        if (m_used + size > m_bytes.size()) {
            m_writer.flush();
            if (size > m_bytes.size())
                m_bytes.resize(size);
        }
        char* at = m_bytes.data() + m_used;
        m_used += size;
        return at;
    }
    // Takes what the encoders hand on.
    void operator()(const void* data, std::size_t size) { std::memcpy(room(size), data, size); }
    // Copies the value's bytes in machine order, with no conversion; the reader's get<T>() takes
    // them back the same way.
    template <typename T> void put(T value) { (*this)(&value, sizeof value); }
    void put(Entry entry) { put(static_cast<quint8>(entry)); }
    void putBytes(const QByteArray& bytes) { valuecodec::putBytes(bytes, *this); }
    void putText(const QString& text) { valuecodec::putText(text, *this); }
    // Seven bits at a time, the lowest first, each byte but the last with its high bit set.
    void putVarint(quint64 value)
    {
        // Ten bytes hold any 64-bit value; 300, for example, goes out as 0xAC then 0x02.
        char bytes[10];
        std::size_t size = 0;
        for (; value >= 0x80; value >>= 7)
            bytes[size++] = static_cast<char>((value & 0x7F) | 0x80);
        bytes[size++] = static_cast<char>(value);
        (*this)(bytes, size);
    }
    // Small magnitudes of either sign in few bytes.
    void putSigned(qint64 value) { putVarint((static_cast<quint64>(value) << 1) ^ static_cast<quint64>(value >> 63)); }
    // After its form (realForm()), the number it takes.
    void putRealNumber(double value, RealForm form, qint64 number)
    {
        // Whole numbers are differences from the previous whole number, shared by dates, times and
        // values alike, so the reader must meet them in this very order. Days 45000 then 45001 go
        // out as the zigzag of 45000 and then just 2.
        if (form == RealForm::Bytes) {
            put(value);
        } else if (form == RealForm::Whole) {
            putSigned(difference(number, m_lastWhole));
            m_lastWhole = number;
        } else {
            putSigned(number);
        }
    }
    // The schedule row a restored one became, from the previous one.
    void putBecame(RowId row)
    {
        // The rows restored ones became are kept as differences from each other, apart from the
        // rows the entries are about.
        putSigned(difference(row, m_lastBecame));
        m_lastBecame = row;
    }
    void putRow(RowId row)
    {
        // Rows 100, 101 and 99 in a row go out as the zigzag codes 200, 2 and 3, one or two bytes
        // each instead of eight.
        putSigned(difference(row, m_lastRow));
        m_lastRow = row;
    }
    // A text the record has numbered by its number from 1; else 0 and the text.
    void putNumberedText(const QString& text)
    {
        // The run hands the same few texts over and over, shared: their storage tells them at once.
        if (const auto same = m_shared.find(text)) {
            // Numbers go out one higher, because 0 means that the text follows in full.
            putVarint(*same + 1);
            return;
        }
        const auto units = static_cast<std::size_t>(text.size());
        const quint64 hash = hash64(text.utf16(), units * 2);
        // m_byHash keeps only the first text of each hash, so a hit is compared unit by unit
        // before its number is trusted.
        if (const auto known = m_byHash.find(hash); known != m_byHash.end()) {
            const QString& numbered = m_numbered[known->second];
            if (numbered.size() == text.size() && std::memcmp(numbered.utf16(), text.utf16(), units * 2) == 0) {
                putVarint(known->second + 1);
                m_shared.add(text, known->second);
                return;
            }
        }
        // Zero, the unit count, then the raw UTF-16 bytes: what the reader's getText(units) takes.
        putVarint(0);
        putVarint(units);
        (*this)(text.utf16(), units * 2);
        // Numbered as the reader numbers it, whatever the hash: a text whose hash another holds
        // is numbered too, and found by its storage alone.
        if (m_numbered.size() < NumberedTexts && text.size() <= NumberedTextUnits) {
            // The number is the text's index, and the reader numbers a text under the very same
            // condition; if either side numbered one the other did not, every later number would
            // point at the wrong text.
            const auto number = static_cast<quint32>(m_numbered.size());
            m_numbered.push_back(text);
            // emplace leaves an earlier text with the same hash in place, so a later one with that
            // hash is found only through m_shared.
            m_byHash.emplace(hash, number);
            m_shared.add(text, number);
        }
    }
    void putValue(const Value& value)
    {
        // A double kept in a shorter form gets its own kind byte; one kept as its bytes gets
        // index(), the number the reader's switch takes as a plain double.
        if (const auto* real = std::get_if<double>(&value)) {
            qint64 number = 0;
            const RealForm form = realForm(*real, number);
            put(form == RealForm::Whole          ? WholeRealKind
                : form == RealForm::Milliseconds ? MillisecondsRealKind
                : form == RealForm::Minutes      ? MinutesRealKind
                                                 : static_cast<quint8>(value.index()));
            putRealNumber(*real, form, number);
            return;
        }
        // Then the value: integers in zigzag varints, texts numbered, bytes through valuecodec,
        // and the empty value with no bytes at all.
        put(static_cast<quint8>(value.index()));
        if (const auto* integer = std::get_if<qint64>(&value))
            putSigned(*integer);
        else if (const auto* text = std::get_if<QString>(&value))
            putNumberedText(*text);
        else if (const auto* bytes = std::get_if<QByteArray>(&value))
            putBytes(*bytes);
    }
    // The date, time, name and number, the number the row had, and the other three fields of
    // `others` (bits by AssignmentField).
    void putRecord(const AdAssignment& r, std::optional<qint32> number, quint8 others)
    {
        qint64 date = 0;
        qint64 time = 0;
        const RealForm dateForm = realForm(r.FDate, date);
        const RealForm timeForm = realForm(r.FTime, time);
        // Date form in bits 0 and 1, time form from bit 2: a Whole date and a Minutes time give 1
        // | 3 << 2, which is 13. The reader splits it with `& 3` and `>> 2`.
        put(static_cast<quint8>(static_cast<quint8>(dateForm) | static_cast<quint8>(timeForm) << 2));
        putRealNumber(r.FDate, dateForm, date);
        putRealNumber(r.FTime, timeForm, time);
        putNumberedText(r.FName);
        putSigned(r.FNumber);
        // These bits decide which of Order, YearOrder and DayOfWeek follow; the reader also keeps
        // this byte as the entry's normalised fields.
        put(others);
        if (others & fieldBit(Order))
            putSigned(r.FOrder);
        if (others & fieldBit(YearOrder))
            putSigned(r.FYearOrder);
        if (others & fieldBit(DayOfWeek))
            putSigned(r.FDayOfWeek);
        // A flag and then the number only when present; the older forms keep a number slot whether
        // or not there is a number.
        put(static_cast<quint8>(number ? 1 : 0));
        if (number)
            putSigned(*number);
    }

    const char* data() const { return m_bytes.data(); }
    std::size_t used() const { return m_used; }
    void clear() { m_used = 0; }

private:
    ChangeLogWriter& m_writer;
    std::vector<char> m_bytes;
    std::size_t m_used = 0;
    RowId m_lastRow = 0;
    RowId m_lastBecame = 0;
    qint64 m_lastWhole = 0;
    // The numbered texts, by their number from 0, the first of each hash, and by their storage.
    std::vector<QString> m_numbered;
    std::unordered_map<quint64, quint32> m_byHash;
    TextsByStorage m_shared{NumberedTexts};
};

// Only the header is put here, and it reaches the device at the first flush. The version is always
// one of the two compact ones, chosen by whether rows go by key order.
ChangeLogWriter::ChangeLogWriter(QIODevice& out, std::optional<RunTables::RowIdsAfterCommit> rowIds)
    : m_out(out), m_buffer(std::make_unique<Buffer>(*this)), m_hash(std::make_unique<Hash128>()),
      m_undoable(rowIds.has_value())
{
    m_buffer->put(Magic);
    m_buffer->put(rowIds == RunTables::RowIdsAfterCommit::ByKeyOrder ? CompactKeyOrderVersion : CompactVersion);
    m_buffer->put(rowIds ? static_cast<quint8>(*rowIds) : NoUndo);
}

ChangeLogWriter::~ChangeLogWriter() = default;

// Four field indexes, which the reader keeps and uses for every later Restored entry to pick its
// date, time, name and number. The entry counts as no change.
void ChangeLogWriter::archiveFields(const std::array<int, 4>& dateTimeNameNumber)
{
    m_buffer->put(Entry::ArchiveFields);
    for (const int field : dateTimeNameNumber)
        m_buffer->put(static_cast<qint16>(field));
}

// One change per restored row. The values go in field order, and the reader takes each one's field
// from its position.
void ChangeLogWriter::restored(RowId row, const RowValues& values, std::optional<RowId> became)
{
    ++m_changes;
    // RestoredInto also carries the row it became; the reader reports it as Restored with became()
    // set.
    m_buffer->put(became ? Entry::RestoredInto : Entry::Restored);
    m_buffer->putRow(row);
    if (became)
        m_buffer->putBecame(*became);
    m_buffer->putVarint(values.size());
    for (const FieldValue& value : values)
        m_buffer->putValue(value.value);
}

// Zero for the others bits, so neither the fields Order, YearOrder and DayOfWeek nor any values
// before follow.
void ChangeLogWriter::dropped(RowId row, const AdAssignment& record, std::optional<qint32> storedNumber)
{
    ++m_changes;
    m_buffer->put(Entry::Dropped);
    m_buffer->putRow(row);
    m_buffer->putRecord(record, storedNumber, 0);
}

void ChangeLogWriter::left(RowId row, const AdAssignment& record, std::optional<qint32> storedNumber, bool renumbered,
                           quint8 normalised, const QByteArray& stored, quint64 others)
{
    // As many changes as the reader's changes() makes of this entry: one per normalised field
    // other than Number, and one more when renumbered. Name and Number normalised with a
    // renumbering count 2.
    m_changes += std::popcount(static_cast<unsigned>(normalised & ~fieldBit(Number))) + (renumbered ? 1 : 0);
    m_buffer->put(Entry::Left);
    m_buffer->putRow(row);
    m_buffer->putRecord(record, storedNumber, normalised);
    m_buffer->put(static_cast<quint8>(renumbered ? 1 : 0));
    // Of the values before, those of the normalised fields: the others are not read back.
    if (normalised) {
        // `stored` holds the plain packed form; only the normalised values are put back out here,
        // each with the compact encoding.
        const AssignmentValues values = unpackValues(stored);
        for (int field = 0; field < AssignmentFieldCount; ++field)
            if (normalised & fieldBit(field))
                m_buffer->putValue(values[static_cast<std::size_t>(field)]);
    }
    m_buffer->put(others);
}

// Only the hash of date, time, name and number is kept. The reader's leftHash() gives it back as
// it is, and computes the same hash from the record for the other entries. The entry counts as no
// change.
void ChangeLogWriter::leftAsAppended(RowId row, const AdAssignment& record, quint64 others)
{
    m_buffer->put(Entry::LeftAsAppended);
    m_buffer->putRow(row);
    m_buffer->put(assignmentHash(record.FDate, record.FTime, record.FName, record.FNumber));
    m_buffer->put(others);
}

// Each value carries its field index, since the reader takes the index from the record instead of
// from its position.
void ChangeLogWriter::droppedRow(RowId row, const RowValues& values)
{
    m_buffer->put(Entry::DroppedRow);
    m_buffer->putRow(row);
    m_buffer->putVarint(values.size());
    for (const FieldValue& value : values) {
        m_buffer->putVarint(static_cast<quint64>(value.field));
        m_buffer->putValue(value.value);
    }
}

void ChangeLogWriter::appended(RowId row)
{
    m_buffer->put(Entry::Appended);
    m_buffer->putRow(row);
}

// Two fixed eight-byte counts; the reader keeps the first in its row slot.
void ChangeLogWriter::counts(qint64 before, qint64 after)
{
    m_buffer->put(Entry::Counts);
    m_buffer->put(before);
    m_buffer->put(after);
}

// Each place is cut to 32 bits, and the reader accepts the entry only in the key order versions.
void ChangeLogWriter::places(const std::vector<qint64>& places)
{
    m_buffer->put(Entry::Places);
    m_buffer->put(static_cast<quint32>(places.size()));
    for (const qint64 place : places)
        m_buffer->put(static_cast<qint32>(place));
}

// The hash takes every piece handed to the device, whether or not the write succeeds. Once a write
// fails, m_failed stays set and later pieces are not written, so finish() reports the failure.
void ChangeLogWriter::flush()
{
    const auto size = static_cast<qint64>(m_buffer->used());
    m_hash->add(m_buffer->data(), m_buffer->used());
    if (m_failed || m_out.write(m_buffer->data(), size) != size)
        m_failed = true;
    // On its way to the disk already, so that the sync before the commit is short.
    if (auto* file = qobject_cast<QFileDevice*>(&m_out); file && !m_failed && file->flush())
        platform::startWriteback(file->handle(), m_written, size);
    // Counts the bytes handed on so far, which is where the next piece starts in the log and so
    // the range passed to startWriteback().
    m_written += size;
    m_buffer->clear();
}

// Call it once, after the last entry. End is put before the flush so that the digest covers it,
// and the digest itself is written after the hashed bytes and is not hashed.
bool ChangeLogWriter::finish()
{
    m_buffer->put(Entry::End);
    flush();
    const Hash128::Digest checksum = m_hash->digest();
    if (m_failed || m_out.write(checksum.data(), checksum.size()) != static_cast<qint64>(checksum.size()))
        m_failed = true;
    return !m_failed;
}

// The entries of a log, read from its file a piece at a time. A count the log gives is checked
// against the bytes it has left before anything is made of that size.
class ChangeLogReader::Source final : public ValueDecoder
{
public:
    // `size` excludes the digest, so the decoder never reads the checksum as entries; the bytes
    // start empty, and the first take() fills them.
    Source(QFile& file, qint64 size, const QString& path)
        : ValueDecoder({}, path), m_file(file), m_left(size), m_path(path)
    {
    }

    // Both the held bytes are used up and nothing is left in the file; the End entry checks this,
    // so bytes after End count as damage.
    bool atEnd() const override { return m_at == m_bytes.size() && m_left == 0; }

protected:
    // Keeps the unread tail and reads at least a piece, or as much as is needed, but never past
    // what is left. With 10 bytes kept, 16 needed and 3 MiB left, it reads 1 MiB; with 2 MiB
    // needed, it reads 2 MiB less 10.
    bool refill(qsizetype needed) override
    {
        const qsizetype kept = m_bytes.size() - m_at;
        // Checked before the size limit and before allocating, so a damaged length longer than the
        // file fails with no allocation; take() then reports the record as ending early.
        if (needed - kept > m_left)
            return false;
        if (needed > MaxEntryBytes)
            damaged(QCoreApplication::translate("Store",
                                                "the record of the run holds a value larger than any table keeps"));
        const qint64 reading = std::min<qint64>(m_left, std::max<qint64>(needed - kept, Piece));
        QByteArray next(kept + static_cast<qsizetype>(reading), Qt::Uninitialized);
        if (kept > 0)
            std::memcpy(next.data(), m_bytes.data() + m_at, static_cast<std::size_t>(kept));
        const qint64 got = m_file.read(next.data() + kept, reading);
        if (got < 0)
            throw cannotReadError(m_path, m_file.errorString());
        // The checksum was taken over these very bytes, so a short read means the file changed
        // since then.
        if (got != reading)
            damaged(QCoreApplication::translate("Store", "the record of the run changed while it was read"));
        m_left -= reading;
        m_buffer = std::move(next);
        m_bytes = m_buffer;
        m_at = 0;
        return true;
    }

private:
    static constexpr qint64 Piece = qint64{1} << 20;
    // No value of a table comes near it (SQLite's own limit is a billion bytes).
    static constexpr qsizetype MaxEntryBytes = qsizetype{1} << 30;

    QFile& m_file;
    qint64 m_left; // bytes of the log not read yet
    QString m_path;
    QByteArray m_buffer;
};

// The file position runs up to a piece ahead of the decoding, so the fraction is coarse. An empty
// file reports 1.
double ChangeLogReader::progress() const
{
    const qint64 size = m_file->size();
    return size > 0 ? static_cast<double>(m_file->pos()) / static_cast<double>(size) : 1.0;
}

ChangeLogReader::ChangeLogReader(const QString& path) : m_file(std::make_unique<QFile>(path))
{
    QFile& file = *m_file;
    QString why;
    // A broken symbolic link does not exist but is a link, so it goes on to openRegularFile(),
    // which refuses it as no file of this program instead of as missing.
    if (!QFileInfo::exists(path) && !QFileInfo(path).isSymLink())
        throw StoreError(StoreError::Kind::NotFound,
                         QCoreApplication::translate("Store", "%1 cannot be read: no such file")
                             .arg(QDir::toNativeSeparators(path)));
    switch (platform::openRegularFile(file, why)) {
    case platform::Opened::Yes:
        break;
    case platform::Opened::NotARegularFile:
        throw damagedError(
            path,
            QCoreApplication::translate("Store", "the record of the run is no file of this program (%1)").arg(why));
    case platform::Opened::Failed:
        throw cannotReadError(path, why);
    }
    const auto incomplete = [&] {
        return damagedError(path,
                            QCoreApplication::translate("Store", "the record of the run is incomplete or damaged"));
    };
    // A record is written from its beginning to its end; one with holes, however large it says it
    // is, was made otherwise.
    if (platform::hasHoles(file))
        throw incomplete();
    // Its beginning first: a file of another kind is told before the rest is read.
    constexpr qint64 hashSize = std::tuple_size_v<Hash128::Digest>;
    const qint64 size = file.size();
    // peek() leaves the position at 0, so the checksum loop below starts at the first byte.
    const QByteArray head = file.peek(8);
    // Nine bytes are the magic, the version and the row identity byte; with fewer bytes, or with
    // no room left for the digest, the file is refused before it is hashed.
    if (size < 9 + hashSize || head.size() < 8 || qFromLittleEndian<quint32>(head.constData()) != Magic)
        throw incomplete();
    // Then its checksum, over everything before it, a piece at a time.
    Hash128 hash;
    std::vector<char> piece(static_cast<std::size_t>(BufferSize));
    for (qint64 left = size - hashSize; left > 0;) {
        const qint64 got = file.read(piece.data(), std::min<qint64>(left, BufferSize));
        if (got < 0)
            throw cannotReadError(path, file.errorString());
        // Zero bytes with some still expected means the file has shrunk since its size was read.
        if (got == 0)
            throw incomplete();
        hash.add(piece.data(), static_cast<std::size_t>(got));
        left -= got;
    }
    const Hash128::Digest digest = hash.digest();
    Hash128::Digest stored{};
    // !atEnd() catches a file that grew after its size was taken.
    if (file.read(stored.data(), hashSize) != hashSize || !file.atEnd() || stored != digest)
        throw incomplete();
    if (!file.seek(0))
        throw cannotReadError(path, file.errorString());
    m_in = std::make_unique<Source>(file, size - hashSize, path);
    // The magic is read a second time, through the decoder, which starts at byte 0 after the seek.
    if (m_in->get<quint32>() != Magic)
        throw incomplete();
    m_version = m_in->get<quint32>();
    if (m_version < OldestVersion || m_version > CompactKeyOrderVersion)
        throw unsupportedError(
            path, QCoreApplication::translate("Store", "a record of a run in a form this version does not read"));
    const auto rowIds = m_in->get<quint8>();
    m_compact = m_version >= CompactVersion;
    const bool keyOrder = m_version == KeyOrderVersion || m_version == CompactKeyOrderVersion;
    const auto newest = keyOrder ? RunTables::RowIdsAfterCommit::ByKeyOrder : RunTables::RowIdsAfterCommit::ByPosition;
    // A byte above the newest kind this version allows, other than NoUndo, is damage; NoUndo
    // leaves m_rowIds unset.
    if (rowIds > static_cast<quint8>(newest) && rowIds != NoUndo)
        throw incomplete();
    if (rowIds != NoUndo)
        m_rowIds = static_cast<RunTables::RowIdsAfterCommit>(rowIds);
}

ChangeLogReader::~ChangeLogReader() = default;

// Undoes putVarint(): 0xAC then 0x02 give 300. There are ten bytes at most; at shift 63 only the
// lowest bit of a byte still fits, and a continuation bit on the tenth byte is damage.
quint64 ChangeLogReader::getVarint()
{
    quint64 value = 0;
    for (int shift = 0; shift < 64; shift += 7) {
        const auto byte = m_in->get<quint8>();
        value |= quint64{byte & 0x7Fu} << shift;
        if (!(byte & 0x80))
            return value;
    }
    m_in->damaged(QCoreApplication::translate("Store", "the record of the run is incomplete or damaged"));
}

qint64 ChangeLogReader::getSigned()
{
    const quint64 coded = getVarint();
    // Undoes the zigzag: the low bit chooses between all zeros and all ones to xor with, so code 2
    // gives 1, and code 3 gives 1 xor all ones, which is -2.
    return static_cast<qint64>((coded >> 1) ^ (~(coded & 1) + 1));
}

double ChangeLogReader::getReal(quint8 form)
{
    // The time's form comes from forms >> 2 and can be as large as 63; any value beyond the four
    // forms matches no case and reaches damaged().
    switch (static_cast<RealForm>(form)) {
    case RealForm::Bytes:
        return m_in->get<double>();
    case RealForm::Whole:
        // m_lastWhole is shared by dates, times and values, as it is in the writer's
        // putRealNumber().
        m_lastWhole = sum(m_lastWhole, getSigned());
        return static_cast<double>(m_lastWhole);
    case RealForm::Milliseconds:
        return static_cast<double>(getSigned()) / MillisecondsPerDay;
    case RealForm::Minutes:
        return static_cast<double>(getSigned()) / MinutesPerDay;
    }
    m_in->damaged(QCoreApplication::translate("Store", "the record of the run holds a value of no known kind"));
}

RowId ChangeLogReader::getRow()
{
    // Versions 3 to 5 keep each row as a whole fixed-size identity.
    if (!m_compact)
        return m_in->get<RowId>();
    m_lastRow = sum(m_lastRow, getSigned());
    return m_lastRow;
}

QString ChangeLogReader::getNumberedText()
{
    if (!m_compact)
        return m_in->getText();
    const quint64 number = getVarint();
    if (number > 0) {
        // A number past the texts numbered so far can only come from damage; texts numbered by 1
        // are looked up at number - 1.
        if (number > m_texts.size())
            m_in->damaged(QCoreApplication::translate("Store", "the record of the run is incomplete or damaged"));
        return m_texts[static_cast<std::size_t>(number - 1)];
    }
    const quint64 units = getVarint();
    // 2^29 units are 2^30 bytes of UTF-16, the same limit as Source's MaxEntryBytes.
    if (units > quint64{1} << 29)
        m_in->damaged(
            QCoreApplication::translate("Store", "the record of the run holds a value larger than any table keeps"));
    QString text = m_in->getText(static_cast<qsizetype>(units));
    // Numbered under the same condition as in the writer's putNumberedText(), so the numbers of
    // both sides keep in step.
    if (m_texts.size() < NumberedTexts && text.size() <= NumberedTextUnits)
        m_texts.push_back(text);
    return text;
}

Value ChangeLogReader::getValue()
{
    if (!m_compact)
        return m_in->getValue();
    // Kinds 0 to 4 are Value's own; integers are zigzag varints, and 5 to 7 are doubles kept in a
    // shorter form.
    switch (m_in->get<quint8>()) {
    case 0:
        return {};
    case 1:
        return getSigned();
    case 2:
        return m_in->get<double>();
    case 3:
        return getNumberedText();
    case WholeRealKind:
        return getReal(static_cast<quint8>(RealForm::Whole));
    case MillisecondsRealKind:
        return getReal(static_cast<quint8>(RealForm::Milliseconds));
    case MinutesRealKind:
        return getReal(static_cast<quint8>(RealForm::Minutes));
    case 4:
        return m_in->getBytes();
    default:
        m_in->damaged(QCoreApplication::translate("Store", "the record of the run holds a value of no known kind"));
    }
}

bool ChangeLogReader::next()
{
    // The state of the previous entry is cleared; the running deltas and the numbered texts are
    // kept, since the next entry builds on them.
    m_values.clear();
    m_before.clear();
    m_became.reset();
    m_entry = static_cast<Entry>(m_in->get<quint8>());
    // A whole number of 32 bits.
    const auto getInteger = [this] { return m_compact ? static_cast<qint32>(getSigned()) : m_in->get<qint32>(); };
    // A count of values or a field's index.
    const auto getCount = [this] { return m_compact ? getVarint() : quint64{m_in->get<quint16>()}; };
    // Reads the fields in the order of the writer's putRecord(), with fixed-size doubles and
    // integers in the older forms.
    const auto getRecord = [this, &getInteger] {
        if (m_compact) {
            const auto forms = m_in->get<quint8>();
            m_record.FDate = getReal(forms & 3);
            m_record.FTime = getReal(static_cast<quint8>(forms >> 2));
        } else {
            m_record.FDate = m_in->get<double>();
            m_record.FTime = m_in->get<double>();
        }
        m_record.FName = getNumberedText();
        m_record.FNumber = getInteger();
        const auto others = m_in->get<quint8>();
        // For a Left entry these bits are its normalised fields; a Dropped entry always has 0
        // here.
        m_normalised = others;
        m_record.FOrder = (others & fieldBit(Order)) ? getInteger() : 0;
        m_record.FYearOrder = (others & fieldBit(YearOrder)) ? getInteger() : 0;
        m_record.FDayOfWeek = (others & fieldBit(DayOfWeek)) ? getInteger() : 0;
        const bool hasNumber = m_in->get<quint8>() != 0;
        // The compact form keeps the number only where the row had one.
        const qint32 number = hasNumber || !m_compact ? getInteger() : 0;
        m_storedNumber = hasNumber ? std::optional<qint32>(number) : std::nullopt;
    };
    switch (m_entry) {
    // Not an entry for the caller: the fields are kept for later Restored entries, and the next
    // entry is read in its place.
    case Entry::ArchiveFields:
        for (int& field : m_archiveFields)
            field = m_in->get<qint16>();
        return next();
    case Entry::RestoredInto:
    case Entry::Restored: {
        m_row = getRow();
        if (m_entry == Entry::RestoredInto) {
            if (m_compact) {
                m_lastBecame = sum(m_lastBecame, getSigned());
                m_became = m_lastBecame;
            } else {
                m_became = m_in->get<RowId>();
            }
            // Callers see a plain Restored entry; became() tells the two apart.
            m_entry = Entry::Restored;
        }
        const quint64 count = getCount();
        // The field index is the value's position, as the writer put them in field order.
        for (quint64 field = 0; field < count; ++field)
            m_values.push_back({static_cast<int>(field), getValue()});
        return true;
    }
    case Entry::Dropped:
        m_row = getRow();
        getRecord();
        return true;
    case Entry::Left: {
        m_row = getRow();
        getRecord();
        m_renumbered = m_in->get<quint8>() != 0;
        // The compact form keeps the values themselves, and the plain form keeps their packed
        // bytes, which valuesBefore() unpacks.
        if (m_compact) {
            AssignmentValues values;
            for (int field = 0; field < AssignmentFieldCount; ++field)
                if (m_normalised & fieldBit(field))
                    values[static_cast<std::size_t>(field)] = getValue();
            m_before = valuesBefore(m_normalised, values, m_renumbered, m_storedNumber);
        } else {
            const QByteArray stored = m_normalised ? m_in->getBytes() : QByteArray();
            m_before = valuesBefore(m_normalised, stored, m_renumbered, m_storedNumber);
        }
        // Version 3 keeps no hash of the other fields, so others() is then empty.
        m_others = m_version >= 4 ? std::optional<quint64>(m_in->get<quint64>()) : std::nullopt;
        return true;
    }
    case Entry::LeftAsAppended:
        m_row = getRow();
        m_leftHash = m_in->get<quint64>();
        m_others = m_version >= 4 ? std::optional<quint64>(m_in->get<quint64>()) : std::nullopt;
        return true;
    case Entry::DroppedRow: {
        m_row = getRow();
        const quint64 count = getCount();
        for (quint64 i = 0; i < count; ++i) {
            const auto field = static_cast<int>(getCount());
            m_values.push_back({field, getValue()});
        }
        return true;
    }
    case Entry::Appended:
        m_row = getRow();
        return true;
    case Entry::Counts:
        // The count before the run is kept in the row slot.
        m_row = m_in->get<qint64>();
        m_after = m_in->get<qint64>();
        return true;
    case Entry::Places: {
        // break leaves the switch and reaches the unknown-entry damage below.
        if (m_version != KeyOrderVersion && m_version != CompactKeyOrderVersion)
            break;
        const quint32 count = m_in->get<quint32>();
        m_places.clear();
        // Each place takes four bytes: a count past the record's end is found as the reading ends.
        m_places.reserve(std::min<quint32>(count, 1U << 20));
        for (quint32 i = 0; i < count; ++i)
            m_places.push_back(m_in->get<qint32>());
        return true;
    }
    case Entry::End:
        // Returning false ends the reading; any byte left after End is damage.
        if (!m_in->atEnd())
            m_in->damaged(QCoreApplication::translate("Store", "the record of the run goes on past its end"));
        return false;
    }
    // Reached by any entry byte that matches none of the cases, and by a Places entry in a version
    // without key order.
    m_in->damaged(QCoreApplication::translate("Store", "the record of the run holds an entry of no known kind"));
}

// For Left and Dropped, the hash is computed from the record just read, the same way the writer
// computes it for LeftAsAppended, so a row gives the same hash in either form.
quint64 ChangeLogReader::leftHash() const
{
    if (m_entry == Entry::LeftAsAppended)
        return m_leftHash;
    return assignmentHash(m_record.FDate, m_record.FTime, m_record.FName, m_record.FNumber);
}

std::vector<RunChange> ChangeLogReader::changes() const
{
    const auto& names = assignmentFieldNames();
    const auto number = [this] { return m_storedNumber ? Value(qint64{*m_storedNumber}) : Value(); };
    const AdAssignment& r = m_record;
    switch (m_entry) {
    case Entry::Restored: {
        const auto value = [this](int at) {
            // m_archiveFields holds the field positions given by the last ArchiveFields entry.
            // With {2, 5, 1, 0}, the date is m_values[2], and a position past the values gives the
            // empty value.
            const auto field = static_cast<std::size_t>(m_archiveFields[static_cast<std::size_t>(at)]);
            return field < m_values.size() ? m_values[field].value : Value();
        };
        return {{RunChange::Kind::Restored, m_row, value(0), value(1), value(2), value(3), {}, {}, {}, m_became}};
    }
    case Entry::Dropped:
        return {{RunChange::Kind::Duplicate, m_row, r.FDate, r.FTime, r.FName, number(), {}, {}, {}, {}}};
    case Entry::Left: {
        // As the run reports a row it keeps: each value normalised but the number, then the number.
        std::vector<RunChange> changes;
        // The values after the run, taken from the record, as the other side of each change.
        const AssignmentValues written = valuesOf(r);
        for (const auto& [field, before] : m_before) {
            if ((m_normalised & fieldBit(field)) && field != Number) {
                const auto at = static_cast<std::size_t>(field);
                changes.push_back({RunChange::Kind::Normalised,
                                   m_row,
                                   r.FDate,
                                   r.FTime,
                                   r.FName,
                                   number(),
                                   names[at],
                                   before,
                                   written[at],
                                   {}});
            }
        }
        // The number before is the one the row had, and the one after is the record's number.
        if (m_renumbered)
            changes.push_back({RunChange::Kind::Renumbered,
                               m_row,
                               r.FDate,
                               r.FTime,
                               r.FName,
                               number(),
                               names[Number],
                               number(),
                               written[Number],
                               {}});
        return changes;
    }
    default:
        return {};
    }
}

// Reads the log from its start and hands every change to the sink, reporting progress every 65536
// entries and 1.0 at the end. It returns the number of changes. An ArchiveFields entry is taken
// inside next() and so is not counted as an entry, and errors of the reader pass on as its
// exceptions.
qint64 reportChanges(const QString& logPath, RunChangeSink& sink, const std::function<void(double)>& progress)
{
    ChangeLogReader log(logPath);
    qint64 count = 0;
    for (qint64 entries = 1; log.next(); ++entries) {
        if (progress && entries % 65536 == 0)
            progress(log.progress());
        for (const RunChange& change : log.changes()) {
            sink.add(change);
            ++count;
        }
    }
    if (progress)
        progress(1.0);
    return count;
}

} // namespace advrestore
