/*
 * Converts single field values between a Paradox table's fixed-size record bytes and Value.
 * Reading decodes text through the table's code page and turns integers, logicals, numbers, dates,
 * times and timestamps into Value. Other field types pass through as raw bytes. Writing checks
 * each value against its field type and throws instead of storing what the field cannot hold. The
 * row-based entry points look up the record and hand it to the record-based ones, so callers that
 * already hold a record pointer skip that lookup.
 */
#include "ParadoxTable.h"

#include "CodePage.h"
#include "ParadoxBytes.h"
#include "store/StoreError.h"
#include "text/DateTimeText.h"
#include "text/DateTimeValue.h"
#include "text/TextRules.h"

#include <QFile>

#include <cmath>
#include <cstring>

namespace advrestore {

using namespace paradox;

QString ParadoxTable::decodeText(const char* bytes, int size) const
{
    // Text ends at the first NUL byte, or at the full field width when the field has no NUL.
    int length = 0;
    while (length < size && bytes[length] != 0)
        ++length;
    // Text of plain ASCII reads the same in every code page these tables use.
    const bool ascii = std::all_of(bytes, bytes + length, [](char c) { return static_cast<quint8>(c) < 0x80; });
    if (ascii)
        return QString::fromLatin1(bytes, length);
    return m_text->decode(QByteArrayView(bytes, length));
}

QByteArray ParadoxTable::encodeText(const QString& text, int size, qint64 row, const Field& field) const
{
    // The field's width counts bytes: a double-byte code page holds fewer characters.
    std::optional<QByteArray> bytes = m_text->encode(text, size);
    // An empty optional means some character has no byte form in the table's code page. The
    // message counts rows from 1.
    if (!bytes)
        throw invalidValueError(
            QDir::toNativeSeparators(m_path),
            QStringLiteral("row %1, field %2: \"%3\" holds a character that code page %4 cannot hold")
                .arg(row + 1)
                .arg(field.name, text)
                .arg(m_codePage));
    return *bytes;
}

void ParadoxTable::appendStoredField(qint64 row, int field, QByteArray& out) const
{
    appendStoredField(record(row), field, out);
}

Value ParadoxTable::value(qint64 row, int index) const
{
    return valueIn(record(row), index, row);
}

Value ParadoxTable::valueIn(const char* record, int index, qint64 row) const
{
    const Field& field = m_fields[static_cast<std::size_t>(index)];
    const char* p = record + field.offset;
    switch (field.type) {
    case 'A': {
        // A first byte of zero marks a blank text field, so this path never returns an empty
        // string.
        if (p[0] == 0)
            return std::monostate{};
        return decodeText(p, field.size);
    }
    case 'S':
    case 'I':
    case '+': {
        const auto v = readInt(p, field.size);
        // readInt yields nothing for a blank field, and that becomes an empty Value.
        return v ? Value(*v) : Value();
    }
    case 'L':
        // A blank logical is byte 0. Byte 0x81 reads as 1 and any other nonzero byte reads as 0,
        // which matches what setValueIn writes: 0x81 for true, 0x80 for false.
        return p[0] == 0 ? Value() : Value(qint64{static_cast<quint8>(p[0]) == 0x81});
    case 'N':
    case '$': {
        const auto v = readDouble(p);
        return v ? Value(*v) : Value();
    }
    case 'D': {
        const auto v = readInt(p, 4);
        // The stored day number is shifted by ParadoxDayZero, so dates come back on the same scale
        // that setValueIn takes. setValueIn adds the same constant before writing.
        return v ? Value(static_cast<double>(*v - ParadoxDayZero)) : Value();
    }
    case 'T': {
        const auto v = readInt(p, 4);
        // The stored time is divided by MSecsPerDay to give a fraction of a day, so half a day's
        // milliseconds reads as 0.5.
        return v ? Value(static_cast<double>(*v) / MSecsPerDay) : Value();
    }
    case '@': {
        const auto v = readDouble(p);
        if (!v)
            return {};
        qint64 day = 0;
        qint64 msecs = 0;
        // splitTimestamp breaks the stored milliseconds into a day number and the milliseconds
        // within that day. When it returns false, the read throws rather than building a date from
        // a value it cannot place.
        if (!splitTimestamp(*v, day, msecs))
            throw invalidValueError(
                QDir::toNativeSeparators(m_path),
                QStringLiteral("row %1, field %2: the timestamp is out of range").arg(row + 1).arg(field.name));
        return encodeDateTime(dayZero().addDays(day - ParadoxDayZero), static_cast<int>(msecs));
    }
    default:
        // BCD, blobs and bytes travel as their raw bytes.
        return allZero(p, field.size) ? Value() : Value(QByteArray(p, field.size));
    }
}

QByteArray ParadoxTable::blobContents(const char* p, const Field& field, bool* missing) const
{
    *missing = false;
    // The last 10 bytes of a blob field start with a 4-byte offset into the .mb file and a 4-byte
    // length. The bytes before them, the leader, can hold a short blob in full.
    const int leader = field.size - 10;
    const char* pointer = p + leader;
    const quint32 offset = le32(pointer);
    const quint32 length = le32(pointer + 4);
    // When the length fits in the leader, the contents come from the record itself without
    // touching the .mb file. Example: a 20-byte field has a 10-byte leader, so a 7-byte blob is
    // read straight from p.
    if (length <= static_cast<quint32>(leader))
        return QByteArray(p, static_cast<qsizetype>(length));
    // The .mb file is loaded at most once per table, even when it is absent or fails to open.
    // Later lookups then see an empty buffer, fail their bounds checks and report the blob
    // missing.
    if (!m_blobFileRead) {
        m_blobFileRead = true;
        const QString blobPath = companionFile(m_path, QStringLiteral("mb"));
        QFile blobs(blobPath);
        if (!blobPath.isEmpty() && blobs.open(QIODevice::ReadOnly))
            m_blobFile = blobs.readAll();
    }
    // The offset's upper 24 bits give the block's position in the file, and its low byte gives an
    // entry index. An index of 0xff means the blob has a block to itself.
    const qint64 block = offset & 0xffffff00U;
    const int index = static_cast<int>(offset & 0xff);
    const char* mb = m_blobFile.constData();
    const qint64 size = m_blobFile.size();
    if (index == 0xff) {
        // A block of its own: type, size in 4 KB units, length, modification number, data.
        if (block + 9 + length <= size && mb[block] == 2)
            return QByteArray(mb + block + 9, static_cast<qsizetype>(length));
    } else if (block + 12 + 5 * 64 <= size && mb[block] == 3) {
        // A block shared by small blobs: 64 entries of offset (16-byte units), length, count.
        const qint64 at = block + static_cast<quint8>(mb[block + 12 + 5 * index]) * 16;
        // Each bounds check keeps the copy inside the loaded file. A failed check or an unexpected
        // block-type byte falls through and sets *missing.
        if (at + length <= size)
            return QByteArray(mb + at, static_cast<qsizetype>(length));
    }
    *missing = true;
    return {};
}

void ParadoxTable::setValue(qint64 row, int index, const Value& value)
{
    // Passing a null record makes setValueIn reach the row's record through mutableRecord(row),
    // and only after the value has passed its checks.
    setValueIn(nullptr, index, value, row);
}

void ParadoxTable::setValueIn(char* record, int index, const Value& value, qint64 row)
{
    const Field& field = m_fields[static_cast<std::size_t>(index)];
    // The bytes are built in a zeroed buffer first. A value that throws therefore leaves the
    // record untouched, and a blank value stores all zeros.
    QByteArray bytes(field.size, '\0');
    char* p = bytes.data();
    // Integers and doubles both count as numbers. Any other alternative yields nothing, which
    // every numeric case rejects.
    const auto number = [&]() -> std::optional<double> {
        if (const auto* i = std::get_if<qint64>(&value))
            return static_cast<double>(*i);
        if (const auto* d = std::get_if<double>(&value))
            return *d;
        return std::nullopt;
    };
    const auto wrong = [&] {
        throw invalidValueError(QDir::toNativeSeparators(m_path),
                                QStringLiteral("row %1: field %2 (type %3) cannot hold %4")
                                    .arg(row + 1)
                                    .arg(field.name)
                                    .arg(QChar(QLatin1Char(field.type)))
                                    .arg(describe(value)));
    };
    if (!isBlank(value)) {
        switch (field.type) {
        case 'A': {
            const QString* text = std::get_if<QString>(&value);
            // A number written to a text field is stored as its describe() text. A value that is
            // neither text nor a number is rejected.
            const QString converted = text ? *text : number() ? describe(value) : QString();
            if (!text && !number())
                wrong();
            const QByteArray encoded = encodeText(converted, field.size, row, field);
            std::memcpy(p, encoded.constData(), static_cast<std::size_t>(encoded.size()));
            break;
        }
        case 'S':
        case 'I':
        case '+': {
            const auto v = number();
            // Example: 40000 throws for an 'S' field because it exceeds 32767. 2.5 throws for any
            // of these types because it is not whole.
            const double limit = field.type == 'S' ? 32767 : 2147483647;
            if (!v || *v != std::trunc(*v) || *v < -limit || *v > limit)
                wrong();
            writeInt(p, field.size, static_cast<qint64>(*v));
            break;
        }
        case 'L': {
            const auto v = number();
            if (!v)
                wrong();
            p[0] = static_cast<char>(*v != 0 ? 0x81 : 0x80);
            break;
        }
        case 'N':
        case '$': {
            const auto v = number();
            if (!v)
                wrong();
            writeDouble(p, *v);
            break;
        }
        case 'D': {
            // Values beyond 2e9 in size, infinities and NaN are rejected, which keeps the day
            // number plus ParadoxDayZero within the 4 bytes written. Fractions of a day are
            // dropped by the truncation.
            const auto v = number();
            // A date is a day number of 32 bits.
            if (!v || !std::isfinite(*v) || std::fabs(*v) > 2e9)
                wrong();
            writeInt(p, 4, static_cast<qint64>(std::trunc(*v)) + ParadoxDayZero);
            break;
        }
        case 'T': {
            const auto v = number();
            if (!v || !std::isfinite(*v) || std::fabs(*v) > 2e9)
                wrong();
            // The stored value is what timeOfDayMsecs gives for the number; valueIn divides it by
            // MSecsPerDay when reading.
            writeInt(p, 4, timeOfDayMsecs(*v));
            break;
        }
        case '@': {
            const auto v = number();
            if (!v || !std::isfinite(*v) || std::fabs(*v) > 2e9)
                wrong();
            // A timestamp is stored as milliseconds: the day number on the table's scale times
            // MSecsPerDay, plus the time of day. valueIn splits this back apart with
            // splitTimestamp.
            const double day = static_cast<double>(dayZero().daysTo(dateOf(*v)) + ParadoxDayZero);
            writeDouble(p, day * MSecsPerDay + timeOfDayMsecs(*v));
            break;
        }
        default: {
            const QByteArray* raw = std::get_if<QByteArray>(&value);
            // Raw bytes must match the field width exactly, because they are copied into the field
            // unchanged.
            if (!raw || raw->size() != field.size)
                wrong();
            // A blob whose contents lie in another table's .MB cannot travel as its pointer.
            if (isBlob(field.type) &&
                le32(raw->constData() + field.size - 10 + 4) > static_cast<quint32>(field.size - 10))
                throw unsupportedError(
                    m_path,
                    QStringLiteral("row %1: the contents of blob field %2 lie in another table's .MB and cannot "
                                   "be copied")
                        .arg(row + 1)
                        .arg(field.name));
            std::memcpy(p, raw->constData(), static_cast<std::size_t>(field.size));
        }
        }
    }
    // The bytes reach the record only after every check has passed. The target is either the
    // record passed in or the row's writable record.
    char* target = (record ? record : mutableRecord(row)) + field.offset;
    std::memcpy(target, p, static_cast<std::size_t>(field.size));
}

} // namespace advrestore
