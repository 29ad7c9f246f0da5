#pragma once

#include <QByteArray>

#include <array>
#include <cstddef>
#include <memory>

namespace advrestore {

/// The program's one hash, XXH3 from Debian's libxxhash: 128 bits, fed piece by piece, for files
/// and records (their identity, their checksum); 64 bits over bytes held in one piece, for rows.
/// Both give what XXH3 gives over the same bytes whole, however they are cut.
class Hash128
{
public:
    using Digest = std::array<char, 16>; ///< big-endian, as XXH3's canonical form
    Hash128();
    ~Hash128();
    Hash128(const Hash128&) = delete;
    Hash128& operator=(const Hash128&) = delete;

    void add(const void* data, std::size_t size);
    Digest digest() const;

private:
    struct State;
    std::unique_ptr<State> m_state;
};

/// The 64-bit hash of bytes.
quint64 hash64(const void* data, std::size_t size);

/// The 128-bit hash of bytes, whole.
Hash128::Digest hash128(const void* data, std::size_t size);

} // namespace advrestore
