#include "Value.h"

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

} // namespace advrestore
