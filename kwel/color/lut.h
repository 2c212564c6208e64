// A three-dimensional RGB colour LUT in memory: .cube readers with a binary cache, look-ups, writer.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kwel::color {

class cube_parse_events;
enum class cube_dialect;

class lut {
public:
    std::vector<float> table;  // size^3 entries of red, green, blue; red index fastest
    std::uint64_t size = 0;    // lattice size, 0 when empty, else 1..256
    float inv_step = 0.0f;     // 1 / step
    std::uint64_t step = 0;    // 256 / size
    std::string path;          // source file of the last load; its modification time stamps the cache
    std::array<std::uint8_t, 256> remainders{};  // i modulo step

    // Recomputes step, inv_step and remainders from size (all 0 unless size lies in 1..256), and the
    // lattice positions of the trilinear look-up.
    void recalculate();

    // Readers of .cube files: the stream readers (load_size_slow, load_slow) read the lines as
    // cube_dialect::lut_stream says, the mapped reader as lut_mapped says. A load either replaces
    // the table as a whole or leaves the object as it was (apart from `path`): files that are unreadable,
    // malformed, short, one-dimensional or of a size outside 1..256 are refused with a logged reason. With
    // use_cache, a valid cache of the file is read instead of the text, and a complete text load writes the
    // cache when none exists. load_size_slow only finds the size (count = size^3 x 3) and changes the object
    // only from a cache. load_slow sets `size_line_rejected` (when given) to whether it refused the file for
    // a size line whose number text is no unsigned decimal number.
    bool load_size_slow(const std::string& path, std::uint64_t& count, bool use_cache);
    // Reads the file into memory.
    bool load_slow(const std::string& path, bool use_cache, bool* size_line_rejected = nullptr);
    bool load_mmap(const std::string& path, bool use_cache);  // mapped file

    // The cache of `path` with three floats per entry: read (all checks, exact length) or write.
    bool read_cache(const std::string& cache_path);
    int create_cache(const std::string& cache_path);  // 0 on success

    // Look-ups of one 8-bit pixel; false (outputs untouched) when the table is empty.
    bool get_mapping_8_q(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t& out_r,
                         std::uint8_t& out_g,
                         std::uint8_t& out_b);  // nearest entry on the coarse step
    bool get_mapping_8(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t& out_r,
                       std::uint8_t& out_g,
                       std::uint8_t& out_b);  // per-channel blend of two lattice corners
    bool get_mapping_8_3d(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t& out_r,
                          std::uint8_t& out_g, std::uint8_t& out_b) const;  // trilinear

    // The table as RGBA floats (alpha 1) in one vector shared by all objects: one caller at a time.
    std::vector<float>& get_lut_data_rgba();
    std::uint64_t get_lut_size() const { return size; }
    void release();
    // Identity table of n points per axis; false (logged, nothing changed) for n outside 2..256.
    bool create_identity(std::uint32_t n);

    // Smooths the table in place (see smooth_lut); nothing happens on an empty table.
    void smooth(float sigma_saturated, float sigma_neutral, float chroma_threshold, float range_sigma = 0.1f);

    // Writes a 3-D .cube file (channels below 4: three floats per entry, else four with the fourth
    // skipped). False when an argument is empty or the file could not be written.
    static bool save(const std::vector<float>& data, std::uint32_t size, const std::string& path,
                     std::uint8_t channels, const std::string& title);
    static bool save(const float* data, std::uint32_t size, const std::string& path, std::uint8_t channels,
                     const std::string& title);

private:
    // Where an 8-bit input falls along one lattice axis whose points lie `stride` floats apart.
    struct trilinear_axis {
        std::uint32_t lower;       // float offset of the lower lattice point
        std::uint32_t upper_step;  // floats from the lower to the upper point (0 when they coincide)
        float fraction;            // weight of the upper point
    };
    static trilinear_axis trilinear_position(std::uint8_t c, std::uint64_t size, std::uint64_t stride);
    void build_trilinear_axes();

    // `operation` names the reader in log lines; without log_steps its debug lines are left out.
    bool read_text_file(const char* operation, std::string& text);
    bool load_text(std::string_view text, const char* operation, bool use_cache, cube_parse_events& events,
                   bool log_steps, cube_dialect dialect);
    bool try_cache(const char* operation, bool use_cache, bool log_steps);

    // The trilinear positions of every input value along red, green and blue, for a table of
    // `trilinear_size` points (0: not built), so that a look-up does no index arithmetic of its own.
    std::array<std::array<trilinear_axis, 256>, 3> trilinear_axes{};
    std::uint64_t trilinear_size = 0;
};

}  // namespace kwel::color
