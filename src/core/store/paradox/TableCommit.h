#pragma once

#include "platform/Platform.h"
#include "store/FileIdentity.h"
#include "store/FolderLock.h"
#include "store/StoreHooks.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace advrestore {

/// What the writer of a commit learnt of a file as it went, which spares the commit reading it
/// again.
struct SeenWhileWriting
{
    /// The new file's identity, from its bytes as they were written.
    std::optional<FileIdentity> written;
    /// The old file's identity, from its bytes as the writer read them all, and its stamp from
    /// before that reading.
    std::optional<FileIdentity> read;
    platform::FileStamp stampBeforeRead;
};

/// A table file that a commit replaces by a new one.
struct ReplacedFile
{
    /// The file as the table names it; a link is replaced at its target, so that it stays a link.
    QString path;
    /// What the file held when the change was read from it (a missing file for a new one).
    FileIdentity readAs;
    /// The file whose owner and mode the new one takes, for a file that does not exist yet.
    QString identityFrom;
    /// The hold that has kept writers out since the file was read, if any; the commit takes it.
    platform::FileHold* hold = nullptr;
    /// What the writer learnt of the file, if anything: filled in by `write`.
    const SeenWhileWriting* seen = nullptr;
};

/// Takes the lock of a folder whose tables a change will replace, then completes or discards what
/// an interrupted writer left there: only the holder of the lock may. Raises StoreError naming
/// `shownTable` when another program holds the folder.
std::unique_ptr<FolderLock> lockForChange(const QString& folder, const QString& shownTable);

/// Before reading tables without writing: completes a swap that an interrupted writer left in
/// their folder, if nobody holds the folder's lock; otherwise leaves everything as it is.
void completeSwapForReading(const QString& folder);

/// A table file read for a change that will replace it.
struct ReadForChange
{
    /// Keeps other writers out (Windows) from the reading to the commit; none for a new file.
    std::unique_ptr<platform::FileHold> hold;
    /// What the file held when it was read.
    FileIdentity readAs;
};

/// Reads a table file that a change will replace, under the folder's lock: holds it against other
/// writers, calls `read` (which reads the file and gives the size it read), then records what the
/// file held, refusing one that changed while it was read. A missing file is a new one: `read`
/// alone.
ReadForChange readForChange(const QString& path, const std::function<qint64()>& read);

/// Holds a table file against other writers from its reading to its commit, waiting a moment for a
/// program that holds it; raises StoreError "<table> is in use by another program" after that.
void holdAgainstWriters(platform::FileHold& hold, const QString& path);

/// Refuses a table whose database engine lock files (PDOXUSRS.LCK, PARADOX.LCK, <table>.LCK) show
/// that a program of the engine holds it or may hold it: StoreError "in use", naming the lock file.
void requireNoEngineLocks(const QString& path);

/// Refuses a table file that has other names (hard links): the new file would take only this one.
void requireSingleName(const QString& path);

/// The one commit of changed table files: the new files are written beside the old ones, then,
/// once each old one still holds exactly what the change was read from and nobody else holds it
/// open (so that it can be replaced), the folder's swap journal records its commit point and moves
/// them in place. Until that point a failure leaves every table as it was. `write` writes every new file, whole, to the
/// temporary path given for each, in the order of `files`. Raises StoreError; the caller holds the
/// lock of the folder of the first file. Gives a warning for a person when the committed change
/// could not be made durable in every respect, otherwise nothing. `hooks`: its beforeSwap and
/// afterCommitRecord are called at their points.
QString commitTableFiles(const std::vector<ReplacedFile>& files,
                         const std::function<void(const std::vector<QString>& temps)>& write,
                         const StoreHooks& hooks = {});

} // namespace advrestore
