// The field classes: native formats, conversions, range checks, Boolean texts, formats, variants
// and blobs, over the in-memory test dataset.
#include <gtest/gtest.h>

#include <functional>

#include "DB.h"
#include "MemoryDataSet.h"
#include "TestHelpers.h"

namespace {

// One field F of a type in an open dataset of one row, being edited.
struct TOneField {
    TObjectPtr<TMemoryDataSet> DataSet{new TMemoryDataSet(nullptr)};
    // Belongs to the dataset and lives only as long as that stays open.
    TField* F = nullptr;

    // Append leaves the record in insert mode, so a test can set the field at once. The field
    // starts as null.
    TOneField(TFieldType Type, int Size = 0)
    {
        DataSet->FieldDefs()->Add("F", Type, Size);
        DataSet->Open();
        DataSet->Append();
        F = DataSet->FieldByName("F");
    }

    // The native bytes of the value as lower-case hex; "null" for a null value.
    std::string NativeHex() const
    {
        // The field states its own native size, so the buffer always fits what GetData writes.
        std::vector<uint8_t> bytes(static_cast<size_t>(F->NativeDataSize()), 0);
        // GetData answers false for a null value, and the buffer then says nothing about the
        // field.
        if (!F->GetData(bytes.data())) return "null";
        std::string hex;
        // The precision pads each byte to two digits, so a zero byte still shows as 00 and
        // positions stay aligned.
        for (uint8_t b : bytes) hex += Format("%.2x", {static_cast<int>(b)});
        return hex;
    }
};

TEST(FieldConversions, NativeBytesTextsAndErrors)
{
    struct Case {
        const char* Name;
        TFieldType Type;
        int Size;
        std::function<void(TField*)> Set;
        // Numbers are stored low byte first. The smallint -12 is FFF4 and reads F4FF, and noon is
        // 43200000 milliseconds, hex 02932E00, which reads 002E9302. Strings end in a zero byte,
        // wide strings in a zero unit, and var bytes begin with a two-byte length.
        const char* Native;  // empty: not compared
        // A std::string and not a char pointer, because the bytes case expects a zero byte inside
        // its text.
        std::string Text;
        const char* Error;   // empty: no error expected
    };
    // Dates count days from 0001-01-01 as day 1, so 2000-01-01 is 730120. Rounding depends on the
    // type: the integer field takes 2.5 to the even 2, while the decimal field takes 12.345 up to
    // 12.35. The long decimals lie beyond the Currency limit of about 922337203685477.58 and must
    // keep their digits. "ab" in three bytes is filled up with a zero byte that stays part of the
    // text.
    const std::vector<Case> cases = {
        {"smallint text", ftSmallint, 0, [](TField* f) { f->SetAsString("-12"); }, "F4FF", "-12", ""},
        {"smallint range", ftSmallint, 0, [](TField* f) { f->SetAsInteger(40000); }, "null", "",
         "40000 is not a valid value for field 'F'. The allowed range is -32768 to 32767"},
        {"word range", ftWord, 0, [](TField* f) { f->SetAsInteger(-1); }, "null", "",
         "-1 is not a valid value for field 'F'. The allowed range is 0 to 65535"},
        {"integer bad text", ftInteger, 0, [](TField* f) { f->SetAsString("12x"); }, "null", "",
         "'12x' is not a valid integer value for field 'F'"},
        {"integer from float, halves to even", ftInteger, 0, [](TField* f) { f->SetAsFloat(2.5); }, "02000000", "2", ""},
        {"integer empty text clears", ftInteger, 0, [](TField* f) { f->SetAsString(""); }, "null", "", ""},
        {"largeint", ftLargeint, 0, [](TField* f) { f->SetAsString("9000000000"); }, "001A711802000000", "9000000000", ""},
        {"float", ftFloat, 0, [](TField* f) { f->SetAsString("1.5"); }, "000000000000F83F", "1.5", ""},
        {"float bad text", ftFloat, 0, [](TField* f) { f->SetAsString("abc"); }, "null", "",
         "'abc' is not a valid floating point value for field 'F'"},
        {"boolean", ftBoolean, 0, [](TField* f) { f->SetAsBoolean(true); }, "0100", "True", ""},
        {"date day one", ftDate, 0, [](TField* f) { f->SetAsDateTime(EncodeDate(1, 1, 1)); }, "01000000", "01.01.0001", ""},
        {"date 2000", ftDate, 0, [](TField* f) { f->SetAsDateTime(EncodeDate(2000, 1, 1)); }, "08240B00", "01.01.2000", ""},
        {"time noon", ftTime, 0, [](TField* f) { f->SetAsDateTime(EncodeTime(12, 0, 0, 0)); }, "002E9302", "12:00:00", ""},
        {"date-time", ftDateTime, 0,
         [](TField* f) { f->SetAsDateTime(EncodeDate(2000, 1, 1) + EncodeTime(0, 0, 1, 0)); }, "00F47111C1AFCC42",
         "01.01.2000 00:00:01", ""},
        {"bcd rounds to its places", ftBCD, 2, [](TField* f) { f->SetAsString("12.345"); }, "", "12.35", ""},
        {"bcd beyond the currency", ftBCD, 2, [](TField* f) { f->SetAsString("-9999999999999999.99"); }, "",
         "-9999999999999999.99", ""},
        {"bcd beyond the currency rounds to its places", ftBCD, 2,
         [](TField* f) { f->SetValue(Variant(std::string("922337203685477.585"))); }, "", "922337203685477.59", ""},
        {"bcd beyond the currency from a BCD", ftBCD, 2, [](TField* f) { f->SetAsBCD(StrToBcd("1234567890123456.7")); },
         "", "1234567890123456.7", ""},
        {"string cut to size", ftString, 5, [](TField* f) { f->SetAsString("abcdefgh"); }, "616263646500", "abcde", ""},
        {"wide string", ftWideString, 3, [](TField* f) { f->SetAsString("\xC0\xC1"); }, "1004110400000000", "\xC0\xC1", ""},
        {"bytes", ftBytes, 3, [](TField* f) { f->SetAsString("ab"); }, "616200", std::string("ab\0", 3), ""},
        {"var bytes", ftVarBytes, 4, [](TField* f) { f->SetAsString("abc"); }, "030061626300", "abc", ""},
        {"integer as date", ftInteger, 0, [](TField* f) { f->SetAsDateTime(1.0); }, "null", "",
         "Cannot access field 'F' as type DateTime"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        // Every case gets a new dataset and a null field, so a refused value can be told from a
        // stored one.
        TOneField one(c.Type, c.Size);
        std::string error;
        try {
            c.Set(one.F);
        } catch (const Exception& e) {
            error = e.Message();
        }
        EXPECT_EQ(c.Error, error);
        if (*c.Native) {
            EXPECT_EQ(c.Native, one.NativeHex());
        }
        // Checked after errors too. A refused value must leave the field null, which reads as an
        // empty text.
        EXPECT_EQ(c.Text, one.F->AsString());
    }
}

TEST(FieldConversions, BooleanTextsArePrefixesIgnoringCase)
{
    struct Case {
        const char* DisplayValues;
        const char* Text;
        const char* Stored;  // "true", "false", "null" or "error"
    };
    // A text counts if it begins one of the two display values, so "tr" is True, while "Truex" is
    // longer than either and fails. With other display values the old words stop working, as "t"
    // does for Yes;No. The last row is Cyrillic in a single-byte code page and shows that case is
    // ignored outside ASCII as well, E4 matching C4.
    const Case cases[] = {
        {"True;False", "T", "true"},   {"True;False", "tr", "true"},    {"True;False", "TRUE", "true"},
        {"True;False", "f", "false"},  {"True;False", "Fa", "false"},   {"True;False", "false", "false"},
        {"True;False", "Truex", "error"}, {"True;False", "yes", "error"}, {"True;False", "", "null"},
        {"Yes;No", "y", "true"},       {"Yes;No", "NO", "false"},       {"Yes;No", "t", "error"},
        {"\xC4\xE0;\xCD\xE5\xF2", "\xE4", "true"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.DisplayValues) + " / " + c.Text);
        TOneField one(ftBoolean);
        auto* field = static_cast<TBooleanField*>(one.F);
        field->SetDisplayValues(c.DisplayValues);
        // Starts from true and not from null, so that the "null" result proves the empty text
        // really cleared the field.
        field->SetAsBoolean(true);
        std::string stored;
        try {
            field->SetAsString(c.Text);
            stored = field->IsNull() ? "null" : (field->AsBoolean() ? "true" : "false");
        } catch (const EDatabaseError& e) {
            stored = "error";
            // The message quotes the text as it was entered.
            EXPECT_EQ(Format("'%s' is not a valid boolean value for field 'F'", {std::string(c.Text)}), e.Message());
        }
        EXPECT_EQ(c.Stored, stored);
    }
}

TEST(FieldConversions, OwnRangesOfNumberFields)
{
    TOneField integer(ftInteger);
    auto* i = static_cast<TIntegerField*>(integer.F);
    // Both limits belong to the range. 10 is accepted, while 11 is refused, and so is 0, even when
    // it comes as a text.
    i->SetMinValue(1);
    i->SetMaxValue(10);
    EXPECT_THROW(i->SetAsInteger(11), ERangeError);
    EXPECT_THROW(i->SetAsString("0"), ERangeError);
    i->SetAsInteger(10);
    EXPECT_EQ(10, i->AsInteger());

    TOneField floating(ftFloat);
    auto* d = static_cast<TFloatField*>(floating.F);
    // The error names the limits set on the field, not those of the type.
    d->SetMaxValue(1.5);
    d->SetMinValue(-1.5);
    EXPECT_EQ("2 is not a valid value for field 'F'. The allowed range is -1.5 to 1.5",
              MessageOf<ERangeError>([&] { d->SetAsFloat(2); }));
    // The refused 2 was not stored, so the field is still null.
    EXPECT_TRUE(d->IsNull());

    TOneField decimal(ftBCD, 2);
    auto* b = static_cast<TBCDField*>(decimal.F);
    b->SetMaxValue(Currency::FromInt64(100));
    EXPECT_THROW(b->SetAsCurrency(Currency::FromInt64(101)), ERangeError);
}

TEST(FieldConversions, DecimalBeyondTheCurrencyReadsWhole)
{
    TOneField decimal(ftBCD, 2);
    // Far above what Currency can hold, so the value has to travel by a way that keeps all 18
    // digits.
    decimal.F->SetAsString("9999999999999999.99");
    const Variant value = decimal.F->Value();
    // The variant falls back to a string here. A decimal that fits gives varCurrency, as
    // VariantKindsAndNull shows.
    EXPECT_EQ(varString, value.Type());
    EXPECT_EQ("9999999999999999.99", value.AsString());
    EXPECT_EQ("9999999999999999.99", decimal.F->DisplayText());
    // Near 1e16 doubles are 2 apart, so the nearest one to this value is 1e16 itself.
    EXPECT_DOUBLE_EQ(1e16, decimal.F->AsFloat());
    // Reading as Currency raises an overflow and does not return a cut-off amount.
    EXPECT_THROW(decimal.F->AsCurrency(), EBcdOverflowException);
    // Set back from its own value, it stays the same.
    decimal.F->SetValue(value);
    EXPECT_EQ("9999999999999999.99", decimal.F->AsString());
}

TEST(FieldValues, VariantKindsAndNull)
{
    struct Case {
        TFieldType Type;
        int Size;
        Variant Value;
        TVarType Kind;
    };
    // The variant kind follows the field class and not the exact storage type: a smallint also
    // reads as varInteger, and a decimal that fits reads as varCurrency.
    const Case cases[] = {
        {ftInteger, 0, 5, varInteger},           {ftSmallint, 0, 5, varInteger},
        {ftLargeint, 0, 5, varInt64},            {ftFloat, 0, 1.25, varDouble},
        {ftBCD, 4, 1.25, varCurrency},           {ftBoolean, 0, true, varBoolean},
        {ftDateTime, 0, Variant::FromDate(1.5), varDate}, {ftString, 5, Text("ab"), varString},
        {ftWideString, 5, std::u16string(u"ab"), varOleStr},     {ftString, 5, Text(""), varString},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(FieldTypeName(c.Type));
        TOneField one(c.Type, c.Size);
        EXPECT_EQ(varNull, one.F->Value().Type());
        one.F->SetValue(c.Value);
        EXPECT_EQ(c.Kind, one.F->Value().Type());
        // Compared by value, since the kind that was put in may differ from the one that comes
        // back. The decimal case sets the double 1.25 and reads a currency.
        EXPECT_TRUE(DBVarEquals(c.Value, one.F->Value()));
        one.F->SetValue(Null());
        EXPECT_TRUE(one.F->IsNull());
    }
}

TEST(FieldTexts, FormatsAndTextEvents)
{
    TOneField floating(ftFloat);
    floating.F->SetAsFloat(1.5);
    floating.F->SetDisplayFormat("0.00");
    EXPECT_EQ("1.50", floating.F->DisplayText());
    EXPECT_EQ("1.50", floating.F->Text()) << "without an edit format the display format edits too";
    // Once an edit format is set, the display format no longer affects the text for editing.
    floating.F->SetEditFormat("0.0");
    EXPECT_EQ("1.5", floating.F->Text());

    TOneField integer(ftInteger);
    integer.F->SetAsInteger(1234567);
    integer.F->SetDisplayFormat("#,##0");
    EXPECT_EQ("1,234,567", integer.F->DisplayText());
    // Formats touch only the shown text. AsString has no group separators, so it can be converted
    // back to a number.
    EXPECT_EQ("1234567", integer.F->AsString());

    TOneField date(ftDate);
    date.F->SetAsDateTime(EncodeDate(2024, 2, 29));
    date.F->SetDisplayFormat("yyyy-mm-dd");
    EXPECT_EQ("2024-02-29", date.F->DisplayText());
    // Unlike the float field, a date does not edit in its display format. The text for editing
    // keeps the default form.
    EXPECT_EQ("29.02.2024", date.F->Text());

    TOneField text(ftString, 10);
    // Display tells the two callers apart. DisplayText passes true and gets angle brackets, Text
    // passes false and gets square ones.
    text.F->OnGetText = [](TField* Sender, std::string& Text, bool Display) {
        Text = (Display ? "<" : "[") + Sender->AsString() + (Display ? ">" : "]");
    };
    // SetText hands the text to this event, which stores it through SetAsString. That call does
    // not raise the event again, so exactly one "!" is added.
    text.F->OnSetText = [](TField* Sender, const std::string& Text) { Sender->SetAsString(Text + "!"); };
    text.F->SetText("hi");
    EXPECT_EQ("hi!", text.F->AsString());
    EXPECT_EQ("<hi!>", text.F->DisplayText());
    EXPECT_EQ("[hi!]", text.F->Text());
}

TEST(FieldValues, StringReadAsNumbersAndAssignedFromAnotherField)
{
    TOneField text(ftString, 10);
    EXPECT_EQ(0, text.F->AsInteger()) << "null reads as 0";
    text.F->SetAsString("42");
    EXPECT_EQ(42, text.F->AsInteger());
    EXPECT_EQ(42.0, text.F->AsFloat());
    text.F->SetAsString("4x");
    EXPECT_THROW(text.F->AsInteger(), EConvertError);

    TOneField number(ftInteger);
    // Assign converts the value to the type of the receiving field. "4x" is no integer, so the
    // call throws and the receiver stays null.
    EXPECT_THROW(number.F->Assign(text.F), EVariantError);
    EXPECT_TRUE(number.F->IsNull());
    text.F->SetAsString("7");
    number.F->Assign(text.F);
    EXPECT_EQ(7, number.F->AsInteger());
    text.F->Clear();
    // Null is passed on as null and replaces the 7, although reading the cleared text field as an
    // integer would give 0.
    number.F->Assign(text.F);
    EXPECT_TRUE(number.F->IsNull());
}

TEST(FieldSizes, SizesEachClassAccepts)
{
    struct Case {
        TFieldType Type;
        int Size;
        bool Accepted;
    };
    // Strings may be up to 8192 long. A GUID is kept as its text of 38 characters with braces and
    // hyphens, so its 16 binary bytes are not a valid size. An integer has no size of its own and
    // accepts just 0.
    const Case cases[] = {{ftString, 8192, true}, {ftString, 8193, false}, {ftGuid, 38, true}, {ftGuid, 16, false},
                          {ftInteger, 0, true},   {ftInteger, 4, false},   {ftBytes, 0, false}, {ftBCD, 33, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(FieldTypeName(c.Type) + " " + std::to_string(c.Size));
        // DefaultFieldClass returns the function that creates the field, and the null passed to it
        // means no owner. The size check needs no dataset.
        TObjectPtr<TField> field(DefaultFieldClass(c.Type)(nullptr));
        if (c.Accepted)
            EXPECT_NO_THROW(field->SetSize(c.Size));
        else
            EXPECT_EQ("Invalid field size", MessageOf<EDatabaseError>([&] { field->SetSize(c.Size); }));
    }
}

TEST(BlobFields, ReadAndWriteThroughStreams)
{
    TOneField one(ftBlob);
    auto* blob = static_cast<TBlobField*>(one.F);
    EXPECT_TRUE(blob->IsNull());
    // The letter case carries the meaning: "(Blob)" stands for a null blob and "(BLOB)" for one
    // with content.
    EXPECT_EQ("(Blob)", blob->DisplayText());
    // The length is given explicitly, because a plain literal would end at the zero byte and lose
    // "cd".
    blob->SetAsString(std::string("ab\0cd", 5));
    EXPECT_EQ(std::string("ab\0cd", 5), blob->AsString());
    EXPECT_EQ(5, blob->BlobSize());
    EXPECT_EQ("(BLOB)", blob->DisplayText());

    TMemoryStream source;
    source.WriteBuffer("xyz", 3);
    blob->LoadFromStream(source);  // at its end: still the whole stream
    EXPECT_EQ("xyz", blob->AsString());
    TMemoryStream target;
    target.WriteBuffer("<", 1);
    blob->SaveToStream(target);
    // Saving writes at the current position and does not clear the stream, so "<" and the three
    // bytes add up to 4.
    EXPECT_EQ(4, target.Size());
    one.DataSet->Post();
    // Read after the post, so the content must have moved from the edit into the stored row.
    EXPECT_EQ("xyz", blob->Value().AsString());

    TOneField memo(ftMemo);
    memo.F->SetAsString("text");
    // A memo gives its content as the text for editing, and its type stays ftMemo, apart from the
    // plain blob.
    EXPECT_EQ("text", memo.F->Text());
    EXPECT_EQ(ftMemo, memo.F->DataType());
}

}  // namespace
