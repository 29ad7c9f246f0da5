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

QString shown(const QString& path)
{
    return QDir::toNativeSeparators(path);
}

} // namespace

RunRecord::RunRecord(const QString& folder, const QDateTime& when, QChar separator)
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
    for (const QString& name : dir.entryList({QStringLiteral("*.pending.csv")}, QDir::Files)) {
        if (!QFileInfo::exists(dir.filePath(name.chopped(4) + QStringLiteral(".txt"))))
            QFile::remove(dir.filePath(name));
    }
    // Two runs within one millisecond are not possible: each holds the folder's lock.
    m_name = when.toString(QStringLiteral("yyyy-MM-dd_HH-mm-ss-zzz"));
    m_changesFile.setFileName(path(QStringLiteral(".csv"), true));
    if (!m_changesFile.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw writeFailure(m_changesFile.fileName(), &m_changesFile);
    m_changesFile.setPermissions(m_fileRights);
    m_csv = std::make_unique<ChangeCsv>(m_changesFile, separator);
}

RunRecord::~RunRecord()
{
    if (m_confirmed)
        return;
    m_changesFile.close();
    QFile::remove(path(QStringLiteral(".csv"), true));
    QFile::remove(path(QStringLiteral(".txt"), true));
}

QString RunRecord::path(const QString& suffix, bool pending) const
{
    return QDir(m_dir).filePath(m_name + (pending ? QString::fromLatin1(PendingMark) : QString()) + suffix);
}

void RunRecord::finish(const QStringList& summary)
{
    if (!m_csv->flush() || !m_changesFile.flush())
        throw writeFailure(m_changesFile.fileName(), &m_changesFile);
    m_changesFile.close();
    if (!platform::syncFile(m_changesFile.fileName()))
        throw writeFailure(m_changesFile.fileName());
    QFile file(path(QStringLiteral(".txt"), true));
    QStringList lines = summary;
    lines << QStringLiteral("Changes row by row: %1 (%2)")
                 .arg(m_csv->changes())
                 .arg(QFileInfo(path(QStringLiteral(".csv"), false)).fileName());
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
    for (const QString& suffix : {QStringLiteral(".csv"), QStringLiteral(".txt")}) {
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

std::vector<RunRecord::Entry> RunRecord::history(const QString& folder)
{
    const QDir dir(QDir(folder).filePath(QString::fromLatin1(FolderName)));
    std::vector<Entry> runs;
    for (const QFileInfo& info : dir.entryInfoList({QStringLiteral("*.txt")}, QDir::Files, QDir::Name | QDir::Reversed)) {
        Entry run;
        run.summary = info.filePath();
        QString base = info.completeBaseName();
        run.interrupted = base.endsWith(QString::fromLatin1(PendingMark));
        run.changes = dir.filePath(base + QStringLiteral(".csv"));
        if (run.interrupted)
            base.chop(static_cast<qsizetype>(qstrlen(PendingMark)));
        run.name = base;
        QFile file(run.summary);
        if (file.open(QIODevice::ReadOnly))
            run.lines = QString::fromUtf8(file.readAll()).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
        runs.push_back(std::move(run));
    }
    return runs;
}

} // namespace advrestore
