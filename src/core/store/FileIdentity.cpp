#include "FileIdentity.h"

#include "StoreError.h"

#include <QFile>
#include <QtEndian>

namespace advrestore {

namespace {

constexpr int DigestSize = 16;
constexpr qint64 ReadSize = qint64{1} << 20;

} // namespace

void IdentityHasher::add(const char* data, qint64 length)
{
    m_hash.add(data, static_cast<std::size_t>(length));
    m_size += length;
}

FileIdentity IdentityHasher::identity() const
{
    const Hash128::Digest digest = m_hash.digest();
    return {m_size, QByteArray(digest.data(), DigestSize)};
}

FileIdentity FileIdentity::of(const QString& path)
{
    QFile file(path);
    if (!file.exists())
        return {};
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        throw cannotReadError(path, file.errorString());
    IdentityHasher hasher;
    QByteArray buffer(ReadSize, Qt::Uninitialized);
    for (;;) {
        const qint64 got = file.read(buffer.data(), buffer.size());
        if (got < 0)
            throw cannotReadError(path, file.errorString());
        if (got == 0)
            break;
        hasher.add(buffer.constData(), got);
    }
    return hasher.identity();
}

void FileIdentity::appendTo(QByteArray& out) const
{
    char bytes[8];
    qToLittleEndian(static_cast<qint64>(size), bytes);
    out.append(bytes, 8);
    out.append(char(digest.size() == DigestSize ? 1 : 0));
    out += digest.size() == DigestSize ? digest : QByteArray(DigestSize, '\0');
}

bool FileIdentity::readFrom(const QByteArray& bytes, qsizetype& at, FileIdentity& identity)
{
    if (at + 9 + DigestSize > bytes.size())
        return false;
    identity.size = qFromLittleEndian<qint64>(bytes.constData() + at);
    identity.digest = bytes[at + 8] ? bytes.mid(at + 9, DigestSize) : QByteArray();
    at += 9 + DigestSize;
    return true;
}

} // namespace advrestore
