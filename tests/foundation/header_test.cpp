/*
 * Checks that the GenTL header gives consumers what they expect. At build time, each export's
 * prototype must match its P-prefixed pointer typedef, the export list must hold 59 names, and a
 * few constants and types have fixed values. At run time, record sizes taken in a C file are
 * compared with the C++ sizeof, so both languages lay the records out alike.
 * DS_BUFFER_INFO_STACKED is pinned to 28 bytes, with iResult at offset 24.
 */
#include "gentl_base/GenTL.h"
#include "gentl_consumer.hpp" // the list of every export

#include <gtest/gtest.h>

#include <cstddef>
#include <type_traits>

extern "C" {
// These must match the names and types of the C file's definitions, because the test reads those
// arrays. Indices 0 to 4 follow the order of the sizeof list there.
extern size_t header_c_sizes[5];
extern size_t header_c_bool8_size;
extern int32_t header_c_ids[3];
}

namespace {

// Each prototype has the type of its function-pointer typedef.
#define VD_SAME_TYPE(name) static_assert(std::is_same_v<decltype(&GenTL::name), GenTL::P##name>, #name);
// VD_TEST_GENTL_EXPORTS applies the macro to every export name, so a mismatching prototype fails
// the build with the function's name as the message.
VD_TEST_GENTL_EXPORTS(VD_SAME_TYPE)
#define VD_COUNT(name) +1
static_assert(0 VD_TEST_GENTL_EXPORTS(VD_COUNT) == 59,
              "the 57 functions of GenTL 1.5, GCInitLibShared and DSGetBufferInfoStacked");

static_assert(sizeof(GenTL::bool8_t) == 1);
static_assert(GENTL_INFINITE == 0xFFFFFFFFFFFFFFFFull);
static_assert(GenTL::EVENT_DATA_KSV_TIMESTAMP == 1001 && GenTL::EVENT_DATA_KSV_FRAMEID == 1002);
static_assert(std::is_same_v<GenTL::GC_ERROR, int32_t> && std::is_same_v<GenTL::BUFFER_INFO_CMD, int32_t>);

} // namespace

TEST(GenTLHeader, CAndCppAgreeOnTheRecords)
{
    EXPECT_EQ(header_c_sizes[0], sizeof(GenTL::EVENT_NEW_BUFFER_DATA));
    EXPECT_EQ(header_c_sizes[1], sizeof(GenTL::PORT_REGISTER_STACK_ENTRY));
    EXPECT_EQ(header_c_sizes[2], sizeof(GenTL::SINGLE_CHUNK_DATA));
    EXPECT_EQ(header_c_sizes[3], sizeof(GenTL::DS_BUFFER_INFO_STACKED));
    EXPECT_EQ(header_c_sizes[4], sizeof(GenTL::DS_BUFFER_PART_INFO_STACKED));
    EXPECT_EQ(header_c_sizes[3], 28u);
    EXPECT_EQ(header_c_bool8_size, 1u);
    EXPECT_EQ(header_c_ids[0], 1001);
    EXPECT_EQ(header_c_ids[1], 1002);
    EXPECT_EQ(header_c_ids[2], -10000);
}

TEST(GenTLHeader, StackedRecordsPackBackToBack)
{
    GenTL::DS_BUFFER_INFO_STACKED records[2] = {};
    // The distance between two array elements is the element size, including any trailing padding,
    // so 28 here means no padding follows iResult's 4 bytes.
    EXPECT_EQ(reinterpret_cast<char*>(&records[1]) - reinterpret_cast<char*>(&records[0]), 28);
    EXPECT_EQ(offsetof(GenTL::DS_BUFFER_INFO_STACKED, iResult), 24u);
}
