#include "FolderLock.h"

#include "BusyWait.h"
#include "StoreError.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QThread>

namespace advrestore {

QString FolderLock::pathIn(const QString& folder)
{
    return QDir(folder).filePath(QString::fromLatin1(FileName));
}

void FolderLock::acquire(const QString& folder, const QString& shownTable, std::optional<std::chrono::milliseconds> wait)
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
            if (!QFileInfo::exists(path) && !platform::mayWrite(path))
                throw readOnlyError(shownTable);
            throw StoreError(QStringLiteral("The lock file %1 cannot be opened: %2")
                                 .arg(QDir::toNativeSeparators(path), m_lock.error()));
        }
        if (deadline.hasExpired())
            throw inUseError(shownTable);
        QThread::msleep(50);
    }
}

bool FolderLock::tryExisting(const QString& folder)
{
    const QString path = pathIn(folder);
    return QFileInfo::exists(path) && m_lock.tryLock(path, false);
}

} // namespace advrestore
