#include "RunRecord.h"

#include "platform/Platform.h"
#include "store/StoreError.h"

#include <QDir>
#include <QFileInfo>
#include <QTextStream>

#include <algorithm>

namespace advrestore {

namespace {

constexpr auto PendingMark = ".pending";
constexpr auto UndoneMark = ".undone";

QString shown(const QString& path)
{
    return QDir::toNativeSeparators(path);
}

} // namespace

RunRecord::RunRecord(const QString& folder, const QDateTime& when, std::optional<RunTables::RowIdsAfterCommit> rowIds)
    : m_dir(QDir(folder).filePath(QString::fromLatin1(FolderName)))
{
    // Whoever may write the tables' folder may write the record: it takes the folder's rights,
    // and its files those rights but execution.
    const QFile::Permissions rights = QFileInfo(folder).permissions();
    m_fileRights = rights & ~(QFile::ExeOwner | QFile::ExeUser | QFile::ExeGroup | QFile::ExeOther);
    if (!QFileInfo(m_dir).isDir()) {
        if (!QDir().mkpath(m_dir))
            throw cannotWriteError(m_dir, QStringLiteral("the folder for the record of the runs cannot be made"));
        QFile::setPermissions(m_dir, rights);
    }
    // The changes of a run that ended before its summary was written never reached the tables;
    // only this run, the folder's one writer, is at work here now.
    const QDir dir(m_dir);
    for (const QString& name :
         dir.entryList({QStringLiteral("*.pending") + QString::fromLatin1(ChangesSuffix)}, QDir::Files)) {
        const QString stem = name.left(name.lastIndexOf(u'.'));
        if (!QFileInfo::exists(dir.filePath(stem + QStringLiteral(".txt"))))
            QFile::remove(dir.filePath(name));
    }
    // Two runs within one millisecond are not possible: each holds the folder's lock.
    m_name = when.toString(QStringLiteral("yyyy-MM-dd_HH-mm-ss-zzz"));
    m_changesFile.setFileName(path(QString::fromLatin1(ChangesSuffix), true));
    if (!m_changesFile.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw writeFailure(m_changesFile.fileName(), &m_changesFile);
    m_changesFile.setPermissions(m_fileRights);
    m_log = std::make_unique<ChangeLogWriter>(m_changesFile, rowIds);
}

RunRecord::~RunRecord()
{
    if (m_confirmed)
        return;
    m_changesFile.close();
    for (const QString& suffix : {QString::fromLatin1(ChangesSuffix), QStringLiteral(".txt")})
        QFile::remove(path(suffix, true));
}

QString RunRecord::path(const QString& suffix, bool pending) const
{
    return QDir(m_dir).filePath(m_name + (pending ? QString::fromLatin1(PendingMark) : QString()) + suffix);
}

void RunRecord::finish(const QStringList& summary)
{
    if (!m_log->finish() || !m_changesFile.flush())
        throw writeFailure(m_changesFile.fileName(), &m_changesFile);
    m_changesFile.close();
    if (!platform::syncFile(m_changesFile.fileName()))
        throw writeFailure(m_changesFile.fileName());
    QFile file(path(QStringLiteral(".txt"), true));
    QStringList lines = summary;
    lines << QStringLiteral("Changes row by row: %1 in %2 (advrestore-cli history --report FILE gives them as CSV)")
                 .arg(m_log->changes())
                 .arg(QFileInfo(path(QString::fromLatin1(ChangesSuffix), false)).fileName());
    if (!m_log->undoable())
        lines << QStringLiteral("Undo: not possible, the tables' rows cannot be found again once written");
    const QByteArray bytes = (lines.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n")).toUtf8();
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size() || !file.flush())
        throw writeFailure(file.fileName(), &file);
    file.setPermissions(m_fileRights);
    file.close();
    if (!platform::syncFile(file.fileName()))
        throw writeFailure(file.fileName());
    if (!platform::syncFolder(m_dir))
        throw writeFailure(m_dir);
}

QString RunRecord::confirm()
{
    m_confirmed = true;
    // The summary last: a record is one once its summary has its name.
    for (const QString& suffix : {QString::fromLatin1(ChangesSuffix), QStringLiteral(".txt")}) {
        if (!QFile::rename(path(suffix, true), path(suffix, false)))
            return QStringLiteral("The record of the run could not be completed: %1 keeps the name %2")
                .arg(shown(path(suffix, false)), QFileInfo(path(suffix, true)).fileName());
    }
    platform::syncFolder(m_dir);

    // The newest runs within the limits stay.
    const std::vector<Entry> runs = history(QFileInfo(m_dir).path());
    qint64 size = 0;
    int kept = 0;
    for (const Entry& run : runs) {
        const qint64 bytes = QFileInfo(run.summary).size() + QFileInfo(run.changes).size();
        if (run.name == m_name || (kept < KeptRuns && size + bytes <= SizeCap)) {
            size += bytes;
            ++kept;
            continue;
        }
        QFile::remove(run.changes);
        QFile::remove(run.summary);
    }
    return {};
}

void RunRecord::markUndone(const Entry& run)
{
    const QDir dir = QFileInfo(run.summary).dir();
    // The summary first: once it has its new name, the run counts as taken back.
    for (const QString& suffix : {QStringLiteral(".txt"), QString::fromLatin1(ChangesSuffix)}) {
        const QString from = dir.filePath(run.name + suffix);
        if (QFileInfo::exists(from) && !QFile::rename(from, dir.filePath(run.name + QString::fromLatin1(UndoneMark) + suffix)))
            throw cannotWriteError(from, QStringLiteral("the record of the run undone cannot be marked so"));
    }
    platform::syncFolder(dir.path());
}

RunRecord::Entry RunRecord::completePending(const Entry& run)
{
    const QDir dir = QFileInfo(run.summary).dir();
    // The summary last, as a run names its record.
    for (const QString& suffix : {QString::fromLatin1(ChangesSuffix), QStringLiteral(".txt")}) {
        const QString from = dir.filePath(run.name + QString::fromLatin1(PendingMark) + suffix);
        if (QFileInfo::exists(from) && !QFile::rename(from, dir.filePath(run.name + suffix)))
            throw cannotWriteError(from, QStringLiteral("the record of the run cannot be completed"));
    }
    platform::syncFolder(dir.path());
    Entry done = run;
    done.interrupted = false;
    done.summary = dir.filePath(run.name + QStringLiteral(".txt"));
    done.changes = dir.filePath(run.name + QString::fromLatin1(ChangesSuffix));
    return done;
}

void RunRecord::dropPending(const Entry& run)
{
    const QDir dir = QFileInfo(run.summary).dir();
    // The summary first: without it, what is left is no record.
    for (const QString& suffix : {QStringLiteral(".txt"), QString::fromLatin1(ChangesSuffix)}) {
        const QString file = dir.filePath(run.name + QString::fromLatin1(PendingMark) + suffix);
        if (QFileInfo::exists(file) && !QFile::remove(file))
            throw cannotWriteError(file, QStringLiteral("the record of a run that did not commit cannot be removed"));
    }
}

std::vector<RunRecord::Entry> RunRecord::history(const QString& folder)
{
    const QDir dir(QDir(folder).filePath(QString::fromLatin1(FolderName)));
    std::vector<Entry> runs;
    for (const QFileInfo& info : dir.entryInfoList({QStringLiteral("*.txt")}, QDir::Files, QDir::Name | QDir::Reversed)) {
        Entry run;
        run.summary = info.filePath();
        QString base = info.completeBaseName();
        run.interrupted = base.endsWith(QString::fromLatin1(PendingMark));
        run.undone = base.endsWith(QString::fromLatin1(UndoneMark));
        run.changes = dir.filePath(base + QString::fromLatin1(ChangesSuffix));
        if (run.interrupted)
            base.chop(static_cast<qsizetype>(qstrlen(PendingMark)));
        if (run.undone)
            base.chop(static_cast<qsizetype>(qstrlen(UndoneMark)));
        run.name = base;
        QFile file(run.summary);
        if (file.open(QIODevice::ReadOnly))
            run.lines = QString::fromUtf8(file.readAll()).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
        runs.push_back(std::move(run));
    }
    return runs;
}

} // namespace advrestore
