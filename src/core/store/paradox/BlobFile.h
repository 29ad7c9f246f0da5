#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QTemporaryFile>

#include <memory>
#include <optional>
#include <vector>

namespace advrestore::paradox {

/// A table's blob file (.MB): the contents a record's blob pointer names, read from the file when
/// asked for, and the blobs a change adds, kept in a temporary file until the commit writes a new
/// blob file of the old one followed by them, with the blobs of the rows the change removed freed
/// as the engine frees them. A freed place is not reused by this program. Raises StoreError.
class BlobFile
{
public:
    /// The blob file beside the table at `tablePath` (which need not exist yet).
    explicit BlobFile(QString tablePath);
    ~BlobFile();
    BlobFile(const BlobFile&) = delete;
    BlobFile& operator=(const BlobFile&) = delete;

    /// The contents a pointer (its offset and length) names; nothing when the file, the block or
    /// the blob is not there.
    std::optional<QByteArray> read(quint32 offset, quint32 length);
    /// Adds a blob after the file's end, in blocks of its own or, when small, in a block it
    /// shares with the other small ones a change adds; gives the pointer's offset and
    /// modification number.
    std::pair<quint32, quint16> add(const QByteArray& contents);

    /// Frees, when the file is written, the blob a removed row's pointer names (its offset,
    /// length and modification number); a pointer that does not name a blob of the file as it is
    /// frees nothing.
    void release(quint32 offset, quint32 length, quint16 modification);
    /// Whether the file is there.
    bool exists() { return open(); }

    /// Whether blobs were added or freed since the file was read or last written.
    bool changed() const { return m_addedSize > 0 || !m_released.empty(); }
    /// The blob file: the one beside the table, or the name a new one takes.
    const QString& path() const { return m_path; }
    /// Writes the new blob file to `to` (which must not exist): the old one, or a new header,
    /// then the added blobs; closes the old one, which the commit replaces.
    void write(const QString& to);
    /// Forgets the added blobs.
    void discard();

private:
    bool open();
    qint64 base();
    void grow(const QByteArray& blocks);
    struct Released
    {
        quint32 offset;
        quint32 length;
        quint16 modification;
    };
    static void free(QFile& file, const Released& blob);
    static void joinFreeBlocks(QFile& file);

    QString m_tablePath;
    QString m_path;
    std::unique_ptr<QFile> m_file;
    bool m_opened = false;
    qint64 m_oldSize = 0;
    quint16 m_modification = 0; // the file's modification count, once more for the added blobs
    std::unique_ptr<QTemporaryFile> m_added;
    qint64 m_addedSize = 0;
    // The block the small blobs share now, in m_added (-1: none yet), its next entry and chunk.
    qint64 m_sharedAt = -1;
    int m_sharedIndex = 0;
    qint64 m_sharedChunk = 0;
    std::vector<Released> m_released;
};

} // namespace advrestore::paradox
