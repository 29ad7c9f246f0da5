#include "FolderLock.h"

#include "BusyWait.h"
#include "StoreError.h"
#include "platform/Platform.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>

namespace advrestore {

QString FolderLock::pathIn(const QString& folder)
{
    return QDir(folder).filePath(QString::fromLatin1(FileName));
}

void FolderLock::acquire(const QString& folder, const QString& shownTable,
                         std::optional<std::chrono::milliseconds> wait)
{
    take(folder, shownTable, wait, true);
}

void FolderLock::shareIfPresent(const QString& folder, const QString& shownTable,
                                std::optional<std::chrono::milliseconds> wait)
{
    take(folder, shownTable, wait, false);
}

void FolderLock::take(const QString& folder, const QString& shownTable, std::optional<std::chrono::milliseconds> wait,
                      bool writer)
{
    const QString path = pathIn(folder);
    const QDeadlineTimer deadline(wait.value_or(busyWait()));
    for (;;) {
        if (!writer && !QFileInfo::exists(path) && !QFileInfo(path).isSymLink())
            return;
        if (m_lock.tryLock(path, writer, writer))
            return;
        if (!m_lock.error().isEmpty()) {
            const QFileInfo info(path);
            if (!info.exists() && !platform::mayWrite(path))
                throw readOnlyError(shownTable);
            // A file this user may not open needs the right given; a link or another kind of file
            // planted under its name, like any other failure to open it, the administrator.
            const bool planted = info.isSymLink() || (info.exists() && !info.isFile());
            const auto kind = !planted && writer && !platform::mayWrite(path) ? StoreError::Kind::ReadOnly
                              : !planted && !info.isReadable()                ? StoreError::Kind::CannotRead
                                                                              : StoreError::Kind::CannotWrite;
            throw StoreError(kind, QCoreApplication::translate("Store", "The lock file %1 cannot be opened: %2")
                                       .arg(QDir::toNativeSeparators(path), m_lock.error()));
        }
        if (deadline.hasExpired() || !pauseWhileWaiting(50))
            throw StoreError(StoreError::Kind::InUse,
                             QCoreApplication::translate("Store", "%1 is in use by another program: another "
                                                                  "advrestore works on the folder and holds %2")
                                 .arg(QDir::toNativeSeparators(shownTable), QDir::toNativeSeparators(path)));
    }
}

bool FolderLock::tryExisting(const QString& folder)
{
    const QString path = pathIn(folder);
    return QFileInfo::exists(path) && m_lock.tryLock(path, false);
}

} // namespace advrestore
