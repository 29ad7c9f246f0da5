#include "TableCommit.h"

#include "SwapJournal.h"
#include "platform/Platform.h"
#include "store/BusyWait.h"
#include "store/StoreError.h"
#include "store/StoreHooks.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QThread>

#include <memory>

namespace advrestore {

namespace {

// What the system says of a file without reading it: any write changes it.
struct FileStamp
{
    qint64 size = -1;
    QDateTime modified;
    QDateTime changed;

    static FileStamp of(const QString& path)
    {
        const QFileInfo info(path);
        if (!info.exists())
            return {};
        return {info.size(), info.lastModified(), info.metadataChangeTime()};
    }
    bool operator==(const FileStamp&) const = default;
};

QString targetOf(const ReplacedFile& file, const QString& firstTarget)
{
    const QString canonical = QFileInfo(file.path).canonicalFilePath();
    if (!canonical.isEmpty())
        return canonical;
    // A file that does not exist yet is written beside the first table's target.
    return firstTarget.isEmpty() ? QFileInfo(file.path).absoluteFilePath()
                                 : QFileInfo(firstTarget).dir().filePath(QFileInfo(file.path).fileName());
}

} // namespace

void requireSingleName(const QString& path)
{
    const int names = platform::hardLinkCount(QFileInfo(path).canonicalFilePath());
    if (names > 1)
        throw unsupportedError(path, QStringLiteral("the file has %1 names (hard links); a change replaces it by a new "
                                                    "file under this name only, which would part them. Keep one name "
                                                    "and run again")
                                         .arg(names));
}

QString commitTableFiles(const std::vector<ReplacedFile>& files,
                         const std::function<void(const std::vector<QString>& temps)>& write)
{
    if (files.empty())
        return {};
    std::vector<SwapJournal::Entry> entries;
    for (const ReplacedFile& file : files) {
        const QString target = targetOf(file, entries.empty() ? QString() : entries.front().target);
        requireSingleName(file.path);
        // Said now rather than after the new files are written; checked again at the end.
        if (QFileInfo(target).size() != (file.readAs.exists() ? file.readAs.size : 0) &&
            (file.readAs.exists() || QFileInfo::exists(target)))
            throw changedElsewhereError(file.path);
        entries.push_back({target, SwapJournal::tempNameFor(target), file.readAs, {}});
    }

    SwapJournal journal(QFileInfo(entries.front().target).absolutePath());
    journal.prepare(entries);
    std::vector<QString> temps;
    for (const SwapJournal::Entry& entry : entries)
        temps.push_back(entry.temp);
    try {
        write(temps);
    } catch (const StoreError& error) {
        // The operator knows the table, not our temporary name beside it.
        if (error.kind() != StoreError::Kind::DiskFull)
            throw;
        for (std::size_t i = 0; i < temps.size(); ++i)
            if (error.message().contains(QDir::toNativeSeparators(temps[i])))
                throw diskFullError(files[i].path);
        throw;
    }
    for (std::size_t i = 0; i < files.size(); ++i) {
        SwapJournal::Entry& entry = entries[i];
        const QString& identitySource =
            QFileInfo::exists(entry.target) || files[i].identityFrom.isEmpty() ? entry.target : files[i].identityFrom;
        if (!platform::copyFileIdentity(identitySource, entry.temp))
            throw cannotWriteError(entry.temp, QStringLiteral("its owner and access rights cannot be set"));
        if (!platform::syncFile(entry.temp))
            throw cannotWriteError(entry.temp, platform::lastSystemError());
        entry.after = FileIdentity::of(entry.temp);
    }
    if (storeHooks().beforeSwap)
        storeHooks().beforeSwap();

    // Each old file must still hold what the change was read from: whatever another program wrote
    // since, even keeping the file's size and time, is kept, and nothing is replaced. Then it is
    // held alone, since Windows replaces no file that another program has open; a reader holds a
    // table for a moment and is waited for, and after it the file is checked again.
    std::vector<std::unique_ptr<platform::FileHold>> ownHolds;
    std::vector<FileStamp> checked;
    for (std::size_t i = 0; i < files.size(); ++i) {
        platform::FileHold* hold = files[i].hold;
        if (!hold)
            hold = ownHolds.emplace_back(std::make_unique<platform::FileHold>()).get();
        const QDeadlineTimer deadline(busyWait());
        for (;;) {
            holdAgainstWriters(*hold, entries[i].target);
            if (FileIdentity::of(entries[i].target) != files[i].readAs)
                throw changedElsewhereError(files[i].path);
            if (hold->alone(entries[i].target) != platform::FileHold::Result::InUse)
                break;
            if (deadline.hasExpired())
                throw inUseError(files[i].path);
            QThread::msleep(50);
        }
        checked.push_back(FileStamp::of(entries[i].target));
    }
    // Reading the other files took a while: a write since a file's check shows in its change time,
    // which no program can set back (POSIX), so what remains open is the moment from here to the move.
    for (std::size_t i = 0; i < files.size(); ++i)
        if (FileStamp::of(entries[i].target) != checked[i])
            throw changedElsewhereError(files[i].path);

    // The commit point: from here on the new files win whatever happens next.
    journal.commit(entries);
    for (const ReplacedFile& file : files)
        if (file.hold)
            file.hold->letReplace();
    for (const auto& hold : ownHolds)
        hold->letReplace();
    const QString warning = journal.complete();
    for (const ReplacedFile& file : files)
        if (file.hold)
            file.hold->release();
    return warning;
}

std::unique_ptr<FolderLock> lockForChange(const QString& folder, const QString& shownTable)
{
    auto lock = std::make_unique<FolderLock>();
    lock->acquire(folder, shownTable);
    SwapJournal::recover(folder);
    return lock;
}

void completeSwapForReading(const QString& folder)
{
    if (!SwapJournal::pending(folder))
        return;
    FolderLock lock;
    if (lock.tryExisting(folder))
        SwapJournal::recover(folder);
}

ReadForChange readForChange(const QString& path, const std::function<qint64()>& read)
{
    const QString key = QFileInfo(path).absoluteFilePath();
    ReadForChange opened;
    if (!QFileInfo::exists(key)) {
        read();
        return opened;
    }
    // Another program that holds the table is found now, before any work.
    opened.hold = std::make_unique<platform::FileHold>();
    holdAgainstWriters(*opened.hold, key);
    const QFileInfo before(key);
    const qint64 size = read();
    // What the commit checks the file against: another program's change, even one that keeps the
    // file's size and time, then stops the change instead of being overwritten.
    opened.readAs = FileIdentity::of(key);
    const QFileInfo after(key);
    if (after.size() != before.size() || after.lastModified() != before.lastModified() || opened.readAs.size != size)
        throw changedElsewhereError(path);
    return opened;
}

void holdAgainstWriters(platform::FileHold& hold, const QString& path)
{
    const QDeadlineTimer deadline(busyWait());
    while (hold.againstWriters(path) == platform::FileHold::Result::InUse) {
        if (deadline.hasExpired())
            throw inUseError(path);
        QThread::msleep(50);
    }
}

} // namespace advrestore
