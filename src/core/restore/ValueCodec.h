#pragma once

#include "store/Value.h"

#include <QByteArray>
#include <QString>

#include <cstring>

namespace advrestore::valuecodec {

// Values as a run keeps them in its files, its change log and its spills alike: a text as the count
// of its UTF-16 code units and the units, bytes as their count and the bytes, counts as 32 bits, a
// value as its kind and then a number as its bytes, a text or bytes. Numbers and text units are
// copied as the machine holds them, not converted.
static_assert(Q_BYTE_ORDER == Q_LITTLE_ENDIAN,
              "the run's files copy UTF-16 text and numbers as the machine holds them");

// Each writer hands the bytes to `append(const void* data, std::size_t size)`.
template <typename Append> void putCounted(const void* data, std::size_t count, std::size_t unit, Append&& append)
{
    const auto counted = static_cast<quint32>(count);
    append(&counted, sizeof counted);
    if (count > 0)
        append(data, count * unit);
}

template <typename Append> void putText(const QString& text, Append&& append)
{
    putCounted(text.utf16(), static_cast<std::size_t>(text.size()), 2, append);
}

template <typename Append> void putBytes(const QByteArray& bytes, Append&& append)
{
    putCounted(bytes.constData(), static_cast<std::size_t>(bytes.size()), 1, append);
}

template <typename Append> void putValue(const Value& value, Append&& append)
{
    const auto kind = static_cast<quint8>(value.index());
    append(&kind, sizeof kind);
    if (const auto* integer = std::get_if<qint64>(&value))
        append(integer, sizeof *integer);
    else if (const auto* real = std::get_if<double>(&value))
        append(real, sizeof *real);
    else if (const auto* text = std::get_if<QString>(&value))
        putText(*text, append);
    else if (const auto* bytes = std::get_if<QByteArray>(&value))
        putBytes(*bytes, append);
}

// Each reader takes the bytes from `take(qsizetype size)`, which gives where that many lie or raises
// when they do not.
template <typename Take> quint32 takeCount(Take&& take)
{
    quint32 count = 0;
    std::memcpy(&count, take(qsizetype{sizeof count}), sizeof count);
    return count;
}

// A text of so many UTF-16 units, without a count before them.
template <typename Take> QString takeUnits(qsizetype units, Take&& take)
{
    const char* at = take(units * 2);
    QString text(units, Qt::Uninitialized);
    std::memcpy(text.data(), at, static_cast<std::size_t>(units) * 2);
    return text;
}

template <typename Take> QString takeText(Take&& take)
{
    return takeUnits(static_cast<qsizetype>(takeCount(take)), take);
}

template <typename Take> QByteArray takeBytes(Take&& take)
{
    const auto size = static_cast<qsizetype>(takeCount(take));
    return QByteArray(take(size), size);
}

} // namespace advrestore::valuecodec
