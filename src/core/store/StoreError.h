#pragma once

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

} // namespace advrestore
