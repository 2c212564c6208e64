// Legend units: label texts of positions and the rows of the label tables.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "kwel/color/transfer_functions.h"
#include "qel/common/tintara_scale.h"

using qel::scale_type;

namespace {

// Checks the label text that get_scale_value_label writes for a position in a unit, and the rows
// of the tables that get_scale_values returns. label() fills its buffer with "unchanged" first, so
// a unit the function does not handle shows by leaving that text in place. The table test counts
// rows and non-empty labels, requires descending positions and then spot-checks single rows.
std::string label(scale_type type, float position) {
    char buffer[32] = "unchanged";
    qel::get_scale_value_label(type, position, buffer, sizeof buffer);
    return buffer;
}

TEST(ScaleLabels, TextsOfPositions) {
    struct row {
        scale_type type;
        float position;
        const char* text;
    };
    // Numbers are cut, not rounded: 50 % of 255 is 127.5 and gives 127, and 57.9 gives 57%. The Pq
    // and Hlg rows here show two decimals below 10 and whole numbers from 10 up, as in 8.83 and
    // 10.
    const row rows[] = {
        {scale_type::Ire, 100.0f, "100%"},
        {scale_type::Ire, 57.9f, "57%"},
        {scale_type::Ire, 0.0f, "0%"},
        {scale_type::Bit8, 100.0f, "255"},
        {scale_type::Bit8, 50.0f, "127"},
        {scale_type::Bit10, 100.0f, "1023"},
        {scale_type::Bit10, 50.0f, "511"},
        {scale_type::MilliVolts, 100.0f, "700"},
        {scale_type::MilliVolts, 50.0f, "350"},
        {scale_type::Pq, 0.0f, "0.00"},
        {scale_type::Pq, 50.0f, "92"},
        {scale_type::Pq, 30.0f, "10"},
        {scale_type::Pq, 29.0f, "8.83"},
        {scale_type::Pq, 100.0f, "10000"},
        {scale_type::Hlg, 100.0f, "1000"},
        {scale_type::Hlg, 0.0f, "0.00"},
        {scale_type::Hlg, 50.0f, "83"},
        {static_cast<scale_type>(6), 50.0f, "unchanged"},
        {static_cast<scale_type>(-1), 50.0f, "unchanged"},
    };
    for (const row& r : rows)
        EXPECT_EQ(label(r.type, r.position), r.text) << static_cast<int>(r.type) << " " << r.position;
}

TEST(ScaleLabels, CutToTheBufferAndOutOfRangePositions) {
    // Three bytes hold two characters and the terminator, so 1023 is cut to 10.
    char buffer[3] = {'x', 'x', 'x'};
    qel::get_scale_value_label(scale_type::Bit10, 100.0f, buffer, sizeof buffer);
    EXPECT_STREQ(buffer, "10");
    // With a size of 0 not even a terminator may be written.
    char untouched = 'x';
    qel::get_scale_value_label(scale_type::Ire, 50.0f, &untouched, 0);
    EXPECT_EQ(untouched, 'x');
    // Outside 0..100 nothing is limited, and huge or NaN positions still give a defined text.
    EXPECT_EQ(label(scale_type::Ire, 150.0f), "150%");
    EXPECT_EQ(label(scale_type::Ire, -20.5f), "-20%");
    EXPECT_FALSE(label(scale_type::Bit8, 1e30f).empty());
    // NaN shows as the smallest int, spelled this way because the literal 2147483648 does not fit
    // an int.
    EXPECT_EQ(label(scale_type::Ire, NAN), std::to_string(-2147483647 - 1) + "%");
}

TEST(ScaleTables, RowsPositionsAndLabels) {
    struct shape {
        scale_type type;
        std::size_t rows;
        int labelled;
    };
    for (const shape& s : {shape{scale_type::Ire, 21, 9}, shape{scale_type::Bit8, 17, 9},
                           shape{scale_type::Bit10, 17, 9}, shape{scale_type::MilliVolts, 15, 8},
                           shape{scale_type::Pq, 10, 10}, shape{scale_type::Hlg, 38, 5}}) {
        const auto& table = qel::get_scale_values(s.type);
        ASSERT_EQ(table.size(), s.rows) << static_cast<int>(s.type);
        int labelled = 0;
        for (std::size_t i = 0; i < table.size(); ++i) {
            // A row with an empty label still counts as a row; the comparison adds 1 only for rows
            // with text.
            labelled += std::strlen(table[i].second) > 0;
            if (i > 0) {
                EXPECT_LT(table[i].first, table[i - 1].first);
            }
        }
        EXPECT_EQ(labelled, s.labelled) << static_cast<int>(s.type);
    }
    // Single-precision quotients, shown to seven digits as 94.11765, 93.84164 and 92.85714.
    EXPECT_EQ(qel::bit8_values[1].first, 24000.0f / 255.0f);
    EXPECT_NEAR(qel::bit8_values[1].first, 94.11765, 5e-6);
    EXPECT_STREQ(qel::bit8_values[2].second, "224");
    // These two are 960 of 1023 codes and 650 of 700 mV, as percentages.
    EXPECT_NEAR(qel::bit10_values[1].first, 93.84164, 5e-6);
    EXPECT_NEAR(qel::mv_values[1].first, 92.85714, 5e-6);
    EXPECT_STREQ(qel::ire_values[2].second, "90");
    EXPECT_STREQ(qel::ire_values[0].second, "");
    EXPECT_FLOAT_EQ(qel::nit_values.front().first, 100.0f);
    EXPECT_NEAR(qel::nit_values.back().first, 0.0000731f, 1e-7f);
    EXPECT_STREQ(qel::nit_values[7].second, "48");
    // A tolerance of 0 demands equality with the library's own conversion.
    EXPECT_NEAR(qel::nit_values[6].first, 100.0f * kwel::color::transfer_functions::linear_nits_to_pq(100.0f),
                0.0f);
    EXPECT_NEAR(qel::nit_values_hlg.front().first, 100.0f, 1e-4f);
    EXPECT_STREQ(qel::nit_values_hlg[9].second, "100");
    EXPECT_STREQ(qel::nit_values_hlg[27].second, "1");
    EXPECT_EQ(qel::stops_values.size(), 15u);
    EXPECT_STREQ(qel::stops_values[7].second, "18%");
    EXPECT_STREQ(qel::scale_type_names[3], "mV");
    // A unit without a table falls back to IRE.
    EXPECT_EQ(&qel::get_scale_values(static_cast<scale_type>(42)), &qel::ire_values);
}

}  // namespace
