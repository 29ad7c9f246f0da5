/*
 * Builds the fixed statements of the tests as lists of lines that Query joins with blanks. Each
 * names its table by appending a file name to the folder and quoting the result, and each date in
 * a WHERE clause is written as text by the regional settings.
 */
#include "Statements.h"

#include "text/TextRules.h"

namespace advrestore::Statements {

QString quoted(const QString& text)
{
    // Doubles every inner quote: a"b becomes "a""b", which the statement tokenizer reads back as
    // a"b.
    QString inner = text;
    inner.replace(u'"', QStringLiteral("\"\""));
    return u'"' + inner + u'"';
}

QStringList restorableArchiveRows(const QString& dbFolder, const Clock& clock, const RegionalSettings& settings)
{
    // Folder and file name are joined as they stand, with no separator added; no blank is needed
    // between > and the quoted date because the tokenizer splits symbols from quoted text.
    return {QStringLiteral("SELECT * FROM ") + quoted(dbFolder + ArchiveFile),
            QStringLiteral("WHERE FDate>") + quoted(DateText(cutOffDate(clock), settings))};
}

QStringList deleteRestoredArchiveRows(const QString& dbFolder, const Clock& clock, const RegionalSettings& settings)
{
    return {QStringLiteral("DELETE FROM ") + quoted(dbFolder + ArchiveFile),
            QStringLiteral("WHERE FDate>") + quoted(DateText(cutOffDate(clock), settings))};
}

QStringList scheduleDates(const QString& dbFolder)
{
    return {QStringLiteral("SELECT DISTINCT FDate FROM ") + quoted(dbFolder + ScheduleFile),
            QStringLiteral("ORDER BY FDate")};
}

QStringList scheduleRowsOfDate(const QString& dbFolder, DateTimeValue date, const RegionalSettings& settings)
{
    // FTime is the first sort key, and FNumber orders rows that share a time.
    return {QStringLiteral("SELECT * FROM ") + quoted(dbFolder + ScheduleFile),
            QStringLiteral("WHERE FDate=") + quoted(DateText(date, settings)),
            QStringLiteral("ORDER BY FTime,FNumber")};
}

QStringList deleteScheduleRowsOfDate(const QString& dbFolder, DateTimeValue date, const RegionalSettings& settings)
{
    return {QStringLiteral("DELETE FROM ") + quoted(dbFolder + ScheduleFile),
            QStringLiteral("WHERE FDate=") + quoted(DateText(date, settings))};
}

} // namespace advrestore::Statements
