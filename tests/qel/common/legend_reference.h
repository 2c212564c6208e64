// Runs legend_reference.py on a job (buffer, scaled atlas, texts or legend request) and returns its buffer.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iomanip>
#include <sstream>
#include <string>
#include <vector>

#include "qel/common/burn_in_font.h"
#include "qel/common/image_resize.h"

namespace engine_tests {

// Builds a job for the reference script as text lines in a stream, with the bulky bytes in raw
// files that those lines name. The constructor opens the job with the buffer size and initial
// pixels, callers then add an atlas, a table or lines of their own, and run() writes the text out
// and starts the script. Anything added after run() therefore misses that run.
class reference_job {
public:
    reference_job(std::uint32_t width, std::uint32_t height, const std::vector<std::uint8_t>& initial)
        : m_dir(make_dir()) {
        // Nine significant digits are enough to bring any float back unchanged from its decimal
        // text.
        m_job << std::setprecision(9);
        m_job << "buffer_width " << width << "\nbuffer_height " << height << "\n";
        m_job << "initial " << save("initial.raw", initial) << "\n";
    }
    ~reference_job() { std::system(("rm -rf '" + m_dir + "'").c_str()); }

    // The atlas as the loader rescales it for one label scale.
    void atlas(float scale) {
        // The casts drop the fraction: a width of 512 at scale 0.3 would become 153, not 154. The
        // same two numbers size the pixel file and go into the job line.
        const int sw = static_cast<int>(static_cast<float>(qel::font_Futura.width) * scale);
        const int sh = static_cast<int>(static_cast<float>(qel::font_Futura.height) * scale);
        std::vector<std::uint8_t> scaled(static_cast<std::size_t>(sw) * sh * 4);
        qel::resize_rgba8_srgb_premultiplied(qel::burn_in_font_data, qel::font_Futura.width,
                                             qel::font_Futura.height, scaled.data(), sw, sh);
        m_job << "atlas " << sw << " " << sh << " " << save("atlas.raw", scaled) << "\n";
    }
    // Writes the entries' memory as it stands, padding included, so T must be trivially copyable
    // and the script must unpack the same layout. The file name is fixed, so a job holds one
    // table.
    template <class T>
    void table(const char* kind, const std::vector<T>& entries) {
        const auto* p = reinterpret_cast<const std::uint8_t*>(entries.data());
        m_job << "table " << kind << " "
              << save("table.raw", std::vector<std::uint8_t>(p, p + entries.size() * sizeof(T))) << "\n";
    }
    // Callers must end their own lines with a newline, because the next entry starts right where
    // the stream stopped.
    std::ostream& line() { return m_job; }

    // The reference's buffer, empty when the script failed.
    std::vector<std::uint8_t> run() {
        const std::string job = m_dir + "/job.txt", out = m_dir + "/out.raw";
        // The unnamed stream closes at the end of this statement, so the job is complete on disk
        // before the script starts.
        std::ofstream(job) << m_job.str();
        const std::string cmd = std::string(TINTARA_PYTHON) + " " + TINTARA_SOURCE_DIR +
                                "/tests/qel/common/legend_reference.py '" + job + "' '" + out + "'";
        if (std::system(cmd.c_str()) != 0) return {};
        std::ifstream in(out, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

private:
    static std::string make_dir() {
        char tmpl[] = "/tmp/legend_reference_XXXXXX";
        const char* dir = mkdtemp(tmpl);
        return dir ? dir : "/tmp";
    }
    std::string save(const std::string& name, const std::vector<std::uint8_t>& bytes) {
        const std::string path = m_dir + "/" + name;
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return path;
    }

    std::string m_dir;
    std::ostringstream m_job;
};

// Index of the first differing byte, or -1 when both buffers are equal.
inline long first_difference(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
    // Buffers of different length report 0, so the empty result of a failed run counts as a
    // difference.
    if (a.size() != b.size()) return 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i]) return static_cast<long>(i);
    return -1;
}

}  // namespace engine_tests
