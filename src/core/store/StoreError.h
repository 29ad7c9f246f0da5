#pragma once

#include <QDir>
#include <QFileDevice>
#include <QString>

#include <stdexcept>

namespace advrestore {

/// The one error the table store raises: a message a person can act on (which file, which field,
/// what was wrong), and what kind of failure it is, for callers that act on the kind. Each kind's
/// message is built by one function below.
class StoreError : public std::runtime_error
{
public:
    enum class Kind {
        Other,            ///< none of the kinds below
        NotFound,         ///< a table file, a table or a field is not there
        InUse,            ///< another program holds a table
        ReadOnly,         ///< a file or folder the process may not write
        CannotRead,       ///< a table file the process may not open for reading
        DiskFull,         ///< no room left for a file
        Damaged,          ///< a file that is not what it should be
        KeyViolation,     ///< a change would give a keyed table two records with one key
        InvalidValue,     ///< a value a field cannot hold, or one that would change if written back
        Unsupported,      ///< what this program does not read or write (a format, a code page, a size)
        ChangedElsewhere, ///< another program changed a table during the run
        CannotWrite,      ///< a file could not be written for another reason
    };

    explicit StoreError(const QString& message) : StoreError(Kind::Other, message) {}
    StoreError(Kind kind, const QString& message)
        : std::runtime_error(message.toStdString()), m_kind(kind), m_message(message)
    {
    }
    Kind kind() const noexcept { return m_kind; }
    const QString& message() const noexcept { return m_message; }

private:
    Kind m_kind;
    QString m_message;
};

/// The message of the exception being handled, for a person: a store error's own text, and for
/// anything else what went wrong. Call it only inside a catch block.
QString currentFailureMessage();

/// "Table file <file> not found"
StoreError tableFileNotFoundError(const QString& path);
/// "Table <table> not found in <file>"
StoreError tableNotFoundError(const QString& table, const QString& path);
/// "Table file … cannot be read": it is there, but the process may not open it.
StoreError tableFileUnreadableError(const QString& path);
/// "<file> cannot be read: <the system's reason>": a file the program needs that it cannot read.
StoreError cannotReadError(const QString& path, const QString& reason);
/// "Field <field> of table <file> holds <value>, which is not <what>": a stored value of another type
/// than the run reads (an invalid value).
StoreError wrongTypeError(const QString& field, const QString& path, const QString& value, const QString& what);
/// "<file> cannot be opened in the middle of a transaction": every table is opened before it begins.
StoreError openedTooLateError(const QString& path);
/// "<file> is open for reading only": a change asked of a store that may only read.
StoreError readingOnlyError(const QString& path);
/// "Field <field> not found in table <file>"
StoreError fieldNotFoundError(const QString& field, const QString& path);
/// "<file> is in use by another program", and why it is known when that helps the operator.
StoreError inUseError(const QString& path, const QString& how = QString());
/// "<file> cannot be changed: the file or its folder is read-only"
StoreError readOnlyError(const QString& path);
/// "The disk holding <file> is full"
StoreError diskFullError(const QString& path);
/// "<file>: <what is wrong with it>"
StoreError damagedError(const QString& path, const QString& what);
/// "<file>: key violation: two records would have the primary key <key>; nothing was written"
StoreError keyViolationError(const QString& path, const QString& key);
/// "<where>: <why the value cannot be written>"
StoreError invalidValueError(const QString& where, const QString& why);
/// "<file>: <what this program does not handle>"
StoreError unsupportedError(const QString& path, const QString& what);
/// "<file> was changed by another program during the run; nothing was written. …"
StoreError changedElsewhereError(const QString& path);
/// "<file> cannot be read to its end; another program may have changed it during the run"
StoreError cutShortError(const QString& path);
/// "Cannot write <file>", with the reason when one is given.
StoreError cannotWriteError(const QString& path, const QString& reason = QString());
/// The warning of a change that was committed but that the system could not flush to the disk in
/// every respect: "The run was committed, but …", with what to check.
QString notDurableWarning(const QString& folder, const QString& reason);
/// A write to a file that failed, by its cause: the disk holding it is full, or "Cannot write
/// <file>: <the system's reason>". Call it at once after the failed call, before any other, so
/// that the system's reason is still the failure's. `device` is the file written, when known.
StoreError writeFailure(const QString& path, const QFileDevice* device = nullptr);
/// As writeFailure, for a temporary file of the run's working data: a full disk names its folder
/// and how to choose another.
StoreError workingDataFailure(const QString& path, const QFileDevice* device = nullptr);

} // namespace advrestore
