/*
 * Spreads a key of one or more words over the whole MT19937 state, as the reference init_by_array
 * does, and loads that state into a std::mt19937 through its seed sequence interface.
 */
#include "core/layers/mt19937_array_seed.h"

#include <stdexcept>

namespace vq {

Mt19937ArraySeed::Mt19937ArraySeed(const std::vector<std::uint32_t> &key)
{
    if (key.empty())
        throw std::invalid_argument("an MT19937 array seed needs at least one word");
    constexpr std::size_t n = std::mt19937::state_size;
    auto &mt = state;
    mt[0] = 19650218u;
    for (std::size_t i = 1; i < n; ++i)
        mt[i] = 1812433253u * (mt[i - 1] ^ (mt[i - 1] >> 30)) + std::uint32_t(i);

    std::size_t i = 1;
    std::size_t j = 0;
    // A short key gets 624 rounds with its words repeated, a longer one a round per word, so every
    // key word is mixed in.
    for (std::size_t k = std::max(n, key.size()); k > 0; --k) {
        mt[i] = (mt[i] ^ ((mt[i - 1] ^ (mt[i - 1] >> 30)) * 1664525u)) + key[j] + std::uint32_t(j);
        ++i;
        ++j;
        if (i >= n) {
            mt[0] = mt[n - 1];
            i = 1;
        }
        if (j >= key.size())
            j = 0;
    }
    // i carries over from the first pass: after 624 rounds it stands at 2, so this pass ends on
    // word 1.
    for (std::size_t k = n - 1; k > 0; --k) {
        mt[i] = (mt[i] ^ ((mt[i - 1] ^ (mt[i - 1] >> 30)) * 1566083941u)) - std::uint32_t(i);
        ++i;
        if (i >= n) {
            mt[0] = mt[n - 1];
            i = 1;
        }
    }
    mt[0] = 0x80000000u; // the most significant bit is set: the state is never all zero
}

std::mt19937 reference_mt19937(const std::vector<std::uint32_t> &key)
{
    Mt19937ArraySeed seed(key);
    std::mt19937 generator;
    generator.seed(seed);
    return generator;
}

} // namespace vq
