#pragma once

#include "Value.h"

#include <QString>
#include <QStringList>

#include <vector>

namespace advrestore {

/// A field of a table to create.
struct NewField
{
    enum class Type { Identity, Integer, Text, Date, Time };
    QString name;
    Type type = Type::Integer;
    /// Text: the most characters a value keeps.
    int width = 0;
    /// Looked up by value often enough to deserve an index, where the format keeps such indexes.
    bool indexed = false;
};

/// The key and the secondary indexes of a new table, where the format keeps them apart from the
/// table (Paradox): the first `keyFields` fields are its primary key; each index orders the rows by
/// fields named, as an index of the engine does.
struct NewIndexes
{
    int keyFields = 0;
    struct Index
    {
        QStringList fields;
        bool caseless = false;
        bool descending = false;
        QString name;
    };
    std::vector<Index> secondary;
};

/// A new table written row by row, complete at its path once finish() returns; a writer destroyed
/// before that leaves no table there. Every operation raises StoreError.
class TableWriter
{
public:
    virtual ~TableWriter() = default;
    /// Adds a row: a value for every field but the identity, which the table numbers itself, in
    /// the order of the fields. Text longer than its field is cut to the field's width, where the
    /// format gives text fields a width.
    virtual void append(const std::vector<Value>& values) = 0;
    /// Puts the table in place, replacing a file of its name.
    virtual void finish() = 0;
};

} // namespace advrestore
