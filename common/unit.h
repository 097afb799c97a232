// unit.h - the source unit name of the calling .cpp file (its file stem), computed at compile time.
#pragma once

#include <cstddef>

namespace talv::detail {

template <std::size_t N>
struct UnitName {
    char text[N]{};
};

template <std::size_t N>
consteval UnitName<N> unit_from_path(const char (&path)[N]) {
    std::size_t begin = 0;
    std::size_t end = N - 1;
    for (std::size_t i = 0; i + 1 < N; ++i) {
        if (path[i] == '/') begin = i + 1;
    }
    for (std::size_t i = N - 1; i > begin; --i) {
        if (path[i - 1] == '.') {
            end = i - 1;
            break;
        }
    }
    UnitName<N> unit{};
    for (std::size_t i = begin; i < end; ++i) unit.text[i - begin] = path[i];
    return unit;
}

}  // namespace talv::detail

// Expands in the .cpp that uses it, so __FILE__ is that file: "record/enclosure_info_init.cpp"
// gives "enclosure_info_init". The text lives in static storage.
#define TALV_UNIT                                                                         \
    ([]() noexcept -> const char * {                                                      \
        static constexpr auto talv_unit_name_ = ::talv::detail::unit_from_path(__FILE__); \
        return talv_unit_name_.text;                                                      \
    }())
