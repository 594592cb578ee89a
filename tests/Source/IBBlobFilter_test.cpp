/*
 * Checks how a table of blob filters is kept in order, searched and applied. The two filters leave
 * different traces, upper case or a size of 1, so the buffer and size after ApplyFilter tell which
 * procedure ran, if one did. TTestBlobFilters fills its table in the constructor, and the tests
 * then query it by sub-type and direction.
 */
#include "IBBlobFilter.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>

namespace {

// Filters that change the buffer in place, so a test sees which one ran.
void UpperCaseFilter(char*& Buffer, int32_t& Size)
{
    // The cast to unsigned char is needed because toupper is undefined for negative values other
    // than EOF.
    for (int32_t i = 0; i < Size; ++i) Buffer[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(Buffer[i])));
}

void TruncateFilter(char*&, int32_t& Size)
{
    Size = 1;
}

// A table with filters registered, as a descendant would have it.
class TTestBlobFilters : public TIBBlobFilters {
public:
    TTestBlobFilters()
    {
        // The second argument is the write procedure, the third the read one. Sub-types are added
        // out of order, -3 after -1, so the sorting is put to the test.
        AddFilter(-5, &TruncateFilter, nullptr);
        AddFilter(-1, &UpperCaseFilter, &TruncateFilter);
        AddFilter(-3, nullptr, &UpperCaseFilter);
        AddFilter(2, &UpperCaseFilter, &UpperCaseFilter);
    }
};

}  // namespace

TEST(BlobFilters, WithoutTableNothingIsFound)
{
    TIBBlobFilters filters;
    int index = -1;
    EXPECT_FALSE(filters.FindFilter(-1, index));
    EXPECT_EQ(index, 0);
    EXPECT_EQ(filters.GetFilterProc(-1, true), nullptr);

    char text[] = "abc";
    char* buffer = text;
    int32_t size = 3;
    filters.ApplyFilter(buffer, size, true, -1);
    EXPECT_EQ(buffer, text);
    EXPECT_EQ(size, 3);
    EXPECT_STREQ(text, "abc");
}

TEST(BlobFilters, FindSortsBySubType)
{
    TTestBlobFilters filters;
    struct Case {
        int32_t SubType;
        bool Found;
        int Index;
    };
    // For a missing sub-type the index is the place where it would go: -4 sorts after -5 alone,
    // giving 1, and 7 after all four, giving 4.
    const Case cases[] = {{-5, true, 0}, {-4, false, 1}, {-3, true, 1}, {-1, true, 2}, {0, false, 3}, {2, true, 3}, {7, false, 4}};
    for (const Case& c : cases) {
        int index = -1;
        EXPECT_EQ(filters.FindFilter(c.SubType, index), c.Found) << c.SubType;
        EXPECT_EQ(index, c.Index) << c.SubType;
    }
    EXPECT_EQ(filters.GetFilterProc(-1, true), &UpperCaseFilter);
    EXPECT_EQ(filters.GetFilterProc(-1, false), &TruncateFilter);
    EXPECT_EQ(filters.GetFilterProc(-4, true), nullptr);
}

TEST(BlobFilters, ApplyRunsOnlyForUserSubTypesWithData)
{
    TTestBlobFilters filters;
    struct Case {
        int32_t SubType;
        bool Writing;
        int32_t Size;
        const char* Expected;
        int32_t ExpectedSize;
    };
    const Case cases[] = {
        {-1, true, 3, "ABC", 3},   // the write procedure
        {-1, false, 3, "abc", 1},  // the read procedure
        {-3, true, 3, "abc", 3},   // no write procedure
        {-4, true, 3, "abc", 3},   // no filter
        {-1, true, 0, "abc", 0},   // nothing to filter
        {2, true, 3, "abc", 3},    // system sub-types are never filtered
        {1, true, 3, "abc", 3},
        {0, true, 3, "abc", 3},
    };
    for (const Case& c : cases) {
        char text[] = "abc";
        char* buffer = text;
        int32_t size = c.Size;
        filters.ApplyFilter(buffer, size, c.Writing, c.SubType);
        EXPECT_STREQ(buffer, c.Expected) << c.SubType << " " << c.Writing;
        EXPECT_EQ(size, c.ExpectedSize) << c.SubType << " " << c.Writing;
    }
    // A null buffer with a size of 3 has to be skipped, since UpperCaseFilter would write through
    // it.
    char* none = nullptr;
    int32_t size = 3;
    filters.ApplyFilter(none, size, true, -1);
    EXPECT_EQ(size, 3);
}
