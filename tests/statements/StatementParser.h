#pragma once

#include "Condition.h"

#include <QString>

namespace advrestore {

/// A statement of the store's small language, as read from its text.
struct ParsedStatement
{
    enum class Kind { Select, SelectDistinct, Delete };
    struct Where
    {
        QString field;
        CompareOp op = CompareOp::Equal;
        /// The quoted value as written; its meaning depends on the field's kind.
        QString value;
    };

    Kind kind = Kind::Select;
    QString distinctField;
    /// The full path of the table file, inner doubled quotes read back as one.
    QString path;
    std::optional<Where> where;
    QStringList orderBy;

    bool selects() const { return kind != Kind::Delete; }
};

/// Reads a statement:
///   SELECT * | SELECT DISTINCT field  FROM "path" [WHERE field op "value"] [ORDER BY field, ...]
///   DELETE FROM "path" [WHERE field op "value"]
/// Keywords in any case; op one of = <> < <= > >=. Throws StoreError quoting the statement.
ParsedStatement parseStatement(const QString& text);

} // namespace advrestore
