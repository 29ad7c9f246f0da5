#pragma once

#include "Value.h"

namespace advrestore {

/// A forward-only result of a selection.
class RowCursor
{
public:
    virtual ~RowCursor() = default;
    /// Moves to the next row; false when there is none. Call once before reading the first row.
    virtual bool next() = 0;
    /// The fields of the result, in the order of value().
    virtual const Fields& fields() const = 0;
    virtual Value value(int field) const = 0;
    /// The table's identity of the current row, for updateRow() and removeRow().
    virtual RowId rowId() const = 0;
};

} // namespace advrestore
