// Comparison of Variant values by the first value's kind, and the Variant-array routines: creating,
// element access, walking and updating arrays of 1, 2 and 16 dimensions.
#include "VariantRtn.h"

#include <cstdint>
#include <future>
#include <limits>
#include <span>
#include <string>
#include <thread>
#include <typeinfo>
#include <vector>

#include <gtest/gtest.h>

#include "QORConsts.h"
#include "SysUtils.h"
#include "Variants.h"

namespace {

// The message of the exception of exactly type E that Action raises.
template <class E, class F>
std::string MessageOf(F Action)
{
    // The exception is caught by reference to the base class, so its real type survives for the
    // check below. Anything not derived from Exception passes through and is reported by
    // GoogleTest as a failure of the calling test.
    try {
        Action();
    } catch (const Exception& e) {
        // typeid on a reference to a polymorphic object gives the dynamic type, so a class derived
        // from E is rejected too, which EXPECT_THROW would accept. The mismatch comes back as
        // text, so the caller's EXPECT_EQ prints both the type and the message.
        if (typeid(e) != typeid(E))
            return std::string("wrong exception type: ") + typeid(e).name() + ": " + e.Message();
        return e.Message();
    }
    // A plain text instead of an assertion: it differs from the messages the callers expect, so a
    // missing exception shows up as a readable mismatch.
    return "no exception";
}

// A TDateTime behaves as a floating-point number, so the named constructor is what marks the value
// as a date and not as a double.
Variant Date(TDateTime value) { return Variant::FromDate(value); }
// The argument is the amount times 10000: Money(15000) is 1.5 and Money(1) is 0.0001.
Variant Money(int64_t scaled) { return Variant(Currency::FromScaled(scaled)); }

// Expected is the exact result for A against B, one of -1, 0 and 1. Swapping A and B is not just a
// change of sign, because the first value picks the rule.
struct CompareCase {
    const char* What;
    Variant A;
    Variant B;
    int Expected;
};

// As a plain integer this is 9223372036854775807, but as a scaled Currency it is
// 922337203685477.5807. The tables use the same number both ways to catch a comparison that
// ignores the scale.
constexpr int64_t Int64Max = std::numeric_limits<int64_t>::max();
constexpr int64_t Int64Min = std::numeric_limits<int64_t>::min();

// ---------------------------------------------------------------------------------------------
// CompareVariantValues

TEST(CompareVariantValues, NumericLeftAgainstEveryKind)
{
    // The pair of kinds decides between tolerance and exactness. 1 against 1.00000000000001
    // differs by about 9.99e-15, below 1e-14, so the result is 0. The double 1.000000000000001
    // against the integer 1 differs by about 1.1e-15 and still gives 1, because that order is
    // exact. The text "5.00000000000001" lies about 9.8e-15 above 5, inside the tolerance, yet
    // gives -1. A date on the left keeps the tolerance against a double, while a date on the right
    // is compared exactly.
    const CompareCase cases[] = {
        // integer against floats: equal within 1e-14
        {"integer = double", Variant(3), Variant(3.0), 0},
        {"within tolerance", Variant(1), Variant(1.00000000000001), 0},
        {"beyond tolerance", Variant(1), Variant(1.0001), -1},
        {"double above integer", Variant(2.5), Variant(2), 1},
        {"a double against an integer: exact", Variant(1.000000000000001), Variant(1), 1},
        {"a double just below an integer: exact", Variant(0.999999999999999), Variant(1), -1},
        {"a double against a currency: exact", Variant(1.000000000000001), Money(10000), 1},
        {"integer against single", Variant(short{2}), Variant(2.5f), -1},
        // integers of every width
        {"smallint vs integer", Variant(short{-7}), Variant(-7), 0},
        {"negative below any unsigned", Variant(short{-1}), Variant(4294967295u), -1},
        {"shortint below unsigned 64", Variant(static_cast<signed char>(-128)),
         Variant(std::numeric_limits<unsigned long long>::max()), -1},
        {"byte above shortint", Variant(static_cast<unsigned char>(200)), Variant(static_cast<signed char>(-5)), 1},
        {"word above smallint", Variant(static_cast<unsigned short>(65535)), Variant(short{-1}), 1},
        {"longword = int64", Variant(4294967295u), Variant(4294967295LL), 0},
        {"int64 extremes", Variant(static_cast<long long>(Int64Min)), Variant(static_cast<long long>(Int64Max)), -1},
        {"unsigned 64 left", Variant(std::numeric_limits<unsigned long long>::max()), Variant(-1), 1},
        // currency: scaled by 10000, no overflow for 64-bit values
        {"int64 = currency", Variant(5LL), Money(50000), 0},
        {"int64 below currency", Variant(5LL), Money(50001), -1},
        {"int64 max above currency max", Variant(static_cast<long long>(Int64Max)), Money(Int64Max), 1},
        {"int64 min below currency", Variant(static_cast<long long>(Int64Min)), Money(-10000), -1},
        {"currency max below int64 max", Money(Int64Max), Variant(static_cast<long long>(Int64Max)), -1},
        {"currency below integer", Money(15000), Variant(2), -1},
        {"currency = double", Money(15000), Variant(1.5), 0},
        {"currency 0.1 = double 0.1", Money(1000), Variant(0.1), 0},
        {"double 0.1 = currency 0.1", Variant(0.1), Money(1000), 0},
        {"currency vs currency", Money(-1), Money(1), -1},
        // single read as single
        {"single = double", Variant(0.5f), Variant(0.5), 0},
        {"single 0.1 above double 0.1", Variant(0.1f), Variant(0.1), 1},
        {"double 0.1 below single 0.1", Variant(0.1), Variant(0.1f), -1},
        // dates exactly
        {"date = date", Date(45000.5), Date(45000.5), 0},
        {"date = double", Date(45000.5), Variant(45000.5), 0},
        {"date below integer", Date(45000), Variant(45001), -1},
        {"integer below tiny date: exact", Variant(0), Date(1e-15), -1},
        {"double below tiny date: exact", Variant(0.0), Date(1e-15), -1},
        {"date = tiny double: tolerance", Date(0), Variant(1e-15), 0},
        {"integer = tiny double: tolerance", Variant(0), Variant(1e-15), 0},
        {"date vs currency", Date(2.5), Money(25000), 0},
        // texts with the string-to-float conversion, exactly
        {"integer = 8-bit text", Variant(5), Variant("5"), 0},
        {"integer below wide text", Variant(5), Variant(u"7"), -1},
        {"text compared exactly", Variant(5), Variant("5.00000000000001"), -1},
        {"text compared exactly against a double", Variant(5.0), Variant("5.00000000000001"), -1},
        {"double = its text", Variant(0.1), Variant("0.1"), 0},
        {"currency = its text", Money(1000), Variant("0.1"), 0},
        {"int64 against integer text", Variant(5LL), Variant("4"), 1},
        {"date against text", Date(10), Variant("10.5"), -1},
        // kinds taken as equal to any number
        {"integer vs Boolean", Variant(1), Variant(true), 0},
        {"integer vs null", Variant(1), Null(), 0},
        {"integer vs empty", Variant(1), Variant(), 0},
        {"double vs null", Variant(2.5), Null(), 0},
        {"currency vs Boolean", Money(10000), Variant(false), 0},
        {"date vs null", Date(1), Null(), 0},
        {"int64 vs Boolean", Variant(7LL), Variant(true), 0},
    };
    // EXPECT_EQ does not stop the loop, so one run reports every failing row, each named by its
    // What text.
    for (const CompareCase& c : cases)
        EXPECT_EQ(c.Expected, CompareVariantValues(c.A, c.B)) << c.What;
}

// With text on the left the other value is turned into text as well, so no number conversion takes
// place and none can fail.
TEST(CompareVariantValues, StringsByCharacterCode)
{
    // Byte 0xE0 must count as 224, above 'z' at 122; read as a signed char it would be -32 and
    // sort first. Byte 0xC0 equals U+0410, so 8-bit text is widened through a Cyrillic code page
    // and not byte for byte. The number 5 becomes "5", which sorts below "abc", and null becomes
    // the empty text.
    const CompareCase cases[] = {
        {"abc below abd", Variant("abc"), Variant("abd"), -1},
        {"upper case first", Variant("B"), Variant("a"), -1},
        {"prefix first", Variant("ab"), Variant("abc"), -1},
        {"equal", Variant("abc"), Variant("abc"), 0},
        {"8-bit codes unsigned", Variant("\xE0"), Variant("z"), 1},
        {"8-bit against wide", Variant("\xC0"), Variant(u"\u0410"), 0},
        {"wide against 8-bit", Variant(u"b"), Variant("a"), 1},
        {"wide codes unsigned", Variant(u"\u0430"), Variant(u"z"), 1},
        {"text against number text", Variant("abc"), Variant(5), 1},
        {"text against null", Variant("abc"), Null(), 1},
        {"empty text = null", Variant(""), Null(), 0},
        {"wide against Boolean text", Variant(u"True"), Variant(true), 0},
    };
    for (const CompareCase& c : cases)
        EXPECT_EQ(c.Expected, CompareVariantValues(c.A, c.B)) << c.What;
}

// Empty sorts below null, and null below the values tested here. This holds with null on the left
// only: an integer on the left takes null as equal.
TEST(CompareVariantValues, OtherKindsByGeneralOrdering)
{
    // True has the numeric value -1 in this ordering, so True against 1 gives -1. The reverse, 1
    // against True, gives 0 in the numeric table, because a number on the left takes a Boolean as
    // equal.
    const CompareCase cases[] = {
        {"null below a value", Null(), Variant(1), -1},
        {"null = null", Null(), Null(), 0},
        {"empty below null", Variant(), Null(), -1},
        {"empty = empty", Variant(), Variant(), 0},
        {"Boolean above null", Variant(false), Null(), 1},
        {"False below True", Variant(false), Variant(true), -1},
        {"True = True", Variant(true), Variant(true), 0},
        {"True counts -1 against a number", Variant(true), Variant(1), -1},
        {"False = 0", Variant(false), Variant(0), 0},
    };
    for (const CompareCase& c : cases)
        EXPECT_EQ(c.Expected, CompareVariantValues(c.A, c.B)) << c.What;
    // An array has no place in the ordering, so the comparison raises instead of returning some
    // default order.
    EXPECT_EQ("Invalid variant operation",
              MessageOf<EVariantError>([] { CompareVariantValues(Variant(true), VarArrayOf({1})); }));
}

// The kind on the left chooses the conversion and so the message. Integer and currency read the
// text as a floating-point value, while a 64-bit integer reads it as an integer and therefore
// refuses "5.5".
TEST(CompareVariantValues, TextThatIsNoNumberRaises)
{
    EXPECT_EQ("'x' is not a valid floating point value",
              MessageOf<EConvertError>([] { CompareVariantValues(Variant(5), Variant("x")); }));
    EXPECT_EQ("'5.5' is not a valid integer value",
              MessageOf<EConvertError>([] { CompareVariantValues(Variant(5LL), Variant("5.5")); }));
    // The comma is refused here because the decimal separator is expected to be a point. A test
    // that changes the separator must put it back, or this expectation depends on the order in
    // which tests run.
    EXPECT_EQ("'1,5' is not a valid floating point value",
              MessageOf<EConvertError>([] { CompareVariantValues(Money(15000), Variant(u"1,5")); }));
}

// Texts are read with the process-wide decimal separator.
class DecimalCommaTest : public ::testing::Test {
protected:
    // The setting is global to the process, so it affects every text-to-number conversion until
    // TearDown runs.
    void SetUp() override { FormatSettings().DecimalSeparator = ','; }
    // GoogleTest calls TearDown after a failed assertion in the test body as well, so the changed
    // separator does not leak into later tests.
    void TearDown() override { FormatSettings().DecimalSeparator = FSaved; }

private:
    // Member initialisation happens when the fixture is constructed, before SetUp, so this holds
    // the separator from before the change. GoogleTest builds a new fixture object for each test.
    char FSaved = FormatSettings().DecimalSeparator;
};

// The separator replaces the point and is not accepted beside it: "5,5" now reads as 5.5, and
// "5.5" becomes an error.
TEST_F(DecimalCommaTest, TextReadWithTheLocaleSeparator)
{
    EXPECT_EQ(0, CompareVariantValues(Variant(5.5), Variant("5,5")));
    // Wide text follows the same separator as 8-bit text: 5 is compared with 5.5 and is below it.
    EXPECT_EQ(-1, CompareVariantValues(Variant(5), Variant(u"5,5")));
    EXPECT_EQ(0, CompareVariantValues(Money(15000), Variant("1,5")));
    EXPECT_EQ("'5.5' is not a valid floating point value",
              MessageOf<EConvertError>([] { CompareVariantValues(Variant(5), Variant("5.5")); }));
}

// ---------------------------------------------------------------------------------------------
// Typed comparers called directly

TEST(TypedComparers, EachLeftTypeAgainstAVariant)
{
    // The fixed-width types cover the signed, unsigned, floating, currency and date forms. Several
    // values sit at or near a range limit, where a conversion to the wrong width would change the
    // sign or the order.
    const int16_t smallint = -2;
    const int32_t integer = 100;
    const float single = 1.5f;
    const double dbl = -0.25;
    const Currency money = Currency::FromScaled(25000);
    const TDateTime date = 3.0;
    const int64_t int64 = Int64Max;
    const int8_t shortint = -1;
    const uint8_t byte = 255;
    const uint16_t word = 1000;
    const uint32_t longword = 4000000000u;
    EXPECT_EQ(-1, CompareSmallintVar(smallint, Variant(-1)));
    // The text is read as a number, so 100 is above 99. Compared as texts, "100" would sort before
    // "99" and the result would be -1.
    EXPECT_EQ(1, CompareIntegerVar(integer, Variant("99")));
    EXPECT_EQ(0, CompareSingleVar(single, Variant(1.5)));
    EXPECT_EQ(1, CompareDoubleVar(dbl, Money(-5000)));
    EXPECT_EQ(1, CompareDoubleVar(1.000000000000001, Variant(1)));
    // 0.99999994f is the nearest single below 1. The gap of about 6e-8 is far wider than 1e-14, so
    // the value is below 1 under either rule.
    EXPECT_EQ(-1, CompareSingleVar(0.99999994f, Variant(int64_t{1})));
    EXPECT_EQ(0, CompareCurrencyVar(money, Variant(2.5f)));
    EXPECT_EQ(-1, CompareDateVar(date, Variant(u"3.5")));
    EXPECT_EQ(1, CompareInt64Var(int64, Variant(static_cast<unsigned long long>(Int64Max) - 1)));
    // This value is 2 to the power 63, one more than a signed 64-bit integer can hold. Cast to
    // signed it would turn negative and the result would flip to 1.
    EXPECT_EQ(-1, CompareInt64Var(int64, Variant(static_cast<unsigned long long>(Int64Max) + 1)));
    EXPECT_EQ(1, CompareShortIntVar(shortint, Variant(static_cast<signed char>(-2))));
    EXPECT_EQ(0, CompareByteVar(byte, Variant(255.0)));
    EXPECT_EQ(-1, CompareWordVar(word, Date(1000.5)));
    // In 32-bit unsigned arithmetic -1 would become 4294967295, above 4000000000. The expected 1
    // needs a comparison that keeps the sign.
    EXPECT_EQ(1, CompareLongWordVar(longword, Variant(-1)));
    // As in the numeric table, a number on the left takes null as equal, whatever the number is.
    EXPECT_EQ(0, CompareLongWordVar(longword, Null()));
}

// These follow the text rules: the Variant is converted to text, letter case and trailing blanks
// count, and null equals the empty text.
TEST(TypedComparers, StringEqualityForms)
{
    EXPECT_TRUE(SameStringVar("abc", Variant(u"abc")));
    EXPECT_FALSE(SameStringVar("abc", Variant("ABC")));
    EXPECT_TRUE(SameStringVar("12", Variant(12)));
    EXPECT_TRUE(SameWideStringVar(u"\u0410", Variant("\xC0")));
    EXPECT_FALSE(SameWideStringVar(u"a", Variant(u"a ")));
    EXPECT_TRUE(SameWideStringVar(u"", Null()));
    // The order is by character code, not by language rules: 'A' is 65 and 'a' is 97.
    EXPECT_EQ(-1, CompareWideStringVar(u"A", Variant("a")));
}

// ---------------------------------------------------------------------------------------------
// EqualVariantValues

struct EqualCase {
    // Shared by two tables with opposite senses: Expected means "equal" for EqualVariantValues but
    // "cannot be compared" for VariantKindsDiffer.
    const char* What;
    Variant A;
    Variant B;
    bool Expected;
};

TEST(EqualVariantValues, SameDispatchAsComparison)
{
    // Equality is not symmetric here either. The integer 1 equals True because a number on the
    // left ignores a Boolean, while True on the left counts as -1 and so equals -1 but not 1.
    // Empty and null are kept apart.
    const EqualCase cases[] = {
        {"number and its text", Variant(5), Variant("5"), true},
        {"integer and double", Variant(3), Variant(3.0), true},
        {"within tolerance", Variant(1), Variant(1.00000000000001), true},
        {"integer and Boolean", Variant(1), Variant(true), true},
        {"currency and int64", Money(Int64Max), Variant(static_cast<long long>(Int64Max)), false},
        {"8-bit and wide text", Variant("abc"), Variant(u"abc"), true},
        {"case matters", Variant("abc"), Variant("ABC"), false},
        {"wide texts", Variant(u"x"), Variant(u"x"), true},
        {"null and null", Null(), Null(), true},
        {"empty and null", Variant(), Null(), false},
        {"null and a value", Null(), Variant(0), false},
        {"Booleans", Variant(true), Variant(true), true},
        {"True and 1", Variant(true), Variant(1), false},
        {"True and -1", Variant(true), Variant(-1), true},
    };
    for (const EqualCase& c : cases)
        EXPECT_EQ(c.Expected, EqualVariantValues(c.A, c.B)) << c.What;
    // Text that cannot be read raises instead of counting as unequal, so a caller that wants a
    // plain false has to catch the exception itself.
    EXPECT_EQ("'x' is not a valid floating point value",
              MessageOf<EConvertError>([] { EqualVariantValues(Variant(5), Variant("x")); }));
}

// ---------------------------------------------------------------------------------------------
// VariantKindsDiffer

TEST(VariantKindsDiffer, KindsThatCannotBeCompared)
{
    // The first value's kind matters again: a date accepts a Boolean as numeric, but a number and
    // a Boolean differ in both orders. Text holding a number still counts as text, so 1 and "1"
    // differ here although EqualVariantValues takes them as equal.
    const EqualCase cases[] = {
        {"date and text", Date(1), Variant("x"), true},
        {"date and number", Date(1), Variant(1), false},
        {"date and date", Date(1), Date(2), false},
        {"date and Boolean (numeric)", Date(1), Variant(true), false},
        {"date and null", Date(1), Null(), true},
        {"Boolean and number", Variant(true), Variant(1), true},
        {"Boolean and Boolean", Variant(true), Variant(false), false},
        {"number and number", Variant(1), Variant(2.5), false},
        {"currency and integer", Money(1), Variant(1), false},
        {"number and date", Variant(1), Date(1), false},
        {"text and date", Variant("x"), Date(1), true},
        {"number and Boolean", Variant(1), Variant(true), true},
        {"text and Boolean", Variant("x"), Variant(true), true},
        {"number and text", Variant(1), Variant("1"), true},
        {"text and text", Variant("a"), Variant(u"b"), false},
        {"null and null", Null(), Null(), false},
        {"null and number", Null(), Variant(1), true},
    };
    for (const EqualCase& c : cases)
        EXPECT_EQ(c.Expected, VariantKindsDiffer(c.A, c.B)) << c.What;
}

// ---------------------------------------------------------------------------------------------
// VariantArraysEqual

Variant IntegerArray(const std::vector<int>& values)
{
    // The upper bound is the size minus one, so three values give bounds 0 to 2. An empty list
    // would give 0 to -1, a dimension without elements.
    Variant array = VarArrayCreate({0, static_cast<int32_t>(values.size()) - 1}, varInteger);
    for (size_t i = 0; i < values.size(); ++i)
        VarArrayPut(array, Variant(values[i]), {static_cast<int32_t>(i)});
    return array;
}

TEST(VariantArraysEqual, ElementsFromHighDownToZero)
{
    // High is the last index compared, not a count: High 1 compares elements 1 and 0 and ignores
    // the rest.
    struct ArraysCase {
        const char* What;
        Variant A;
        Variant B;
        int High;
        bool Expected;
    };
    // Trouble gives false instead of an exception: an index outside the bounds, a value that is no
    // array, nested arrays, and text that is no number. High -1 compares nothing and gives true
    // even for different arrays. Elements follow the same dispatch as single values, so the
    // integers 1 and 2 match 1.0 and "2", while True, counting as -1, does not match 1.
    const ArraysCase cases[] = {
        {"equal", VarArrayOf({1, "a", 2.5}), VarArrayOf({1, "a", 2.5}), 2, true},
        {"two nulls", VarArrayOf({1, Null()}), VarArrayOf({1, Null()}), 1, true},
        {"one null", VarArrayOf({1, Null()}), VarArrayOf({1, 0}), 1, false},
        {"null against empty", VarArrayOf({Null()}), VarArrayOf({Variant()}), 0, false},
        {"difference past High", VarArrayOf({1, 2, 3}), VarArrayOf({1, 2, 4}), 1, true},
        {"difference at High", VarArrayOf({1, 2, 3}), VarArrayOf({1, 2, 4}), 2, false},
        {"difference at 0", VarArrayOf({0, 2}), VarArrayOf({1, 2}), 1, false},
        {"typed against Variant elements", IntegerArray({1, 2}), VarArrayOf({1.0, "2"}), 1, true},
        {"True is not 1", VarArrayOf({true}), VarArrayOf({1}), 0, false},
        {"nothing to compare", VarArrayOf({1}), VarArrayOf({2}), -1, true},
        {"High beyond the bounds", VarArrayOf({1}), VarArrayOf({1}), 1, false},
        {"not an array", Variant(1), VarArrayOf({1}), 0, false},
        {"elements that cannot be compared", VarArrayOf({VarArrayOf({1})}), VarArrayOf({VarArrayOf({1})}), 0, false},
        {"text that is no number", VarArrayOf({1}), VarArrayOf({"x"}), 0, false},
    };
    for (const ArraysCase& c : cases)
        EXPECT_EQ(c.Expected, VariantArraysEqual(c.A, c.B, c.High)) << c.What;
}

// ---------------------------------------------------------------------------------------------
// CreateVariantArray

TEST(CreateVariantArray, BoundsInPairsPerDimension)
{
    // The pairs are low bound then high bound: 2 to 4 and -1 to 0, which makes three by two
    // elements.
    const int32_t bounds[] = {2, 4, -1, 0};
    const Variant array = CreateVariantArray(bounds, varDouble, 2);
    // The type of an array is the element type combined with the varArray flag, so both parts are
    // checked at once.
    EXPECT_EQ(varArray | varDouble, array.Type());
    // ASSERT stops the test here, because the bound queries below need both dimensions to exist.
    // Dimensions are numbered from 1 in those queries.
    ASSERT_EQ(2u, VarArrayDimCount(array));
    EXPECT_EQ(2, VarArrayLowBound(array, 1));
    EXPECT_EQ(4, VarArrayHighBound(array, 1));
    EXPECT_EQ(-1, VarArrayLowBound(array, 2));
    EXPECT_EQ(0, VarArrayHighBound(array, 2));
    // The element was never written, so this shows that new numeric elements start at zero. The
    // index is given in real bounds, with -1 as the lowest of the second dimension.
    EXPECT_EQ(0.0, VarArrayGet(array, {3, -1}).AsDouble());

    // Sixteen pairs of 0 and 0 give one element per dimension, so the largest dimension count is
    // tested with an array of a single element.
    const std::vector<int32_t> sixteen(2 * MaxVariantArrayDims, 0);
    EXPECT_EQ(16u, VarArrayDimCount(CreateVariantArray(sixteen, varVariant, MaxVariantArrayDims)));

    // A high bound one below the low bound means zero elements and is allowed. The table of
    // refused arrays uses 5 to 2, which would mean -2 elements.
    const int32_t empty[] = {5, 4};
    const Variant none = CreateVariantArray(empty, varInteger, 1);
    EXPECT_EQ(4, VarArrayHighBound(none, 1));
}

TEST(CreateVariantArray, RefusesWhatCannotBeCreated)
{
    // DimCount is kept apart from Bounds so that a row can make the two disagree.
    struct RefusedCase {
        const char* What;
        std::vector<int32_t> Bounds;
        TVarType ElementType;
        int DimCount;
    };
    // The span from low to high holds 4294967296 elements, one more than 32 bits can count, so the
    // count must be worked out in a wider type before it is checked.
    constexpr int32_t low = std::numeric_limits<int32_t>::min();
    constexpr int32_t high = std::numeric_limits<int32_t>::max();
    // Each row breaks one rule. In the total size row each dimension is acceptable alone, but
    // 100001 times 100001 is about ten thousand million elements, so the product has to be checked
    // as well.
    const RefusedCase cases[] = {
        {"17 dimensions", std::vector<int32_t>(34, 0), varInteger, 17},
        {"no dimensions", {0, 1}, varInteger, 0},
        {"negative dimension count", {0, 1}, varInteger, -1},
        {"negative element count", {5, 2}, varInteger, 1},
        {"element count beyond 32 bits", {low, high}, varByte, 1},
        {"total size beyond the limits", {0, 100000, 0, 100000}, varInteger, 2},
        {"fewer bounds than dimensions", {0, 1, 0}, varInteger, 2},
        {"8-bit text elements", {0, 1}, varString, 1},
        {"empty elements", {0, 1}, varEmpty, 1},
    };
    // All the refusals share one message, so What is the only clue to which row failed.
    for (const RefusedCase& c : cases)
        EXPECT_EQ("Unable to create variant array.",
                  MessageOf<Exception>([&] { CreateVariantArray(c.Bounds, c.ElementType, c.DimCount); }))
            << c.What;
}

// ---------------------------------------------------------------------------------------------
// Element access

TEST(VarArrayElement, ReadsAndWritesTypedElements)
{
    Variant array = VarArrayCreate({1, 3}, varSmallint);
    const int32_t two[] = {2};
    // The 1 is the number of indexes in use and the span holds their values. The text "12" is
    // converted to the array's element type, so it is read back as a smallint.
    VarArrayPutElement(array, Variant("12"), 1, two);
    Variant element;
    VarArrayGetElement(element, array, 1, two);
    EXPECT_EQ(varSmallint, element.Type());
    EXPECT_EQ(12, element.AsInteger());

    // A failed conversion leaves the element as it was.
    EXPECT_THROW(VarArrayPutElement(array, Variant("x"), 1, two), EVariantError);
    // The variable still holds 12 from the earlier read, so the element is fetched again to see
    // what the array itself holds.
    VarArrayGetElement(element, array, 1, two);
    EXPECT_EQ(12, element.AsInteger());

    Variant texts = VarArrayCreate({0, 0}, varOleStr);
    const int32_t zero[] = {0};
    // The 8-bit byte is widened on storing, through the same code page as in the text comparisons,
    // so the element reads back as U+0410.
    VarArrayPutElement(texts, Variant("\xC0"), 1, zero);
    VarArrayGetElement(element, texts, 1, zero);
    EXPECT_EQ(varOleStr, element.Type());
    EXPECT_EQ(u"\u0410", element.AsWideString());
}

TEST(VarArrayElement, VariantElementsKeepTheirKindButTextBecomesWide)
{
    Variant array = VarArrayCreate({0, 3}, varVariant);
    // values and storedTypes run in parallel, one entry for each index from 0 to 3. Text is the
    // one kind that changes on the way in, from 8-bit to wide.
    const Variant values[] = {Variant("abc"), Variant(7), Null(), Money(5)};
    const TVarType storedTypes[] = {varOleStr, varInteger, varNull, varCurrency};
    for (int32_t i = 0; i < 4; ++i) {
        const int32_t index[] = {i};
        VarArrayPutElement(array, values[i], 1, index);
        // A new Variant in each round keeps a read that stores nothing from passing on the type of
        // the previous element.
        Variant element;
        VarArrayGetElement(element, array, 1, index);
        EXPECT_EQ(storedTypes[i], element.Type()) << i;
    }
    EXPECT_EQ(u"abc", VarArrayGet(array, {0}).AsWideString());
}

TEST(VarArrayElement, RefusalTexts)
{
    // Both dimensions run from 0 to 1, so {1, 1} is the last element and {2, 0} is one past the
    // end of the first dimension.
    Variant array = VarArrayCreate({0, 1, 0, 1}, varInteger);
    Variant scalar(1);
    Variant element;
    const int32_t inside[] = {1, 1};
    const int32_t outside[] = {2, 0};
    EXPECT_EQ("Variant is not an array.",
              MessageOf<Exception>([&] { VarArrayGetElement(element, scalar, 1, inside); }));
    EXPECT_EQ("Variant is not an array.",
              MessageOf<Exception>([&] { VarArrayPutElement(scalar, Variant(1), 1, inside); }));
    // The index value is in range, but one index is given for a two-dimensional array. A wrong
    // number of indexes gives the same message as a wrong index.
    EXPECT_EQ("Variant array index out of bounds.",
              MessageOf<Exception>([&] { VarArrayGetElement(element, array, 1, inside); }));
    EXPECT_EQ("Variant array index out of bounds.",
              MessageOf<Exception>([&] { VarArrayGetElement(element, array, 2, outside); }));
    EXPECT_EQ("Variant array index out of bounds.",
              MessageOf<Exception>([&] { VarArrayPutElement(array, Variant(1), 2, outside); }));
    // Three indexes are claimed while the array has two dimensions and the span two entries. The
    // call must refuse before it reads a third entry.
    EXPECT_EQ("Variant array index out of bounds.",
              MessageOf<Exception>([&] { VarArrayPutElement(array, Variant(1), 3, inside); }));
    // More indexes claimed than given.
    EXPECT_EQ("Variant array index out of bounds.",
              MessageOf<Exception>([&] { VarArrayGetElement(element, array, 2, std::span(inside, 1)); }));
}

// ---------------------------------------------------------------------------------------------
// Walking and updating

using IndexList = std::vector<std::vector<int32_t>>;

// The indexes of every element visited, in order.
IndexList VisitedIndexes(const Variant& array, bool* result = nullptr)
{
    // The indexes are gathered as copies, because the walk reuses one index vector and changes it
    // between visits.
    IndexList visited;
    const bool walked = ForEachVariantArrayElement(
        array, [&visited](const Variant&, const TVariantArrayIndexes& indexes, int lastDim, bool&) {
            // lastDim is the zero-based number of the last dimension, so the entries in use are 0
            // to lastDim: two entries when lastDim is 1. The end iterator therefore needs the
            // extra 1.
            visited.emplace_back(indexes.begin(), indexes.begin() + lastDim + 1);
        });
    // The pointer is optional, for callers that need only the order of the visits.
    if (result)
        *result = walked;
    return visited;
}

TEST(ForEachVariantArrayElement, RowOrderLastDimensionFastest)
{
    bool result = false;
    // The extra parentheses keep the commas inside the braces from being taken as separators
    // between macro arguments.
    EXPECT_EQ((IndexList{{0, 0}, {0, 1}, {0, 2}, {1, 0}, {1, 1}, {1, 2}}),
              VisitedIndexes(VarArrayCreate({0, 1, 0, 2}, varInteger), &result));
    EXPECT_TRUE(result);
    // The visitor gets the real bounds, here starting at -1, and not offsets counted from zero.
    EXPECT_EQ((IndexList{{-1}, {0}, {1}}), VisitedIndexes(VarArrayCreate({-1, 1}, varByte)));
    EXPECT_EQ((IndexList{{5, 7}, {6, 7}}), VisitedIndexes(VarArrayCreate({5, 6, 7, 7}, varVariant)));
}

TEST(ForEachVariantArrayElement, ElementsAndUnusedIndexEntries)
{
    // A 16-dimension walk first leaves every entry of the thread's index vector in use.
    const std::vector<int32_t> sixteen(2 * MaxVariantArrayDims, 3);
    // Every bound is 3, so this walk has a single visit with all sixteen entries set to 3.
    // Leftovers from it would show up as nonzero entries in the one-dimensional walk below.
    VisitedIndexes(CreateVariantArray(sixteen, varInteger, MaxVariantArrayDims));

    std::vector<Variant> elements;
    bool unusedEntriesZero = true;
    const bool result = ForEachVariantArrayElement(
        VarArrayOf({10, "b", Null()}),
        [&](const Variant& element, const TVariantArrayIndexes& indexes, int lastDim, bool&) {
            elements.push_back(element);
            EXPECT_EQ(0, lastDim);
            // Entry 0 is the one index in use for a one-dimensional array, so the check starts at
            // 1 and covers the rest of the vector.
            for (size_t d = 1; d < indexes.size(); ++d)
                unusedEntriesZero = unusedEntriesZero && indexes[d] == 0;
        });
    EXPECT_TRUE(result);
    // ASSERT protects the element accesses below from reading past the end of the vector.
    ASSERT_EQ(3u, elements.size());
    EXPECT_EQ(10, elements[0].AsInteger());
    EXPECT_EQ("b", elements[1].AsString());
    EXPECT_TRUE(elements[2].IsNull());
    EXPECT_TRUE(unusedEntriesZero);
}

TEST(ForEachVariantArrayElement, VisitorStopsTheWalk)
{
    int visits = 0;
    const bool result = ForEachVariantArrayElement(
        VarArrayCreate({0, 1, 0, 2}, varInteger),
        [&visits](const Variant&, const TVariantArrayIndexes&, int, bool& proceed) { proceed = ++visits < 2; });
    EXPECT_FALSE(result);
    EXPECT_EQ(2, visits);
}

TEST(ForEachVariantArrayElement, NothingToWalk)
{
    int visits = 0;
    const TVariantArrayVisitor count = [&visits](const Variant&, const TVariantArrayIndexes&, int, bool&) { ++visits; };
    EXPECT_FALSE(ForEachVariantArrayElement(Variant(1), count));
    EXPECT_FALSE(ForEachVariantArrayElement(Null(), count));
    // An empty std::function would throw when called, so the walk must test for it first and
    // return false, even though the array itself is fine.
    EXPECT_FALSE(ForEachVariantArrayElement(VarArrayOf({1}), TVariantArrayVisitor()));
    // An empty dimension: every element (none) was visited.
    EXPECT_TRUE(ForEachVariantArrayElement(VarArrayCreate({0, 2, 1, 0}, varInteger), count));
    // Checked once at the end, because the same counter serves all the calls above.
    EXPECT_EQ(0, visits);
}

// Element value encoding its indexes in base 10, last dimension as the units.
int32_t Encoded(const TVariantArrayIndexes& indexes, int lastDim)
{
    // Indexes 1 and 2 give 0 * 10 + 1 = 1 and then 1 * 10 + 2 = 12. The result is unique as long
    // as each index is a single digit.
    int32_t value = 0;
    for (int d = 0; d <= lastDim; ++d)
        value = value * 10 + indexes[d];
    return value;
}

TEST(UpdateVariantArrayElements, WritesEachElementBack)
{
    Variant array = VarArrayCreate({0, 1, 0, 2}, varInteger);
    // The added 1 gives element {0, 0} the value 1, so a missed write cannot hide behind an
    // initial zero. Element {1, 2} gets 13.
    const bool result =
        UpdateVariantArrayElements(array, [](Variant& element, const TVariantArrayIndexes& indexes, int lastDim,
                                             bool&) { element = Variant(Encoded(indexes, lastDim) + 1); });
    EXPECT_TRUE(result);
    for (int32_t i = 0; i <= 1; ++i)
        for (int32_t j = 0; j <= 2; ++j)
            EXPECT_EQ(i * 10 + j + 1, VarArrayGet(array, {i, j}).AsInteger()) << i << "," << j;
}

TEST(UpdateVariantArrayElements, StoppingElementIsStillWritten)
{
    // Element 0 is changed and the walk goes on, since 0 < 1. Element 1 is changed and stops the
    // walk, yet its new value is kept. Element 2 is never visited and stays 3.
    Variant array = VarArrayOf({1, 2, 3});
    const bool result = UpdateVariantArrayElements(
        array, [](Variant& element, const TVariantArrayIndexes& indexes, int, bool& proceed) {
            element = Variant("x");
            proceed = indexes[0] < 1;
        });
    EXPECT_FALSE(result);
    // The visitor assigned 8-bit text, but the write back into the array stores it as wide text,
    // as with a direct element write.
    EXPECT_EQ(varOleStr, VarArrayGet(array, {0}).Type());
    EXPECT_EQ(u"x", VarArrayGet(array, {1}).AsWideString());
    EXPECT_EQ(3, VarArrayGet(array, {2}).AsInteger());
}

TEST(UpdateVariantArrayElements, RefusesWhatIsNoArray)
{
    Variant scalar(1);
    const TVariantArrayUpdater keep = [](Variant&, const TVariantArrayIndexes&, int, bool&) {};
    // An empty updater gives false even for a value that is no array, so it is tested before the
    // array check. With a real updater the same scalar raises, whereas the read-only walk returns
    // false for it.
    EXPECT_FALSE(UpdateVariantArrayElements(scalar, TVariantArrayUpdater()));
    EXPECT_EQ("Variant is not an array.", MessageOf<Exception>([&] { UpdateVariantArrayElements(scalar, keep); }));
    // An element that cannot take the changed value.
    Variant numbers = VarArrayCreate({0, 0}, varInteger);
    // The visitor itself succeeds; the error comes from converting "x" to an integer when the
    // element is written back, and it leaves the update as an exception.
    EXPECT_THROW(UpdateVariantArrayElements(
                     numbers, [](Variant& element, const TVariantArrayIndexes&, int, bool&) { element = Variant("x"); }),
                 EVariantError);
}

TEST(UpdateVariantArrayElements, SixteenDimensionsWalkedAndUpdated)
{
    // Two elements per dimension: 65536 elements, visited in the order of their binary number.
    std::vector<int32_t> bounds;
    // Each round appends one low and high pair, so the list ends with 32 entries for 16
    // dimensions.
    for (int d = 0; d < MaxVariantArrayDims; ++d)
        bounds.insert(bounds.end(), {0, 1});
    Variant array = CreateVariantArray(bounds, varInteger, MaxVariantArrayDims);

    int32_t visits = 0;
    bool inOrder = true;
    const bool result = UpdateVariantArrayElements(
        array, [&](Variant& element, const TVariantArrayIndexes& indexes, int lastDim, bool&) {
            int32_t binary = 0;
            // The last dimension is the lowest bit, so indexes ending in 1, 0 give 2. As the last
            // dimension moves fastest, this number should equal the count of earlier visits.
            for (int d = 0; d <= lastDim; ++d)
                binary = binary * 2 + indexes[d];
            // The result is gathered in one flag, so that a broken order gives one failure and not
            // up to 65536 of them.
            inOrder = inOrder && lastDim == 15 && binary == visits;
            element = Variant(binary);
            ++visits;
        });
    EXPECT_TRUE(result);
    EXPECT_EQ(65536, visits);
    EXPECT_TRUE(inOrder);

    int32_t mismatches = 0;
    // A second, read-only walk shows that the values reached the array and were not just changed
    // in the visitor's copy.
    ForEachVariantArrayElement(array, [&](const Variant& element, const TVariantArrayIndexes& indexes, int, bool&) {
        int32_t binary = 0;
        for (int d = 0; d < MaxVariantArrayDims; ++d)
            binary = binary * 2 + indexes[d];
        // The comparison adds 1 for a wrong element and 0 for a right one.
        mismatches += element.AsInteger() != binary;
    });
    EXPECT_EQ(0, mismatches);
    // The indexes are the binary digits of the value, first dimension highest: 32768 + 1 = 32769.
    // A direct read also checks that element access and the walk agree on the order of dimensions.
    EXPECT_EQ(0b1000000000000001, VarArrayGet(array, {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}).AsInteger());
}

TEST(ForEachVariantArrayElement, IndexVectorIsPerThread)
{
    // The first thread's visitor waits inside its first visit until another thread has walked a whole
    // array of its own; the first walk must go on from where it was.
    std::promise<void> otherWalked;
    // The thread captures this by reference, so it must outlive the thread; the join below ensures
    // that.
    std::shared_future<void> otherDone = otherWalked.get_future().share();
    std::promise<void> firstStarted;
    IndexList firstVisited;
    std::thread first([&] {
        firstVisited.clear();
        ForEachVariantArrayElement(VarArrayCreate({0, 1, 0, 1}, varInteger),
                                   [&](const Variant&, const TVariantArrayIndexes& indexes, int lastDim, bool&) {
                                       // The list is empty only during the first visit, so the
                                       // signal and the wait happen once. That matters, because a
                                       // second set_value on the same promise would throw.
                                       if (firstVisited.empty()) {
                                           firstStarted.set_value();
                                           otherDone.wait();
                                       }
                                       // The indexes are read after the wait on purpose: with a
                                       // vector shared between threads, the first entry would show
                                       // what the other walk left behind and not {0, 0}.
                                       firstVisited.emplace_back(indexes.begin(), indexes.begin() + lastDim + 1);
                                   });
    });
    // The second walk must not start until the first is in the middle of a visit, or the two would
    // merely run one after the other.
    firstStarted.get_future().wait();
    IndexList otherVisited;
    std::thread other([&] { otherVisited = VisitedIndexes(VarArrayCreate({7, 9}, varInteger)); });
    // Joining before the signal makes sure that the other walk has finished completely while the
    // first is still held in its visit.
    other.join();
    otherWalked.set_value();
    // After the join the main thread can read firstVisited without a lock, since the thread that
    // wrote it has ended.
    first.join();
    EXPECT_EQ((IndexList{{7}, {8}, {9}}), otherVisited);
    EXPECT_EQ((IndexList{{0, 0}, {0, 1}, {1, 0}, {1, 1}}), firstVisited);
}

}  // namespace
