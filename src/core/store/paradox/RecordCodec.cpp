#include "RecordCodec.h"

#include "CodePage.h"
#include "ParadoxBytes.h"
#include "SortOrder.h"
#include "store/StoreError.h"
#include "text/DateTimeText.h"
#include "text/DateTimeValue.h"
#include "text/TextRules.h"

#include <QCoreApplication>
#include <QFile>

#include <charconv>
#include <cmath>
#include <cstring>
#include <string>

namespace advrestore::paradox {

namespace {

// Python's repr() of a double: the shortest digits that read back, in fixed notation for decimal
// exponents from -4 to 15 and scientific otherwise.
QString pythonRepr(double value)
{
    if (value == 0)
        return std::signbit(value) ? QStringLiteral("-0.0") : QStringLiteral("0.0");
    if (std::isnan(value))
        return QStringLiteral("nan");
    if (std::isinf(value))
        return value < 0 ? QStringLiteral("-inf") : QStringLiteral("inf");
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    const std::string text(buffer, result.ptr);
    const auto e = text.find('e');
    std::string mantissa = text.substr(0, e);
    const int exponent = std::stoi(text.substr(e + 1));
    const bool negative = mantissa[0] == '-';
    if (negative)
        mantissa.erase(0, 1);
    std::string digits;
    for (char c : mantissa)
        if (c != '.')
            digits += c;
    std::string out;
    if (exponent < -4 || exponent >= 16) {
        out = digits.substr(0, 1);
        if (digits.size() > 1)
            out += '.' + digits.substr(1);
        const std::string power = std::to_string(std::abs(exponent));
        out += std::string("e") + (exponent < 0 ? '-' : '+') + (power.size() < 2 ? "0" : "") + power;
    } else if (exponent < 0) {
        out = "0." + std::string(static_cast<std::size_t>(-exponent - 1), '0') + digits;
    } else if (static_cast<int>(digits.size()) <= exponent + 1) {
        out = digits + std::string(static_cast<std::size_t>(exponent + 1) - digits.size(), '0') + ".0";
    } else {
        out = digits.substr(0, static_cast<std::size_t>(exponent + 1)) + '.' +
              digits.substr(static_cast<std::size_t>(exponent + 1));
    }
    return QString::fromStdString((negative ? "-" : "") + out);
}

} // namespace

RecordCodec::RecordCodec(std::shared_ptr<const TableDescription> description) : m_description(std::move(description)) {}

QByteArray RecordCodec::encodeText(const QString& text, int size, qint64 row, const Field& field) const
{
    // The field's width counts bytes: a double-byte code page holds fewer characters.
    std::optional<QByteArray> bytes = m_description->text().encode(text, size);
    if (!bytes)
        throw invalidValueError(QDir::toNativeSeparators(m_description->path()),
                                QCoreApplication::translate(
                                    "Store", "row %1, field %2: \"%3\" holds a character that code page %4 cannot hold")
                                    .arg(row + 1)
                                    .arg(field.name, text)
                                    .arg(m_description->codePage()));
    return *bytes;
}

Value RecordCodec::value(const char* record, int index, qint64 row) const
{
    const Field& field = m_description->field(index);
    const char* p = record + field.offset;
    switch (field.type) {
    case 'A': {
        if (p[0] == 0)
            return std::monostate{};
        return m_description->decodeText(p, field.size);
    }
    case 'S':
    case 'I':
    case '+': {
        const auto v = readInt(p, field.size);
        return v ? Value(*v) : Value();
    }
    case 'L':
        return p[0] == 0 ? Value() : Value(qint64{static_cast<quint8>(p[0]) == 0x81});
    case 'N':
    case '$': {
        const auto v = readDouble(p);
        return v ? Value(*v) : Value();
    }
    case 'D': {
        const auto v = readInt(p, 4);
        return v ? Value(static_cast<double>(*v - ParadoxDayZero)) : Value();
    }
    case 'T': {
        const auto v = readInt(p, 4);
        return v ? Value(static_cast<double>(*v) / MSecsPerDay) : Value();
    }
    case '@': {
        const auto v = readDouble(p);
        if (!v)
            return {};
        qint64 day = 0;
        qint64 msecs = 0;
        if (!splitTimestamp(*v, day, msecs))
            throw invalidValueError(
                QDir::toNativeSeparators(m_description->path()),
                QCoreApplication::translate("Store", "row %1, field %2: the timestamp is out of range")
                    .arg(row + 1)
                    .arg(field.name));
        return encodeDateTime(dayZero().addDays(day - ParadoxDayZero), static_cast<int>(msecs));
    }
    default: {
        // BCD and bytes travel as their raw bytes; a blob with its contents where they lie outside.
        if (allZero(p, field.size))
            return {};
        QByteArray raw(p, field.size);
        if (isBlob(field.type) && le32(p + field.size - 10 + 4) > static_cast<quint32>(field.size - 10)) {
            bool missing = false;
            const QByteArray contents = blobContents(p, field, &missing);
            if (!missing)
                raw += contents;
        }
        return raw;
    }
    }
}

BlobFile& RecordCodec::blobs() const
{
    if (!m_blobs)
        m_blobs = std::make_unique<BlobFile>(m_description->path());
    return *m_blobs;
}

void RecordCodec::releaseBlobs(const char* record) const
{
    for (const Field& field : m_description->fields()) {
        if (!isBlob(field.type))
            continue;
        const char* pointer = record + field.offset + field.size - 10;
        const quint32 length = le32(pointer + 4);
        // Contents that fit in the record's leader have no place in the blob file.
        if (length > static_cast<quint32>(field.size - 10) && le32(pointer) != 0 && blobs().exists())
            blobs().release(le32(pointer), length, static_cast<quint16>(le16(pointer + 8)));
    }
}

bool RecordCodec::mayHoldBlobs() const
{
    return std::any_of(m_description->fields().begin(), m_description->fields().end(),
                       [](const Field& field) { return isBlob(field.type); }) &&
           blobs().exists();
}

QByteArray RecordCodec::blobContents(const char* p, const Field& field, bool* missing) const
{
    *missing = false;
    const int leader = field.size - 10;
    const char* pointer = p + leader;
    const quint32 length = le32(pointer + 4);
    if (length <= static_cast<quint32>(leader))
        return QByteArray(p, static_cast<qsizetype>(length));
    if (std::optional<QByteArray> contents = blobs().read(le32(pointer), length))
        return *contents;
    *missing = true;
    return {};
}

bool RecordCodec::holdsBlob(const QByteArray& value, int index) const
{
    const Field& field = m_description->field(index);
    if (!isBlob(field.type) || value.size() <= field.size)
        return false;
    const char* pointer = value.constData() + field.size - 10;
    const QByteArray contents = value.mid(field.size);
    if (le32(pointer + 4) != static_cast<quint32>(contents.size()))
        return false;
    const std::optional<QByteArray> held = blobs().read(le32(pointer), le32(pointer + 4));
    return held && *held == contents;
}

void RecordCodec::putBack(char* record, int index, const Value& value, qint64 row) const
{
    const auto* raw = std::get_if<QByteArray>(&value);
    const Field& field = m_description->field(index);
    if (raw && (holdsBlob(*raw, index) || (isBlob(field.type) && raw->size() == field.size))) {
        std::memcpy(record + field.offset, raw->constData(), static_cast<std::size_t>(field.size));
        return;
    }
    setValue(record, index, value, row);
}

void RecordCodec::setValue(char* record, int index, const Value& value, qint64 row) const
{
    const Field& field = m_description->field(index);
    QByteArray bytes(field.size, '\0');
    char* p = bytes.data();
    const auto number = [&]() -> std::optional<double> {
        if (const auto* i = std::get_if<qint64>(&value))
            return static_cast<double>(*i);
        if (const auto* d = std::get_if<double>(&value))
            return *d;
        return std::nullopt;
    };
    const auto wrong = [&] {
        throw invalidValueError(QDir::toNativeSeparators(m_description->path()),
                                QCoreApplication::translate("Store", "row %1: field %2 (type %3) cannot hold %4")
                                    .arg(row + 1)
                                    .arg(field.name)
                                    .arg(QChar(QLatin1Char(field.type)))
                                    .arg(describe(value)));
    };
    if (!isBlank(value)) {
        switch (field.type) {
        case 'A': {
            const QString* text = std::get_if<QString>(&value);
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
            writeInt(p, 4, timeOfDayMsecs(*v));
            break;
        }
        case '@': {
            const auto v = number();
            if (!v || !std::isfinite(*v) || std::fabs(*v) > 2e9)
                wrong();
            const double day = static_cast<double>(dayZero().daysTo(dateOf(*v)) + ParadoxDayZero);
            writeDouble(p, day * MSecsPerDay + timeOfDayMsecs(*v));
            break;
        }
        default: {
            const QByteArray* raw = std::get_if<QByteArray>(&value);
            if (raw && isBlob(field.type) && raw->size() > field.size) {
                // A blob with its contents: the leader in the record, the whole in this table's
                // blob file (BlobFile::add), when it is longer than the leader.
                const QByteArray contents = raw->mid(field.size);
                const int leader = field.size - 10;
                std::memcpy(p, contents.constData(),
                            static_cast<std::size_t>(std::min<qsizetype>(leader, contents.size())));
                char* pointer = p + leader;
                putLe32(pointer + 4, static_cast<quint32>(contents.size()));
                if (contents.size() > leader) {
                    const auto [offset, modification] = blobs().add(contents);
                    putLe32(pointer, offset);
                    putLe16(pointer + 8, modification);
                }
                break;
            }
            if (!raw || raw->size() != field.size)
                wrong();
            // A pointer alone (of a blob whose contents could not be read) cannot travel: it names a
            // place in the blob file of the table it came from.
            if (isBlob(field.type) &&
                le32(raw->constData() + field.size - 10 + 4) > static_cast<quint32>(field.size - 10))
                throw unsupportedError(m_description->path(),
                                       QCoreApplication::translate(
                                           "Store",
                                           "row %1: the contents of blob field %2 cannot be read from the blob file of "
                                           "the table it comes from, so they cannot be copied")
                                           .arg(row + 1)
                                           .arg(field.name));
            std::memcpy(p, raw->constData(), static_cast<std::size_t>(field.size));
        }
        }
    }
    char* target = record + field.offset;
    std::memcpy(target, p, static_cast<std::size_t>(field.size));
}

void RecordCodec::numberNew(char* record, qint64 row, qint32& counter) const
{
    const std::vector<Field>& fields = m_description->fields();
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (fields[i].type == '+')
            setValue(record, static_cast<int>(i), qint64{++counter}, row);
    }
}

