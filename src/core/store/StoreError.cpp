#include "StoreError.h"

#include "platform/Platform.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QStorageInfo>

#include <new>

namespace advrestore {

namespace {

// The store's messages in the user's language, as the program's translation gives them.
QString tr(const char* text)
{
    return QCoreApplication::translate("Store", text);
}

QString shown(const QString& path)
{
    return QDir::toNativeSeparators(path);
}

} // namespace

QString currentFailureMessage()
{
    try {
        throw;
    } catch (const StoreError& error) {
        return error.message();
    } catch (const std::bad_alloc&) {
        return tr("There is not enough memory for the work; the tables are as they were");
    } catch (const std::exception& error) {
        return QString::fromLocal8Bit(error.what());
    } catch (...) {
        return tr("An unexpected error stopped the work; the tables are as they were");
    }
}

StoreError tableFileNotFoundError(const QString& path)
{
    return StoreError(StoreError::Kind::NotFound, tr("Table file %1 not found").arg(shown(path)));
}

StoreError tableFileUnreadableError(const QString& path)
{
    return StoreError(StoreError::Kind::CannotRead, tr("Table file %1 cannot be read").arg(shown(path)));
}

StoreError cannotReadError(const QString& path, const QString& reason)
{
    return StoreError(StoreError::Kind::CannotRead, tr("%1 cannot be read: %2").arg(shown(path), reason));
}

StoreError wrongTypeError(const QString& field, const QString& path, const QString& value, const QString& what)
{
    return StoreError(StoreError::Kind::InvalidValue,
                      tr("Field %1 of table %2 holds %3, which is not %4").arg(field, shown(path), value, what));
}

StoreError openedTooLateError(const QString& path)
{
    return StoreError(
        QCoreApplication::translate("Store", "%1 cannot be opened in the middle of a transaction").arg(shown(path)));
}

StoreError readingOnlyError(const QString& path)
{
    return StoreError(QCoreApplication::translate("Store", "%1 is open for reading only").arg(shown(path)));
}

StoreError tableNotFoundError(const QString& table, const QString& path)
{
    return StoreError(StoreError::Kind::NotFound, tr("Table %1 not found in %2").arg(table, shown(path)));
}

StoreError fieldNotFoundError(const QString& field, const QString& path)
{
    return StoreError(StoreError::Kind::NotFound, tr("Field %1 not found in table %2").arg(field, shown(path)));
}

StoreError inUseError(const QString& path, const QString& how)
{
    return StoreError(StoreError::Kind::InUse, how.isEmpty() ? tr("%1 is in use by another program").arg(shown(path))
                                                             : shown(path) + QStringLiteral(": ") + how);
}

StoreError readOnlyError(const QString& path)
{
    return StoreError(StoreError::Kind::ReadOnly,
                      tr("%1 cannot be changed: the file or its folder is read-only").arg(shown(path)));
}

StoreError diskFullError(const QString& path)
{
    return StoreError(StoreError::Kind::DiskFull, tr("The disk holding %1 is full").arg(shown(path)));
}

StoreError damagedError(const QString& path, const QString& what)
{
    return StoreError(StoreError::Kind::Damaged, shown(path) + QStringLiteral(": ") + what);
}

StoreError keyViolationError(const QString& path, const QString& key)
{
    return StoreError(
        StoreError::Kind::KeyViolation,
        tr("%1: key violation: two records would have the primary key %2; nothing was written").arg(shown(path), key));
}

StoreError invalidValueError(const QString& where, const QString& why)
{
    return StoreError(StoreError::Kind::InvalidValue, where + QStringLiteral(": ") + why);
}

StoreError unsupportedError(const QString& path, const QString& what)
{
    return StoreError(StoreError::Kind::Unsupported, shown(path) + QStringLiteral(": ") + what);
}

StoreError cutShortError(const QString& path)
{
    return StoreError(
        StoreError::Kind::ChangedElsewhere,
        tr("%1 cannot be read to its end; another program may have changed it during the run").arg(shown(path)));
}

StoreError changedElsewhereError(const QString& path)
{
    return StoreError(StoreError::Kind::ChangedElsewhere,
                      tr("%1 was changed by another program during the run; nothing was written. Close the "
                         "programs that use the database and run again")
                          .arg(shown(path)));
}

StoreError cannotWriteError(const QString& path, const QString& reason)
{
    return StoreError(StoreError::Kind::CannotWrite, reason.isEmpty()
                                                         ? tr("Cannot write %1").arg(shown(path))
                                                         : tr("Cannot write %1: %2").arg(shown(path), reason));
}

QString notDurableWarning(const QString& folder, const QString& reason)
{
    return tr("The run was committed, but the system reported an error when making it durable "
              "(flushing the folder %1: %2). Check the disk: the tables may lose the run's changes if "
              "the system stops before it writes them out")
        .arg(shown(folder), reason);
}

namespace {

struct Cause
{
    bool diskFull;
    bool denied; // no right to write there: for a person to give, not a failure of the system
    QString reason;
};

Cause causeOf(const QString& path, const QFileDevice* device)
{
    // Taken first: anything called later may overwrite the system's reason.
    const bool full = platform::lastErrorIsDiskFull();
    const bool denied = platform::lastErrorIsDenied();
    const QString systemReason = platform::lastSystemError();
    // A short write leaves Qt's own error unset ("Unknown error"); the system knows the cause.
    const bool deviceKnows =
        device && device->error() != QFileDevice::NoError && device->error() != QFileDevice::UnspecifiedError;
    const QStorageInfo storage(QFileInfo(path).absolutePath());
    return {full || (storage.isValid() && storage.bytesAvailable() == 0), denied && !full,
            deviceKnows ? device->errorString() : systemReason};
}

} // namespace

StoreError writeFailure(const QString& path, const QFileDevice* device)
{
    const Cause cause = causeOf(path, device);
    if (cause.diskFull)
        return diskFullError(path);
    if (cause.denied)
        return StoreError(StoreError::Kind::ReadOnly, tr("Cannot write %1: %2").arg(shown(path), cause.reason));
    return cannotWriteError(path, cause.reason);
}

StoreError workingDataFailure(const QString& path, const QFileDevice* device)
{
    const Cause cause = causeOf(path, device);
    const QString folder = QFileInfo(path).absolutePath();
    if (cause.diskFull)
        return StoreError(StoreError::Kind::DiskFull,
                          tr("The disk holding %1, the folder of the run's working data, is full; free "
                             "space there or name another folder in TMPDIR")
                              .arg(shown(folder)));
    return StoreError(StoreError::Kind::CannotWrite,
                      tr("Cannot keep the run's working data in %1: %2").arg(shown(path), cause.reason));
}

} // namespace advrestore
