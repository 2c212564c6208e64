// ICC profiles (from files, bytes or a table of built-in display profiles) and transforms, on Little CMS 2.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kwel::color {

enum class icc_image_format : std::int32_t { rgb_float = 0, rgba_float = 1, rgb_8 = 2, rgba_8 = 3 };

enum class icc_profile_type : std::int32_t {
    srgb = 0,
    rec709_rec1886 = 1,
    rec2020_rec1886 = 2,
    p3_d65 = 3,
    p3_d60 = 4,
    p3_dci = 5,
    d65_xyz = 6,
    d65_channel_scaled_xyz = 7,
};

// The Little CMS pixel type of a layout; values outside 1..3 give TYPE_RGB_FLT.
std::uint32_t convert_format(icc_image_format format);

// Owns one Little CMS profile handle (may be null).
struct icc_data {
    void* handle = nullptr;
    explicit icc_data(void* h) : handle(h) {}
    ~icc_data();
    icc_data(const icc_data&) = delete;
    icc_data& operator=(const icc_data&) = delete;
};

// Owns one Little CMS transform handle (may be null).
struct icc_transform_data {
    void* handle = nullptr;
    explicit icc_transform_data(void* h) : handle(h) {}
    ~icc_transform_data();
    icc_transform_data(const icc_transform_data&) = delete;
    icc_transform_data& operator=(const icc_transform_data&) = delete;
};

// A profile; copies share one handle, closed when the last copy goes. Empty when unreadable or invalid.
class icc_profile {
public:
    icc_profile() = default;
    explicit icc_profile(const std::string& path);
    explicit icc_profile(const std::vector<std::uint8_t>& bytes);
    icc_profile(const void* data, std::size_t length);
    explicit icc_profile(icc_profile_type type);

    static std::shared_ptr<icc_data> data_from_file(const std::string& path);
    static icc_profile load_from_file(const std::string& path);
    static std::shared_ptr<icc_data> data_from_mem(const void* data, std::size_t length);
    static icc_profile load_from_mem(const std::vector<std::uint8_t>& bytes);
    static icc_profile load_from_mem(const void* data, std::size_t length);
    static icc_profile load_from_type(icc_profile_type type);

    bool empty() const { return !m_data || m_data->handle == nullptr; }
    void* handle() const { return m_data ? m_data->handle : nullptr; }

private:
    std::shared_ptr<icc_data> m_data;
};

// A transform between two profiles for one pixel layout (the same on input and output), perceptual intent.
// An empty profile is logged and gives a transform whose transform() returns false.
class icc_transform {
public:
    icc_transform() = default;
    icc_transform(const icc_profile& profile_in, const icc_profile& profile_out, icc_image_format format);
    static icc_transform create(const icc_profile& profile_in, const icc_profile& profile_out,
                                icc_image_format format);

    // Converts count pixels; false (logged) when the transform was never built or Little CMS refused it.
    bool transform(const void* input, void* output, int count) const;

private:
    std::shared_ptr<icc_transform_data> m_data;
    std::int32_t m_reserved = 0;
};

// The bytes of a built-in profile (1..7), made with Little CMS at first use; empty for other values.
const std::vector<std::uint8_t>& builtin_profile_bytes(icc_profile_type type);

}  // namespace kwel::color
