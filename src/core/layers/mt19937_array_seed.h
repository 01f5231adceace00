#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <random>
#include <vector>

namespace vq {

// A seed sequence that hands std::mt19937 the state of the generator's reference array
// initialisation (init_by_array), so that its outputs match the reference generator for the same
// key. std::mt19937(seed) and std::seed_seq both produce different states.
class Mt19937ArraySeed
{
public:
    using result_type = std::uint_least32_t;

    // The key must hold at least one word.
    explicit Mt19937ArraySeed(const std::vector<std::uint32_t> &key);

    // std::mt19937 asks for exactly its state size of words.
    template <typename Iterator> void generate(Iterator begin, Iterator end) const
    {
        std::copy_n(state.begin(),
                    std::min<std::ptrdiff_t>(end - begin, std::ptrdiff_t(state.size())), begin);
    }

private:
    std::array<std::uint32_t, std::mt19937::state_size> state{};
};

// A generator in the reference state for the key.
std::mt19937 reference_mt19937(const std::vector<std::uint32_t> &key);

} // namespace vq
