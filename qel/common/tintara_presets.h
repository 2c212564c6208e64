// Built-in presets: names and stop records of the sixteen presets that ship with the engine.
#pragma once

namespace qel {

constexpr int builtin_preset_count = 16;
constexpr int preset_records = 15;
constexpr int preset_record_floats = 8;

extern const char* const preset_name[builtin_preset_count];
extern const float preset_arr[builtin_preset_count][preset_records][preset_record_floats];

}  // namespace qel