QString RecordCodec::dumpText(const char* record, int index, qint64 row) const
{
    const Field& field = m_description->field(index);
    const char* p = record + field.offset;
    const Value v = value(record, index, row);
    if (isBlank(v))
        return {};
    switch (field.type) {
    case 'A':
    case 'S':
    case 'I':
    case '+':
        return field.type == 'A' ? std::get<QString>(v) : QString::number(std::get<qint64>(v));
    case 'L':
        return std::get<qint64>(v) ? QStringLiteral("true") : QStringLiteral("false");
    case 'N':
    case '$':
        return pythonRepr(std::get<double>(v));
    case 'D':
        return paradoxDayText(*readInt(p, 4));
    case 'T':
        return hourText(*readInt(p, 4));
    case '@': {
        qint64 day = 0;
        qint64 msecs = 0;
        splitTimestamp(*readDouble(p), day, msecs); // value() above has refused what does not split
        return paradoxDayText(day) + u' ' + hourText(msecs);
    }
    case '#': {
        const quint8 head = static_cast<quint8>(p[0]);
        if (!(head & 0x40))
            return {};
        const bool negative = !(head & 0x80);
        QString digits;
        for (int i = 1; i < 17; ++i) {
            const quint8 b = static_cast<quint8>(negative ? ~p[i] : p[i]);
            digits += QChar(u'0' + (b >> 4));
            digits += QChar(u'0' + (b & 0x0f));
        }
        const int scale = std::min(head & 0x3f, 32);
        QString whole = digits.left(32 - scale);
        while (whole.size() > 1 && whole.front() == u'0')
            whole.remove(0, 1);
        if (whole.isEmpty())
            whole = QStringLiteral("0"); // every digit after the point
        QString fraction = digits.mid(32 - scale);
        // The field's own number of digits after the point.
        fraction = fraction.left(field.digits).leftJustified(field.digits, u'0');
        const QString text = field.digits ? whole + u'.' + fraction : whole;
        return negative ? u'-' + text : text;
    }
    case 'Y':
        return QString::fromLatin1(QByteArray(p, field.size).toHex());
    default: {
        const quint32 length = le32(p + field.size - 10 + 4);
        if (length == 0)
            return {};
        if (field.type == 'M') {
            bool missing = false;
            const QByteArray text = blobContents(p, field, &missing);
            if (!missing)
                return m_description->decodeText(text.constData(), static_cast<int>(text.size()));
        }
        return QStringLiteral("<blob %1 bytes>").arg(length);
    }
    }
}

