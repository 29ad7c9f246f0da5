#pragma once

#include <QDate>
#include <QString>

#include "store/TableWriter.h"

#include <functional>
#include <vector>

namespace advrestore {

struct DemoOptions
{
    qint64 archiveRows = 20000;
    qint64 scheduleRows = 20000;
    quint64 seed = 1;
    /// Replace tables that already exist.
    bool force = false;
    /// Paradox 7 tables (code page 1251) instead of the default SQLite ones.
    bool paradox = false;
    /// In percent of the rows: how often a row repeats an earlier spot of its slot, and how often
    /// its number is off. Below 0: the mix of the default demo (few changes for a run to make).
    int duplicatePercent = -1;
    int misnumberedPercent = -1;
    /// Rows in no order of date, as in a table that grew by appends over time.
    bool scattered = false;
    /// The schedule's rows in the order they were booked: each appended on a day up to four weeks
    /// before its date, so that the rows of a date lie over about a month of the file.
    bool booking = false;
    /// Paradox: the schedule keyed on its identity, with these secondary indexes beside it.
    bool keyed = false;
    std::vector<NewIndexes::Index> indexes;
    /// Called now and then with the rows written so far and the rows of both tables.
    std::function<void(qint64, qint64)> progress;
};

/// Writes a demo database of the default format into a folder (created when missing): dates from
/// about a year before `today` to about three months after it, slots through the day, Latin and
/// Cyrillic names (some longer than 64 characters), duplicates, broken numbering and a few blank
/// values. The same options and day give the same tables. Raises StoreError on failure.
void writeDemo(const QString& folder, const DemoOptions& options, QDate today);

} // namespace advrestore
