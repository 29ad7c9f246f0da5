#pragma once

#include <QDir>
#include <QString>

#include <stdexcept>

namespace advrestore {

/// The one error the table store raises: a message a person can act on (which file, which field,
/// what was wrong).
class StoreError : public std::runtime_error
{
public:
    explicit StoreError(const QString& message) : std::runtime_error(message.toStdString()), m_message(message) {}
    const QString& message() const noexcept { return m_message; }

private:
    QString m_message;
};

/// The message of the exception being handled, for a person: a store error's own text, and for
/// anything else what went wrong. Call it only inside a catch block.
QString currentFailureMessage();

/// "<file> is in use by another program"
inline StoreError inUseError(const QString& path)
{
    return StoreError(QDir::toNativeSeparators(path) + QStringLiteral(" is in use by another program"));
}

/// "<file> cannot be changed: the file or its folder is read-only"
inline StoreError readOnlyError(const QString& path)
{
    return StoreError(QDir::toNativeSeparators(path) +
                      QStringLiteral(" cannot be changed: the file or its folder is read-only"));
}

} // namespace advrestore
