#pragma once

#include "DateTimeValue.h"

#include <QDateTime>

namespace advrestore {

/// Where "now" comes from; tests pin it.
class Clock
{
public:
    virtual ~Clock() = default;
    virtual QDateTime now() const = 0;

    /// The current date and time as a day count.
    DateTimeValue nowValue() const;
    /// Today's date at midnight as a day count.
    DateTimeValue today() const;
};

/// The machine's clock in local time.
class SystemClock : public Clock
{
public:
    QDateTime now() const override { return QDateTime::currentDateTime(); }
};

} // namespace advrestore
