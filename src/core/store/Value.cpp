#include "Value.h"

#include "StoreError.h"

#include <QCoreApplication>
#include <QDir>

#include <cmath>
#include <limits>

namespace advrestore {

QString describe(const Value& value)
{
    struct Describer
    {
        QString operator()(std::monostate) const { return QStringLiteral("blank"); }
        QString operator()(qint64 v) const { return QString::number(v); }
        QString operator()(double v) const { return QString::number(v, 'g', 17); }
        QString operator()(const QString& v) const { return u'"' + v + u'"'; }
        QString operator()(const QByteArray& v) const { return QStringLiteral("%1 bytes").arg(v.size()); }
    };
    return std::visit(Describer{}, value);
}

std::optional<int> findField(const Fields& fields, const QString& name)
{
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (fields[i].name.compare(name, Qt::CaseInsensitive) == 0)
            return static_cast<int>(i);
    }
    return std::nullopt;
}

qint32 readInteger(const Value& value, const QString& field, const QString& table)
{
    if (const auto* integer = std::get_if<qint64>(&value)) {
        if (*integer >= std::numeric_limits<qint32>::min() && *integer <= std::numeric_limits<qint32>::max())
            return static_cast<qint32>(*integer);
    } else if (const auto* real = std::get_if<double>(&value)) {
        if (*real == std::trunc(*real) && *real >= std::numeric_limits<qint32>::min() &&
            *real <= std::numeric_limits<qint32>::max())
            return static_cast<qint32>(*real);
    } else if (isBlank(value)) {
        return 0;
    }
    throw wrongTypeError(field, table, describe(value), QCoreApplication::translate("Store", "a 32-bit whole number"));
}

QString readText(const Value& value, const QString& field, const QString& table)
{
    if (const auto* text = std::get_if<QString>(&value))
        return *text;
    if (const auto* integer = std::get_if<qint64>(&value))
        return QString::number(*integer);
    if (const auto* real = std::get_if<double>(&value))
        return QString::number(*real, 'g', 17);
    if (isBlank(value))
        return {};
    throw StoreError(StoreError::Kind::InvalidValue,
                     QCoreApplication::translate("Store", "Field %1 of table %2 holds binary data, not text")
                         .arg(field, QDir::toNativeSeparators(table)));
}

double readDateTime(const Value& value, const QString& field, const QString& table)
{
    // The calendar a date-time value covers: 1 January 1 to the last moment of 31 December 9999.
    constexpr double First = -693593.0;
    constexpr double Last = 2958466.0;
    const auto inCalendar = [](double day) { return std::isfinite(day) && day >= First && day < Last; };
    if (const auto* real = std::get_if<double>(&value); real && inCalendar(*real))
        return *real;
    if (const auto* integer = std::get_if<qint64>(&value); integer && inCalendar(static_cast<double>(*integer)))
        return static_cast<double>(*integer);
    if (isBlank(value))
        return 0;
    throw wrongTypeError(field, table, describe(value), QCoreApplication::translate("Store", "a date-time"));
}

} // namespace advrestore
