#include "Hash.h"

#include <cstring>
#include <new>

#define XXH_INLINE_ALL
#include <xxhash.h>

namespace advrestore {

namespace {

Hash128::Digest canonical(XXH128_hash_t hash)
{
    XXH128_canonical_t bytes;
    XXH128_canonicalFromHash(&bytes, hash);
    Hash128::Digest digest;
    static_assert(sizeof bytes.digest == std::tuple_size_v<Hash128::Digest>);
    std::memcpy(digest.data(), bytes.digest, digest.size());
    return digest;
}

} // namespace

struct Hash128::State
{
    XXH3_state_t state;
};

Hash128::Hash128() : m_state(std::make_unique<State>())
{
    XXH3_128bits_reset(&m_state->state);
}

Hash128::~Hash128() = default;

void Hash128::add(const void* data, std::size_t size)
{
    XXH3_128bits_update(&m_state->state, data, size);
}

Hash128::Digest Hash128::digest() const
{
    return canonical(XXH3_128bits_digest(&m_state->state));
}

quint64 hash64(const void* data, std::size_t size)
{
    return XXH3_64bits(data, size);
}

Hash128::Digest hash128(const void* data, std::size_t size)
{
    return canonical(XXH3_128bits(data, size));
}

} // namespace advrestore