int RecordCodec::compareKeys(const char* a, const char* b) const
{
    for (int i = 0; i < m_description->keyFields(); ++i) {
        if (const int order = compareField(a, b, i); order != 0)
            return order;
    }
    return 0;
}

int RecordCodec::compareField(const char* a, const char* b, int index) const
{
    const TableDescription& table = *m_description;
    const Field& field = table.field(index);
    const char* x = a + field.offset;
    const char* y = b + field.offset;
    const bool xBlank = allZero(x, field.size);
    const bool yBlank = allZero(y, field.size);
    if (xBlank || yBlank)
        return xBlank == yBlank ? 0 : xBlank ? -1 : 1;
    int order = 0;
    if (field.type == 'A' && table.sortOrder() == TableDescription::AsciiSortOrder) {
        // By the bytes: upper case before lower case, as the code page numbers them.
        order = std::memcmp(x, y, static_cast<std::size_t>(field.size));
    } else if (const SortOrder* driver =
                   field.type == 'A' ? SortOrder::of(table.sortOrder(), table.codePage()) : nullptr) {
        order = driver->compare(QByteArrayView(x, field.size), QByteArrayView(y, field.size));
    } else if (field.type == 'A') {
        const QString s = table.decodeText(x, field.size);
        const QString t = table.decodeText(y, field.size);
        order = s.compare(t, Qt::CaseInsensitive);
        if (order == 0)
            order = s.compare(t);
    } else if (field.type == 'N' || field.type == '$' || field.type == '@') {
        const double s = *readDouble(x);
        const double t = *readDouble(y);
        order = s < t ? -1 : s > t ? 1 : 0;
    } else {
        // Whole numbers, dates and times are stored big-endian with the sign bit flipped, so that
        // their bytes are in the order of their values; the other types by their bytes as well.
        order = std::memcmp(x, y, static_cast<std::size_t>(field.size));
    }
    return order < 0 ? -1 : order > 0 ? 1 : 0;
}

} // namespace advrestore::paradox
