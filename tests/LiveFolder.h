// What the tests of a folder that other processes use at the same time share: real processes of
// the terminal program, real files, and a Paradox demo with the result a complete run gives on it.
#pragma once

#include "TestSupport.h"
#include "formats/TableDump.h"
#include "restore/DemoWriter.h"

#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace advrestore::test {

inline const QString Program = QStringLiteral(ADVRESTORE_CLI);

inline QByteArray dumpOf(const QString& path)
{
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    // As the terminal's dump writes it.
    advrestore::dumpTable(path, buffer);
    return buffer.data();
}

inline QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    file.write(bytes);
}

struct Finished
{
    QProcess::ExitStatus status;
    int code;
    QString out;
    QString err;
};

inline Finished finish(QProcess& process)
{
    EXPECT_TRUE(process.state() == QProcess::NotRunning || process.waitForFinished(120000));
    // Messages end their lines as the system does; a dump's CSV keeps its own line ends.
    return {process.exitStatus(), process.exitCode(), QString::fromUtf8(process.readAllStandardOutput()),
            QString::fromUtf8(process.readAllStandardError()).replace(QStringLiteral("\r\n"), QStringLiteral("\n"))};
}

inline Finished runCli(const QStringList& arguments, const QString& wrapper = QString(),
                       const QStringList& wrapperArguments = {})
{
    QProcess process;
    if (wrapper.isEmpty())
        process.start(Program, arguments);
    else
        process.start(wrapper, wrapperArguments + QStringList{Program} + arguments);
    return finish(process);
}

// How many times each race is tried, and on how many rows a table; ADVRESTORE_RACE_TRIALS and
// ADVRESTORE_RACE_ROWS ask for more.
inline int raceTrials()
{
    const int asked = qEnvironmentVariableIntValue("ADVRESTORE_RACE_TRIALS");
    return asked > 0 ? asked : 4;
}

inline qint64 raceRows()
{
    const int asked = qEnvironmentVariableIntValue("ADVRESTORE_RACE_ROWS");
    return asked > 0 ? asked : 80000;
}

// A Paradox demo written once, with the result a complete run gives on it.
class LiveFolder : public ::testing::Test
{
protected:
    void setUpTables(qint64 rows)
    {
        ASSERT_TRUE(dir.isValid());
        pristine = dir.filePath("pristine");
        DemoOptions options;
        options.archiveRows = rows;
        options.scheduleRows = rows;
        options.paradox = true;
        writeDemo(pristine, options, QDate::currentDate());
        for (const QString& file : {ScheduleFile, ArchiveFile})
            before << dumpOf(pristine + u'/' + file);
        const QString reference = copyOfPristine("reference");
        QElapsedTimer timer;
        timer.start();
        const Finished run = runCli({"run", reference});
        runMsecs = timer.elapsed();
        ASSERT_EQ(run.code, 0) << run.err.toStdString();
        for (const QString& file : {ScheduleFile, ArchiveFile})
            after << dumpOf(reference + u'/' + file);
        ASSERT_NE(before, after);
    }

    QString copyOfPristine(const QString& name)
    {
        const QString folder = dir.filePath(name);
        QDir(folder).removeRecursively();
        QDir().mkpath(folder);
        // The tables with the files beside them that belong to them (indexes).
        for (const QString& file : QDir(pristine).entryList({"AdvBlock.*", "AdvStore.*"}, QDir::Files))
            EXPECT_TRUE(QFile::copy(pristine + u'/' + file, folder + u'/' + file));
        return folder;
    }

    QList<QByteArray> tables(const QString& folder)
    {
        QList<QByteArray> dumps;
        for (const QString& file : {ScheduleFile, ArchiveFile})
            dumps << dumpOf(folder + u'/' + file);
        return dumps;
    }

    QTemporaryDir dir;
    QString pristine;
    QList<QByteArray> before;
    QList<QByteArray> after;
    qint64 runMsecs = 0;
};

} // namespace advrestore::test
