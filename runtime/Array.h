#pragma once
// Patchkit::array: the fixed-size array the generated code returns small groups of values in
// (the two output lists of a list de-interleaver). It holds one spare element after the N
// elements; an index past the end reaches the spare instead of memory beyond the object.

#include <cstddef>

namespace Patchkit {

template <typename T, std::size_t N>
struct array {
    T& operator[](std::size_t i) noexcept { return i < N ? elements[i] : spare; }
    const T& operator[](std::size_t i) const noexcept { return i < N ? elements[i] : spare; }

    static constexpr std::size_t size() noexcept { return N; }
    T* begin() noexcept { return elements; }
    T* end() noexcept { return elements + N; }
    const T* begin() const noexcept { return elements; }
    const T* end() const noexcept { return elements + N; }

    // Destroyed in reverse order of declaration: the spare first, then the elements from the
    // last to the first.
    T elements[N]{};
    T spare{};
};

} // namespace Patchkit
