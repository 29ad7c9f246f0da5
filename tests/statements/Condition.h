#pragma once

#include "store/Value.h"

#include <QString>

namespace advrestore {

enum class CompareOp { Equal, NotEqual, Less, LessEqual, Greater, GreaterEqual };

/// A WHERE of the statement language: the rows whose field compares to `value` so. The stores
/// take "greater than" themselves; the others are found among all rows.
struct Condition
{
    QString field;
    CompareOp op = CompareOp::Equal;
    Value value;
};

/// As SQLite orders values: blanks, then numbers, then texts, then bytes.
int compareValues(const Value& a, const Value& b);
/// Whether a row's value meets the condition; a blank meets none.
bool satisfies(const Value& value, const Condition& condition);

} // namespace advrestore
