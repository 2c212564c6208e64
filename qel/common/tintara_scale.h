// Legend units: the label tables (tick positions and texts) and the label of any legend position.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

namespace qel {

enum class scale_type : std::int32_t { Ire = 0, Bit8 = 1, Bit10 = 2, MilliVolts = 3, Pq = 4, Hlg = 5 };

constexpr int scale_type_count = 6;
// Display names of the units, in enumeration order.
extern const char* const scale_type_names[scale_type_count];

// One tick per row, from position 100 down to 0 (percent of the code range); "" marks an unlabelled tick.
using scale_values = std::vector<std::pair<float, const char*>>;

extern const scale_values ire_values;
extern const scale_values bit8_values;
extern const scale_values bit10_values;
extern const scale_values mv_values;
extern const scale_values nit_values;
extern const scale_values nit_values_hlg;
extern const scale_values stops_values;

// The unit's label table; a unit outside 0..5 gets the IRE table.
const scale_values& get_scale_values(scale_type type);

// Writes the label of a position (percent) into buffer, cut to size - 1 characters and NUL-terminated.
// A unit outside 0..5 leaves the buffer as it was.
void get_scale_value_label(scale_type type, float position, char* buffer, unsigned long size);

}  // namespace qel
