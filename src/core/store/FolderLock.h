#pragma once

#include "platform/Platform.h"

#include <QString>

#include <chrono>
#include <optional>

namespace advrestore {

/// Makes one process at a time the writer of a database folder: an exclusive lock on a lock file
/// of our own in the folder (readers share it, so that none reads a table a writer is replacing), which the system
/// releases when the holder ends, however it ends. The file stays in the folder: deleting a lock file that others may
/// have open would let two processes hold "the" lock on two different files.
class FolderLock
{
public:
    /// The lock file in the folder.
    static constexpr const char* FileName = "advrestore.lock";
    FolderLock() = default;
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

    /// Takes the folder's lock, creating its file when missing, waiting up to `wait` (busyWait()
    /// when not given) for another holder. Raises StoreError "<table> is in use by another
    /// program: another advrestore works on the folder and holds <lock file>" (in use) when the
    /// wait runs out, or naming the reason when the lock file cannot be made or opened (a link or
    /// another kind of file under its name: cannot write; no right: read-only or cannot read).
    void acquire(const QString& folder, const QString& shownTable, std::optional<std::chrono::milliseconds> wait = {});

    /// Takes the lock at once if its file already exists and nobody holds it; creates nothing.
    bool tryExisting(const QString& folder);

    /// For a reader: shares the lock with other readers, waiting up to `wait` for a writer to
    /// finish. A folder without the lock file has had no writer and is read as it is; nothing is
    /// created, so a reader needs no right to write the folder; waits as acquire(). Raises
    /// StoreError as acquire() does.
    void shareIfPresent(const QString& folder, const QString& shownTable,
                        std::optional<std::chrono::milliseconds> wait = {});

    void release() { m_lock.unlock(); }

    /// The lock file of a folder.
    static QString pathIn(const QString& folder);

private:
    void take(const QString& folder, const QString& shownTable, std::optional<std::chrono::milliseconds> wait,
              bool writer);

    platform::FileLock m_lock;
};

} // namespace advrestore
