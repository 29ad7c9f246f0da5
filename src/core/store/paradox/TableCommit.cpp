#include "TableCommit.h"

#include "SwapJournal.h"
#include "platform/Platform.h"
#include "store/BusyWait.h"
#include "store/StoreError.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>

#include <memory>
#include <optional>

namespace advrestore {

namespace {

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

void requireNoEngineLocks(const QString& path)
{
    const QFileInfo info(path);
    const QDir dir = info.dir();
    const QString table = info.completeBaseName() + QStringLiteral(".LCK");
    for (const QString& name : dir.entryList(QDir::Files | QDir::System | QDir::Hidden)) {
        if (name.compare(QStringLiteral("PDOXUSRS.LCK"), Qt::CaseInsensitive) != 0 &&
            name.compare(QStringLiteral("PARADOX.LCK"), Qt::CaseInsensitive) != 0 &&
            name.compare(table, Qt::CaseInsensitive) != 0)
            continue;
        // The database engine keeps these files open while it works with the folder; one that
        // nobody holds was left by a program that ended, and means nothing.
        switch (platform::lockFileState(dir.filePath(name))) {
        case platform::LockFileState::LeftBehind:
            break;
        case platform::LockFileState::Held:
            throw inUseError(
                path, QCoreApplication::translate(
                          "Store", "the table is in use by another program, which holds the lock file %1. Close the "
                                   "programs that use the database, then try again")
                          .arg(name));
        case platform::LockFileState::Unknown:
            throw inUseError(path, QCoreApplication::translate(
                                       "Store",
                                       "the table may be in use by another program: the lock file %1 is in the folder. "
                                       "Close the programs that use the database; if none of them runs, the lock file "
                                       "was left by one that stopped and can be deleted")
                                       .arg(name));
        }
    }
}

void requireSingleName(const QString& path)
{
    const int names = platform::hardLinkCount(QFileInfo(path).canonicalFilePath());
    if (names > 1)
        throw unsupportedError(path, QCoreApplication::translate(
                                         "Store", "the file has %1 names (hard links); a change replaces it by a new "
                                                  "file under this name only, which would part them. Keep one name "
                                                  "and run again")
                                         .arg(names));
}

QString commitTableFiles(const std::vector<ReplacedFile>& files,
                         const std::function<void(const std::vector<QString>& temps)>& write, const StoreHooks& hooks)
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
            throw cannotWriteError(entry.temp,
                                   QCoreApplication::translate("Store", "its owner and access rights cannot be set"));
        if (!platform::syncFile(entry.temp))
            throw cannotWriteError(entry.temp, platform::lastSystemError());
        const SeenWhileWriting* seen = files[i].seen;
        entry.after = seen && seen->written ? *seen->written : FileIdentity::of(entry.temp);
    }
    if (hooks.beforeSwap)
        hooks.beforeSwap();

    // Each old file must still hold what the change was read from: whatever another program wrote
    // since, even keeping the file's size and time, is kept, and nothing is replaced. Then it is
    // held alone, since Windows replaces no file that another program has open; a reader holds a
    // table for a moment and is waited for, and after it the file is checked again. The stamp is
    // taken before the file is read: a write that lands in a part already read shows in it.
    std::vector<std::unique_ptr<platform::FileHold>> ownHolds;
    std::vector<platform::FileStamp> checked(files.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
        platform::FileHold* hold = files[i].hold;
        if (!hold)
            hold = ownHolds.emplace_back(std::make_unique<platform::FileHold>()).get();
        const QDeadlineTimer deadline(busyWait());
        for (;;) {
            holdAgainstWriters(*hold, entries[i].target);
            checked[i] = platform::fileStamp(entries[i].target);
            // Read whole by the writer, and untouched since: what it read is what it holds.
            const SeenWhileWriting* seen = files[i].seen;
            const bool readWhole = seen && seen->read && seen->stampBeforeRead == checked[i];
            if ((readWhole ? *seen->read : FileIdentity::of(entries[i].target)) != files[i].readAs)
                throw changedElsewhereError(files[i].path);
            if (hold->alone(entries[i].target) != platform::FileHold::Result::InUse)
                break;
            if (deadline.hasExpired() || !pauseWhileWaiting(50))
                throw inUseError(files[i].path);
        }
    }
    // A program of the database engine that came to the tables during the run holds its lock
    // files now: it may have read a table the swap would pull away from under it.
    for (const ReplacedFile& file : files)
        requireNoEngineLocks(file.path);

    // The commit point: from here on the new files win whatever happens next, unless the last
    // look finds a write since the check. It comes after the journal's flush, so that what
    // remains open is only the moment from it to the moves. Should the process end before the
    // commit is withdrawn, the next opening finds the changed file and completes nothing.
    journal.commit(entries);
    const auto changedSinceChecked = [&]() -> std::optional<std::size_t> {
        for (std::size_t i = 0; i < files.size(); ++i)
            if (platform::fileStamp(entries[i].target) != checked[i])
                return i;
        return std::nullopt;
    };
    if (hooks.afterCommitRecord)
        hooks.afterCommitRecord();
    if (const auto changed = changedSinceChecked()) {
        journal.withdraw();
        throw changedElsewhereError(files[*changed].path);
    }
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
    const platform::FileStamp before = platform::fileStamp(key);
    const qint64 size = read();
    // What the commit checks the file against: another program's change, even one that keeps the
    // file's size and time, then stops the change instead of being overwritten. A write while the
    // file was read or hashed shows in its stamp.
    opened.readAs = FileIdentity::of(key);
    if (platform::fileStamp(key) != before || opened.readAs.size != size)
        throw changedElsewhereError(path);
    return opened;
}

void holdAgainstWriters(platform::FileHold& hold, const QString& path)
{
    const QDeadlineTimer deadline(busyWait());
    while (hold.againstWriters(path) == platform::FileHold::Result::InUse) {
        if (deadline.hasExpired() || !pauseWhileWaiting(50))
            throw inUseError(path);
    }
}

} // namespace advrestore
