#include "FileIdentity.h"

#include "StoreError.h"

#include <QFile>
#include <QtEndian>

#define XXH_INLINE_ALL
#include <xxhash.h>

namespace advrestore {

namespace {

constexpr int DigestSize = 16;
constexpr qint64 ReadSize = qint64{1} << 20;

XXH3_state_t* state(void* p)
{
    return static_cast<XXH3_state_t*>(p);
}

} // namespace

IdentityHasher::IdentityHasher() : m_state(XXH3_createState())
{
    if (!m_state)
        throw std::bad_alloc();
    XXH3_128bits_reset(state(m_state));
}

IdentityHasher::~IdentityHasher()
{
    XXH3_freeState(state(m_state));
}

void IdentityHasher::add(const char* data, qint64 length)
{
    XXH3_128bits_update(state(m_state), data, static_cast<std::size_t>(length));
    m_size += length;
}

FileIdentity IdentityHasher::identity() const
{
    XXH128_canonical_t canonical;
    XXH128_canonicalFromHash(&canonical, XXH3_128bits_digest(state(m_state)));
    return {m_size, QByteArray(reinterpret_cast<const char*>(canonical.digest), DigestSize)};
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
