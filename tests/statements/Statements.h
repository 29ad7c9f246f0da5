#pragma once

#include "restore/DatabaseFolder.h"
#include "text/RegionalSettings.h"

#include <QStringList>

namespace advrestore {

/// The statements the original program handed to its table engine, each a list of lines, for the
/// reference runs of the tests. A double quote inside the folder is written doubled so that it
/// stays part of the quoted name.
namespace Statements {

/// A file name in double quotes, inner quotes doubled.
QString quoted(const QString& text);

/// The archive rows dated after the cut-off.
QStringList restorableArchiveRows(const QString& dbFolder, const Clock& clock, const RegionalSettings& settings);
/// Deletes the archive rows dated after the cut-off.
QStringList deleteRestoredArchiveRows(const QString& dbFolder, const Clock& clock, const RegionalSettings& settings);
/// The distinct dates of the schedule, ascending.
QStringList scheduleDates(const QString& dbFolder);
/// The schedule rows of one date by time slot and number.
QStringList scheduleRowsOfDate(const QString& dbFolder, DateTimeValue date, const RegionalSettings& settings);
/// Deletes the schedule rows of one date.
QStringList deleteScheduleRowsOfDate(const QString& dbFolder, DateTimeValue date, const RegionalSettings& settings);

} // namespace Statements

} // namespace advrestore
