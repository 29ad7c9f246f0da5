#include "ParadoxTable.h"

#include "ParadoxBytes.h"
#include "text/DateTimeText.h"
#include "text/DateTimeValue.h"

#include <charconv>
#include <cmath>
#include <string>

namespace advrestore {

using namespace paradox;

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

QString ParadoxTable::dumpText(qint64 row, int index) const
{
    return dumpTextIn(record(row), index, row);
}

QString ParadoxTable::dumpTextIn(const char* record, int index, qint64 row) const
{
    const Field& field = m_fields[static_cast<std::size_t>(index)];
    const char* p = record + field.offset;
    const Value v = valueIn(record, index, row);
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
                return decodeText(text.constData(), static_cast<int>(text.size()));
        }
        return QStringLiteral("<blob %1 bytes>").arg(length);
    }
    }
}

} // namespace advrestore
