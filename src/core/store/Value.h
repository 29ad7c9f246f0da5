#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>
#include <variant>
#include <vector>

namespace advrestore {

/// One stored value: blank (NULL), integer, floating point (date-times included), text or bytes.
using Value = std::variant<std::monostate, qint64, double, QString, QByteArray>;

inline bool isBlank(const Value& value)
{
    return std::holds_alternative<std::monostate>(value);
}

/// A value as text for messages.
QString describe(const Value& value);

/// A value read as a 32-bit integer: blank reads as 0. Raises StoreError naming the field and the
/// table when the value is no 32-bit whole number, since writing it back would change it.
qint32 readInteger(const Value& value, const QString& field, const QString& table);
/// A value read as text: blank reads as the empty text, numbers as their decimal text.
QString readText(const Value& value, const QString& field, const QString& table);
/// A value read as a date-time day count: blank reads as 0.
double readDateTime(const Value& value, const QString& field, const QString& table);

/// How a field is read and compared.
enum class FieldKind { Integer, Number, DateTime, Text, Blob };

struct FieldInfo
{
    QString name;
    FieldKind kind = FieldKind::Blob;
    /// Longest text the field holds in characters; 0 when unlimited.
    int width = 0;
    /// The table's own row identity (an INTEGER PRIMARY KEY, an autoincrement field): assigned by
    /// the table, never copied from another one.
    bool rowIdentity = false;
};

using Fields = std::vector<FieldInfo>;

/// The index of a field by name, compared without regard to case; nullopt when absent.
std::optional<int> findField(const Fields& fields, const QString& name);

/// The rows whose field holds more than `value`, as the store orders values (numbers before text,
/// text before bytes); a blank holds no more than anything.
struct GreaterThan
{
    QString field;
    Value value;
};

/// The rows of one table a selection asks for, in the table's order.
struct SelectRequest
{
    QString path;
    std::optional<GreaterThan> where;
    /// The fields to read, in this order; empty for all of them.
    QStringList fields;
};

using RowId = qint64;

/// A value for one field of a row, by the field's index in the table's field list.
struct FieldValue
{
    int field;
    Value value;
};

using RowValues = std::vector<FieldValue>;

} // namespace advrestore
