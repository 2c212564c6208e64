// Legend label tables, built once at start-up (PQ and HLG positions through the transfer functions).
#include "qel/common/tintara_scale.h"

#include <cstdio>

#include "kwel/color/transfer_functions.h"
#include "kwel/core/float_conv.h"

namespace qel {

namespace tf = kwel::color::transfer_functions;

namespace {

// Written as a subtraction because 2147483648 does not fit an int, so the minimum cannot be spelt
// as a negated int literal.
constexpr int int_min = -2147483647 - 1;
constexpr int int_max = 2147483647;

int truncate(float v) {
    // Converting an out-of-range float to int is undefined in C++, so the value is limited to the
    // int range first.
    return truncate_clamped(v, int_min, int_max);
}

// Rows for code values: position v * 100 / full, labelled where the text table says so.
scale_values code_value_rows(std::initializer_list<std::pair<int, const char*>> rows, float full) {
    scale_values out;
    // The product is formed in int and the division in float. Code 224 of 255 gives 22400 / 255,
    // about 87.84.
    for (const auto& [v, text] : rows) out.emplace_back(static_cast<float>(v * 100) / full, text);
    return out;
}

float pq_position(float nits) {
    return 100.0f * tf::linear_nits_to_pq(nits);
}

float hlg_position(float nits) {
    // Grey goes in as three equal components, so any one of them holds the answer. The second
    // argument must match the one in hlg_nits; otherwise the tick positions and the handle
    // read-outs would disagree.
    return 100.0f * tf::display_linear_nits_to_hlg_signal(glm::vec3(nits), 1.0f).x;
}

float hlg_nits(float position) {
    const float s = position / 100.0f;
    return tf::hlg_signal_to_display_linear_nits(glm::vec3(s), 1.0f).x;
}

void print_nits(float nits, char* buffer, unsigned long size) {
    // Small values keep two decimals, since whole numbers would hide most of the dark range: 4.567
    // prints as "4.57" and 48.9 as "48". Rounding happens after the test, so 9.999 prints as
    // "10.00".
    if (nits < 10.0f)
        std::snprintf(buffer, size, "%.2f", nits);
    else
        std::snprintf(buffer, size, "%d", truncate(nits));
}

}  // namespace

// Listed in the same order as the tables in get_scale_values; a new scale type needs an entry in
// both, and a case in get_scale_value_label.
const char* const scale_type_names[scale_type_count] = {"IRE", "8-bit", "10-bit", "mV", "PQ", "HLG"};

// Rows run from top to bottom, as in every table here. There is a row every 5 percent with labels
// at the tens, but 100 and 0 stay unlabelled.
const scale_values ire_values = {
    {100.0f, ""},  {95.0f, ""},   {90.0f, "90"}, {85.0f, ""},   {80.0f, "80"}, {75.0f, ""},   {70.0f, "70"},
    {65.0f, ""},   {60.0f, "60"}, {55.0f, ""},   {50.0f, "50"}, {45.0f, ""},   {40.0f, "40"}, {35.0f, ""},
    {30.0f, "30"}, {25.0f, ""},   {20.0f, "20"}, {15.0f, ""},   {10.0f, "10"}, {5.0f, ""},    {0.0f, ""},
};

// Steps of 16 codes, except that the top row is 255 and not 256, so the first gap is 15 codes.
// Code 128 lands at about 50.2, slightly above the middle.
const scale_values bit8_values = code_value_rows({{255, "255"},
                                                  {240, ""},
                                                  {224, "224"},
                                                  {208, ""},
                                                  {192, "192"},
                                                  {176, ""},
                                                  {160, "160"},
                                                  {144, ""},
                                                  {128, "128"},
                                                  {112, ""},
                                                  {96, "96"},
                                                  {80, ""},
                                                  {64, "64"},
                                                  {48, ""},
                                                  {32, "32"},
                                                  {16, ""},
                                                  {0, "0"}},
                                                 255.0f);

// The same layout as the 8-bit table with steps of 64 codes; the first gap is 63. Code 512 lands
// at about 50.05.
const scale_values bit10_values = code_value_rows({{1023, "1023"},
                                                   {960, ""},
                                                   {896, "896"},
                                                   {832, ""},
                                                   {768, "768"},
                                                   {704, ""},
                                                   {640, "640"},
                                                   {576, ""},
                                                   {512, "512"},
                                                   {448, ""},
                                                   {384, "384"},
                                                   {320, ""},
                                                   {256, "256"},
                                                   {192, ""},
                                                   {128, "128"},
                                                   {64, ""},
                                                   {0, "0"}},
                                                  1023.0f);

// Steps of 50 mV on a full scale of 700, so 350 mV lies exactly at 50.
const scale_values mv_values = code_value_rows({{700, "700"},
                                                {650, ""},
                                                {600, "600"},
                                                {550, ""},
                                                {500, "500"},
                                                {450, ""},
                                                {400, "400"},
                                                {350, ""},
                                                {300, "300"},
                                                {250, ""},
                                                {200, "200"},
                                                {150, ""},
                                                {100, "100"},
                                                {50, ""},
                                                {0, "0"}},
                                               700.0f);

// The rows are unevenly spaced because PQ is strongly non-linear: 10000 nits is at 100 while 100
// nits is already near 50.8. The positions are computed during static initialisation, so
// initialisers in other source files must not rely on this table being ready.
const scale_values nit_values = {
    {pq_position(10000.0f), "10k"}, {pq_position(4000.0f), "4k"}, {pq_position(2000.0f), "2k"},
    {pq_position(1000.0f), "1k"},   {pq_position(600.0f), "600"}, {pq_position(300.0f), "300"},
    {pq_position(100.0f), "100"},   {pq_position(48.0f), "48"},   {pq_position(10.0f), "10"},
    {pq_position(0.0f), "0"},
};

// Steps shrink with the level: hundreds down to 100, tens down to 10 with 48 in place of 50, ones
// down to 1, then tenths. Only 1000, 100, 10, 1 and 0 carry labels, as the ticks between them lie
// too close for text.
const scale_values nit_values_hlg = [] {
    const std::pair<float, const char*> rows[] = {
        {1000.0f, "1k"}, {900.0f, ""}, {800.0f, ""}, {700.0f, ""},    {600.0f, ""}, {500.0f, ""},
        {400.0f, ""},    {300.0f, ""}, {200.0f, ""}, {100.0f, "100"}, {90.0f, ""},  {80.0f, ""},
        {70.0f, ""},     {60.0f, ""},  {48.0f, ""},  {40.0f, ""},     {30.0f, ""},  {20.0f, ""},
        {10.0f, "10"},   {9.0f, ""},   {8.0f, ""},   {7.0f, ""},      {6.0f, ""},   {5.0f, ""},
        {4.0f, ""},      {3.0f, ""},   {2.0f, ""},   {1.0f, "1"},     {0.9f, ""},   {0.8f, ""},
        {0.7f, ""},      {0.6f, ""},   {0.5f, ""},   {0.4f, ""},      {0.3f, ""},   {0.2f, ""},
        {0.1f, ""},      {0.0f, "0"},
    };
    scale_values out;
    for (const auto& [nits, text] : rows) out.emplace_back(hlg_position(nits), text);
    return out;
}();

// One stop is 100 / 12, about 8.33, with "18%" at 50, so "+1" lies at 58.33 and the ends are six
// stops away. The unlabelled rows at 54.17 and 45.83 are half stops. get_scale_values does not
// return this table, so it has to be used by name.
const scale_values stops_values = {
    {100.0f, ""},      {91.66666f, "+5"}, {83.33334f, "+4"}, {75.0f, "+3"},    {66.66666f, "+2"},
    {58.33333f, "+1"}, {54.16667f, ""},   {50.0f, "18%"},    {45.83333f, ""},  {41.66667f, "-1"},
    {33.33333f, "-2"}, {25.0f, "-3"},     {16.66667f, "-4"}, {8.33333f, "-5"}, {0.0f, ""},
};

const scale_values& get_scale_values(scale_type type) {
    // The enumerator's value is the index, so the order here must follow scale_type.
    static const scale_values* const tables[scale_type_count] = {&ire_values, &bit8_values, &bit10_values,
                                                                 &mv_values,  &nit_values,  &nit_values_hlg};
    const auto index = static_cast<std::int32_t>(type);
    // An unknown type falls back to the IRE rows. The returned reference names a table of static
    // storage, so callers may keep it.
    return index >= 0 && index < scale_type_count ? *tables[index] : ire_values;
}

// Turns a position of 0..100 into the unit's text; snprintf cuts the text to the given size and
// terminates it.
void get_scale_value_label(scale_type type, float position, char* buffer, unsigned long size) {
    switch (type) {
        case scale_type::Ire:
            std::snprintf(buffer, size, "%d%%", truncate(position));
            break;
        case scale_type::Bit8:
            // Multiplying before dividing keeps full scale exact: 100 gives 255. Fractions are cut
            // and not rounded, so position 50 gives 127.5 and prints "127"; likewise the 10-bit
            // case prints "511".
            std::snprintf(buffer, size, "%d", truncate(position * 255.0f / 100.0f));
            break;
        case scale_type::Bit10:
            std::snprintf(buffer, size, "%d", truncate(position * 1023.0f / 100.0f));
            break;
        case scale_type::MilliVolts:
            std::snprintf(buffer, size, "%d", truncate(position * 700.0f / 100.0f));
            break;
        case scale_type::Pq:
            // The inverse of pq_position, so a handle level with a tick reads about that tick's
            // value.
            print_nits(tf::pq_to_linear_nits(position / 100.0f), buffer, size);
            break;
        case scale_type::Hlg:
            print_nits(hlg_nits(position), buffer, size);
            break;
        // An unknown type writes nothing, not even a terminator, so the buffer keeps its earlier
        // contents. This differs from the IRE fallback of get_scale_values.
        default:
            break;
    }
}

}  // namespace qel
