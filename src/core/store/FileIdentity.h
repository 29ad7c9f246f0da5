#pragma once

#include "Hash.h"

#include <QByteArray>
#include <QString>

namespace advrestore {

/// What a file holds, told by its size and a 128-bit hash of every byte: two files with one
/// identity hold the same bytes. The hash (XXH3) is the same on every machine, so an identity
/// written into a file by one process can be checked by another.
struct FileIdentity
{
    /// -1 for a file that does not exist.
    qint64 size = -1;
    QByteArray digest;

    bool exists() const { return size >= 0; }
    bool operator==(const FileIdentity&) const = default;

    /// The identity of a file as it is now: a missing file has the identity of a missing file.
    /// Raises StoreError when the file exists but cannot be read to its end.
    static FileIdentity of(const QString& path);

    /// Appends the identity to `out` in a fixed layout of 25 bytes.
    void appendTo(QByteArray& out) const;
    /// Reads an identity written by appendTo at `at`, moving `at` past it; false when the bytes end.
    static bool readFrom(const QByteArray& bytes, qsizetype& at, FileIdentity& identity);
};

/// Hashes bytes as they are written, giving the identity of the file they make up.
class IdentityHasher
{
public:
    void add(const char* data, qint64 length);
    FileIdentity identity() const;

private:
    Hash128 m_hash;
    qint64 m_size = 0;
};

} // namespace advrestore
