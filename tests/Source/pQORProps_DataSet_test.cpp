// The buffered dataset's property groups: update table, alias and generator name, key fields, the
// switches that depend on each other, the legacy stored values, field formats, the SQL group, and
// copying parameter values between SQL objects. No server is needed.
#include "pQORProps.h"

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Filer.h"
#include "QORDataSet.h"
#include "QORDatabase.h"
#include "TestHelpers.h"

namespace {

// The caller owns the returned dataset, which has no owner component of its own. An empty
// SelectText skips the assignment, so the SelectSQL list stays as the constructor left it.
TObjectPtr<TQORCustomDataSet> NewDataSet(const std::string& SelectText = std::string())
{
    TObjectPtr<TQORCustomDataSet> dataSet(new TQORCustomDataSet(nullptr));
    if (!SelectText.empty())
        dataSet->SelectSQL()->SetText(SelectText);
    return dataSet;
}

// The generator name is built while the table name is being set, not when it is read. With
// wgOnNewRecord, setting FIRST gives GEN_FIRST_ID, and setting SECOND afterwards finds a name
// already there and leaves it alone. An alias is cut off first, so "CUSTOMER C" gives
// GEN_CUSTOMER_ID, and for a quoted table the quotes move to the outside of the whole name.
TEST(AutoUpdateOptions, DerivesTheGeneratorNameOnceFromANonEmptyTable)
{
    struct TCase {
        const char* What;
        TWhenGetGenID When;
        std::string Preset;
        std::vector<std::string> Tables;  // set in order
        std::string Expected;
    };
    const std::vector<TCase> cases = {
        {"table and alias", wgOnNewRecord, "", {"CUSTOMER C"}, "GEN_CUSTOMER_ID"},
        {"plain table", wgBeforePost, "", {"CUSTOMER"}, "GEN_CUSTOMER_ID"},
        {"quoted table", wgOnNewRecord, "", {"\"Order\""}, "\"GEN_Order_ID\""},
        {"never", wgNever, "", {"CUSTOMER"}, ""},
        {"preset name stays", wgOnNewRecord, "MY_GEN", {"CUSTOMER"}, "MY_GEN"},
        {"derived once", wgOnNewRecord, "", {"FIRST", "SECOND"}, "GEN_FIRST_ID"},
        {"empty table gives none", wgOnNewRecord, "", {""}, ""},
        {"blank table gives none, a later table does", wgOnNewRecord, "", {"  ", "ITEMS"}, "GEN_ITEMS_ID"},
    };
    for (const TCase& test : cases) {
        SCOPED_TRACE(test.What);
        TObjectPtr<TAutoUpdateOptions> options(new TAutoUpdateOptions(nullptr));
        // The mode and the preset have to be in place before the first table name, because that
        // call decides whether a name is derived: wgNever blocks it, and so does a preset such as
        // MY_GEN. A blank table such as two spaces derives nothing and leaves the chance to the
        // next one, here ITEMS.
        options->SetWhenGetGenID(test.When);
        options->SetGeneratorName(test.Preset);
        for (const std::string& table : test.Tables)
            options->SetUpdateTableName(table);
        EXPECT_EQ(test.Expected, options->GeneratorName());
    }
}

TEST(AutoUpdateOptions, GeneratorNameUsesThePrefixAndSuffixVariables)
{
    // Both variables are global to the test program, so their values are kept and put back for the
    // tests that run later.
    const std::string savedPrefix = GeneratorPrefix;
    const std::string savedSuffix = GeneratorSuffix;
    GeneratorPrefix = "SEQ_";
    GeneratorSuffix = "_NO";
    TObjectPtr<TAutoUpdateOptions> options(new TAutoUpdateOptions(nullptr));
    options->SetWhenGetGenID(wgBeforePost);
    options->SetUpdateTableName("CUSTOMER");
    // Restoring the globals before the check also shows when the name is built: SEQ_CUSTOMER_NO
    // can only come out if the prefix and suffix were read during SetUpdateTableName.
    GeneratorPrefix = savedPrefix;
    GeneratorSuffix = savedSuffix;
    EXPECT_EQ("SEQ_CUSTOMER_NO", options->GeneratorName());
}

// The alias is looked for first in the update table name itself, then in the select text, and
// finally the table name stands in for it. In the join case the text holds "CUSTOMER C", so the
// alias is C, yet UpdateTableHasAlias stays false because that flag speaks only of the name as it
// was set.
TEST(AutoUpdateOptions, UpdateTableAndAliasFromTheNameTheSelectTextAndTheDialect)
{
    struct TCase {
        const char* What;
        int Dialect;  // 0: no database
        std::string Select;
        std::string UpdateTableName;
        std::string Table;
        std::string Alias;
        bool HasAlias;
    };
    // Under dialect 3 a lower-case customer comes back as "customer" in quotes, since unquoted it
    // would be folded to upper case and mean another table. Dialect 1 folds it to CUSTOMER
    // instead. The aliases are folded in both dialects, so c becomes C and cu becomes CU.
    const std::vector<TCase> cases = {
        {"alias in the name", 0, "select * from CUSTOMER", "CUSTOMER X", "CUSTOMER", "X", true},
        {"alias from the select text", 0, "select * from ORDERS O join CUSTOMER C on C.ID = O.CUST", "CUSTOMER",
         "CUSTOMER", "C", false},
        {"table not in the select text", 0, "select * from ORDERS", "CUSTOMER", "CUSTOMER", "CUSTOMER", false},
        {"dialect 3 quotes a reserved word", 3, "select * from \"ORDER\" o", "\"ORDER\"", "\"ORDER\"", "O", false},
        {"dialect 3 keeps the case of names", 3, "select * from customer c", "customer", "\"customer\"", "C",
         false},
        {"dialect 1 folds and never quotes", 1, "select * from customer", "customer cu", "CUSTOMER", "CU", true},
    };
    for (const TCase& test : cases) {
        SCOPED_TRACE(test.What);
        auto dataSet = NewDataSet(test.Select);
        // Declared after the dataset, this pointer would be destroyed before it at the end of the
        // loop body. That is why the dataset is released by hand below, while the database it
        // points to still exists.
        TObjectPtr<TQORDatabase> database;
        if (test.Dialect) {
            database.reset(new TQORDatabase(nullptr));
            database->SetSQLDialect(test.Dialect);
            // The dataset gets a plain pointer here, and the database remains owned by the smart
            // pointer above. With dialect 0 this is skipped and the names are resolved without a
            // database.
            dataSet->SetDatabase(database.get());
        }
        TAutoUpdateOptions* options = dataSet->AutoUpdateOptions();
        options->SetUpdateTableName(test.UpdateTableName);
        EXPECT_EQ(test.Table, options->GetUpdateTable());
        EXPECT_EQ(test.Alias, options->GetUpdateTableAlias());
        EXPECT_EQ(test.HasAlias, options->UpdateTableHasAlias());
        // The options pointer was obtained from the dataset and must not be used past this point.
        dataSet.reset();
    }
}

// The alias is not frozen when the table name is set. Replacing the select text moves it from A to
// B without another call of SetUpdateTableName, so a cached alias would have to be dropped
// whenever the text changes.
TEST(AutoUpdateOptions, AliasFollowsAChangedSelectText)
{
    auto dataSet = NewDataSet("select * from CUSTOMER A");
    TAutoUpdateOptions* options = dataSet->AutoUpdateOptions();
    options->SetUpdateTableName("CUSTOMER");
    EXPECT_EQ("A", options->GetUpdateTableAlias());
    dataSet->SelectSQL()->SetText("select * from CUSTOMER B");
    EXPECT_EQ("B", options->GetUpdateTableAlias());
}

// Setting the option to true takes effect only while both AutoReWriteSqls and CanChangeSQLs are
// on; with either one off the value stays false. The last case makes sure that the two switches
// alone do not turn it on.
TEST(AutoUpdateOptions, UpdateOnlyModifiedFieldsNeedsBothSqlSwitches)
{
    struct TCase {
        bool ReWrite;
        bool CanChange;
        bool Value;
        bool Expected;
    };
    const std::vector<TCase> cases = {
        {true, true, true, true},   {true, false, true, false},  {false, true, true, false},
        {false, false, true, false}, {true, true, false, false},
    };
    for (const TCase& test : cases) {
        // Google Test prints booleans as words, so a failure in the second case is marked
        // truefalsetrue.
        SCOPED_TRACE(testing::Message() << test.ReWrite << test.CanChange << test.Value);
        TObjectPtr<TAutoUpdateOptions> options(new TAutoUpdateOptions(nullptr));
        // The two switches come before the dependent option, because its setter is expected to
        // judge them as they stand at that moment.
        options->SetAutoReWriteSqls(test.ReWrite);
        options->SetCanChangeSQLs(test.CanChange);
        options->SetUpdateOnlyModifiedFields(test.Value);
        EXPECT_EQ(test.Expected, options->UpdateOnlyModifiedFields());
    }
}

// SelectGenID is a yes-or-no view of the three-valued mode. Writing true changes wgNever to
// wgBeforePost but keeps a mode that already fetches a number, so wgOnNewRecord is not lost.
// Writing false leads to wgNever from either starting point, and reading gives true for anything
// except wgNever.
TEST(AutoUpdateOptions, SelectGenIDMapsOntoWhenGetGenID)
{
    struct TCase {
        TWhenGetGenID Before;
        bool Value;
        TWhenGetGenID After;
    };
    const std::vector<TCase> cases = {
        {wgNever, true, wgBeforePost},          {wgOnNewRecord, true, wgOnNewRecord},
        {wgBeforePost, true, wgBeforePost},     {wgOnNewRecord, false, wgNever},
        {wgNever, false, wgNever},
    };
    for (const TCase& test : cases) {
        SCOPED_TRACE(testing::Message() << test.Before << " " << test.Value);
        TObjectPtr<TAutoUpdateOptions> options(new TAutoUpdateOptions(nullptr));
        options->SetWhenGetGenID(test.Before);
        options->SetSelectGenID(test.Value);
        EXPECT_EQ(test.After, options->WhenGetGenID());
        EXPECT_EQ(test.After != wgNever, options->GetSelectGenID());
    }
}

TEST(AutoUpdateOptions, KeyListLinksAndCopy)
{
    TObjectPtr<TAutoUpdateOptions> options(new TAutoUpdateOptions(nullptr));
    // The list is split at semicolons, the parts are trimmed and empty parts are dropped: the
    // double semicolon adds no entry, and both the space before CODE and the one after NAME
    // disappear.
    options->SetKeyFields("ID; CODE;;NAME ");
    ASSERT_EQ(3, options->KeyList()->Count());
    EXPECT_EQ("ID", options->KeyList()->Strings(0));
    EXPECT_EQ("CODE", options->KeyList()->Strings(1));
    EXPECT_EQ("NAME", options->KeyList()->Strings(2));
    // A second assignment rebuilds the key list rather than adding to it, so the count falls from
    // 3 to 1.
    options->SetKeyFields("ID");
    EXPECT_EQ(1, options->KeyList()->Count());

    TStringList links;
    // The empty line in the middle is there to be removed: the property keeps the two name=value
    // lines and nothing else.
    links.SetText("DEPT_ID=DEPT\r\n\r\nKIND=K\r\n");
    options->SetParamsToFieldsLinks(&links);
    EXPECT_EQ("DEPT_ID=DEPT\r\nKIND=K\r\n", options->ParamsToFieldsLinks()->Text());

    // The source is given values that can be told apart after copying. The two SQL switches again
    // precede UpdateOnlyModifiedFields, as that option would otherwise stay false and the copy
    // could not prove anything about it.
    options->SetUpdateTableName("PEOPLE P");
    options->SetAutoReWriteSqls(true);
    options->SetCanChangeSQLs(true);
    options->SetUpdateOnlyModifiedFields(true);
    options->SetGeneratorName("G");
    options->SetGeneratorStep(5);
    options->SetWhenGetGenID(wgOnNewRecord);
    options->SetAutoParamsToFields(true);
    options->SetSeparateBlobUpdate(true);
    TObjectPtr<TAutoUpdateOptions> copy(new TAutoUpdateOptions(nullptr));
    // Assign has to carry over the dependent state as well as the plain values. The key list must
    // be filled from the copied "ID", and UpdateOnlyModifiedFields must arrive as true even though
    // the new object starts with its own switches. The alias P comes from the table name, so no
    // dataset is needed to find it.
    copy->Assign(options.get());
    EXPECT_EQ("PEOPLE P", copy->UpdateTableName());
    EXPECT_TRUE(copy->UpdateTableHasAlias());
    EXPECT_EQ("P", copy->GetUpdateTableAlias());
    EXPECT_EQ("ID", copy->KeyFields());
    EXPECT_EQ(1, copy->KeyList()->Count());
    EXPECT_TRUE(copy->AutoReWriteSqls());
    EXPECT_TRUE(copy->CanChangeSQLs());
    EXPECT_TRUE(copy->UpdateOnlyModifiedFields());
    EXPECT_EQ("G", copy->GeneratorName());
    EXPECT_EQ(5, copy->GeneratorStep());
    EXPECT_EQ(wgOnNewRecord, copy->WhenGetGenID());
    EXPECT_EQ(options->ParamsToFieldsLinks()->Text(), copy->ParamsToFieldsLinks()->Text());
    EXPECT_TRUE(copy->AutoParamsToFields());
    EXPECT_TRUE(copy->SeparateBlobUpdate());

    // Another kind of property group cannot be copied into these options, and the attempt raises
    // EConvertError instead of being ignored.
    TObjectPtr<TFormatFields> formats(new TFormatFields(nullptr));
    EXPECT_THROW(copy->Assign(formats.get()), EConvertError);
}

// A component holding a group, to read and write it through stored forms.
class TOptionsHolder : public TComponent {
public:
    explicit TOptionsHolder(TComponent* AOwner)
        : TComponent(AOwner), Options(new TAutoUpdateOptions(nullptr)), Formats(new TFormatFields(this))
    {
    }
    // The names given here become the prefixes in the stored text, as in
    // AutoUpdateOptions.SelectGenID. The lambdas hand out plain pointers, and the holder keeps
    // ownership of both groups.
    static void DeclareProperties(TClassProperties<TOptionsHolder>& P)
    {
        P.Property("AutoUpdateOptions", [](TOptionsHolder& H) { return H.Options.get(); });
        P.Property("DefaultFormats", [](TOptionsHolder& H) { return H.Formats.get(); });
    }
    TObjectPtr<TAutoUpdateOptions> Options;
    TObjectPtr<TFormatFields> Formats;
};
// The registration runs while the program's static objects are initialised, before the tests
// start, so that the class name in the form text can be recognised.
const bool TOptionsHolderRegistered = RegisterClass<TOptionsHolder, TComponent>();

TEST(AutoUpdateOptions, LegacyStoredValuesAreReadAndNeverWritten)
{
    ASSERT_TRUE(TOptionsHolderRegistered);
    struct TCase {
        std::string Lines;
        TWhenGetGenID Expected;
    };
    // The lines act in the order in which they are read. SelectGenID = True turns wgNever into
    // wgBeforePost, and GenBeforePost = False then moves that on to wgOnNewRecord. GenBeforePost =
    // False does not switch on a mode of wgNever, and GenBeforePost = True does not override a
    // wgOnNewRecord that was read before it.
    const std::vector<TCase> cases = {
        {"  AutoUpdateOptions.SelectGenID = True\r\n", wgBeforePost},
        {"  AutoUpdateOptions.SelectGenID = True\r\n  AutoUpdateOptions.GenBeforePost = False\r\n", wgOnNewRecord},
        {"  AutoUpdateOptions.SelectGenID = True\r\n  AutoUpdateOptions.GenBeforePost = True\r\n", wgBeforePost},
        {"  AutoUpdateOptions.SelectGenID = False\r\n  AutoUpdateOptions.GenBeforePost = False\r\n", wgNever},
        {"  AutoUpdateOptions.WhenGetGenID = wgOnNewRecord\r\n  AutoUpdateOptions.GenBeforePost = True\r\n",
         wgOnNewRecord},
    };
    for (const TCase& test : cases) {
        SCOPED_TRACE(test.Lines);
        TObjectPtr<TOptionsHolder> holder(new TOptionsHolder(nullptr));
        ReadComponentText("object Holder: TOptionsHolder\r\n" + test.Lines + "end\r\n", holder.get());
        EXPECT_EQ(test.Expected, holder->Options->WhenGetGenID());
        const std::string written = WriteComponentText(holder.get());
        // Neither old name is part of WhenGetGenID, so searching for the bare words cannot hit the
        // current property by accident.
        EXPECT_EQ(std::string::npos, written.find("SelectGenID"));
        EXPECT_EQ(std::string::npos, written.find("GenBeforePost"));
    }
}

TEST(FormatFields, StartFromDefaultsOrGlobalsAndStoreOnlyDifferences)
{
    // The design-time date format is changed just while this object is created, to show that an
    // object without an owner takes dd.mm.yyyy and pays no attention to it.
    const std::string savedDesignDate = DesignDateFormat;
    DesignDateFormat = "yyyy-mm-dd";
    TObjectPtr<TFormatFields> runtime(new TFormatFields(nullptr));
    DesignDateFormat = savedDesignDate;
    // The combined format is the date format, a space and the time format. It follows the date
    // part, which is why d/m/yy below leads to "d/m/yy hh:mm AMPM".
    EXPECT_EQ("dd.mm.yyyy hh:mm AMPM", runtime->DateTimeDisplayFormat());
    EXPECT_EQ("dd.mm.yyyy", runtime->DisplayFormatDate());
    EXPECT_EQ("hh:mm AMPM", runtime->DisplayFormatTime());
    EXPECT_EQ("#,##0.", runtime->NumericDisplayFormat());
    EXPECT_EQ("0.", runtime->NumericEditFormat());

    // The switch and the global texts must be set before the holder is built, because its format
    // group takes its starting values on construction and keeps them after the globals are
    // restored.
    UseGlobalFormats = true;
    const std::string savedDate = GlobalDateFormat;
    const std::string savedNumeric = GlobalNumericDisplayFormat;
    GlobalDateFormat = "d/m/yy";
    GlobalNumericDisplayFormat = "0.00";
    TObjectPtr<TOptionsHolder> holder(new TOptionsHolder(nullptr));
    holder->SetName("Holder");
    EXPECT_EQ("d/m/yy hh:mm AMPM", holder->Formats->DateTimeDisplayFormat());
    EXPECT_EQ("d/m/yy", holder->Formats->DisplayFormatDate());
    EXPECT_EQ("0.00", holder->Formats->NumericDisplayFormat());
    holder->Formats->SetNumericEditFormat("0.000");
    // The text has to be written while the globals are still in force, since what counts as a
    // default is decided at the time of writing. The same d/m/yy is left out here and stored
    // further down, once the switch is off.
    const std::string withGlobals = WriteComponentText(holder.get());
    UseGlobalFormats = false;
    GlobalDateFormat = savedDate;
    GlobalNumericDisplayFormat = savedNumeric;
    // Only the edit format differs from its default: the global values count as defaults.
    EXPECT_EQ(std::string::npos, withGlobals.find("DisplayFormatDate"));
    EXPECT_EQ(std::string::npos, withGlobals.find("NumericDisplayFormat"));
    EXPECT_NE(std::string::npos, withGlobals.find("DefaultFormats.NumericEditFormat = '0.000'"));

    // This copy is made after the globals have gone back, so the values it receives are the ones
    // held by the source object itself.
    TObjectPtr<TFormatFields> copy(new TFormatFields(nullptr));
    copy->Assign(holder->Formats.get());
    EXPECT_EQ("d/m/yy hh:mm AMPM", copy->DateTimeDisplayFormat());
    EXPECT_EQ("0.000", copy->NumericEditFormat());
    // Without the switch the copied global texts differ from the literal defaults and are stored.
    holder->Formats->Assign(copy.get());
    EXPECT_NE(std::string::npos, WriteComponentText(holder.get()).find("DefaultFormats.DisplayFormatDate = 'd/m/yy'"));
}

TEST(SQLs, ForwardToTheDataSetsStatements)
{
    auto dataSet = NewDataSet();
    TSQLs* sqls = dataSet->SQLs();
    TStringList text;
    text.SetText("select * from T");
    // The setter copies the lines into the dataset's statement, which leaves the local list free
    // to be filled with the delete statement next.
    sqls->SetSelectSQL(&text);
    EXPECT_EQ(dataSet->SelectQuery()->SQL()->Text(), text.Text());
    text.SetText("delete from T where ID = :OLD_ID");
    sqls->SetDeleteSQL(&text);
    EXPECT_EQ(dataSet->DeleteQuery()->SQL()->Text(), text.Text());
    // Pointers are compared here, not texts: the group hands out the dataset's own lists, so an
    // edit made through either side is seen by the other. Separate lists with equal contents would
    // fail.
    const std::vector<std::pair<TStrings*, TStrings*>> pairs = {
        {sqls->SelectSQL(), dataSet->SelectSQL()}, {sqls->InsertSQL(), dataSet->InsertSQL()},
        {sqls->UpdateSQL(), dataSet->UpdateSQL()}, {sqls->DeleteSQL(), dataSet->DeleteSQL()},
        {sqls->RefreshSQL(), dataSet->RefreshSQL()}};
    for (const auto& pair : pairs)
        EXPECT_EQ(pair.first, pair.second);
}

// ---------------------------------------------------------------------------------------------
// Copying parameter values

// An SQL object of named fields (current and old values) and named parameters.
class TFakeSQLObject : public ISQLObject {
public:
    // Values and OldValues run parallel to FieldNames, and Params to ParamNames. A test must keep
    // their lengths equal, because the index methods use the position without a range check.
    std::vector<std::string> FieldNames;
    std::vector<Variant> Values;
    std::vector<Variant> OldValues;
    std::vector<std::string> ParamNames;
    std::vector<Variant> Params;

    int ParamCount() override { return static_cast<int>(ParamNames.size()); }
    std::string ParamName(int Index) override { return ParamNames[static_cast<size_t>(Index)]; }
    int FieldsCount() override { return static_cast<int>(FieldNames.size()); }
    // Index is written only on a match. A failed search returns false and leaves the caller's
    // variable as it was.
    bool FieldExist(const std::string& Name, int& Index) override { return Find(FieldNames, Name, Index); }
    bool ParamExist(const std::string& Name, int& Index) override { return Find(ParamNames, Name, Index); }
    // An unknown name gives an empty Variant, so a caller that must tell a missing field from an
    // empty one has to ask FieldExist first.
    Variant FieldValue(const std::string& Name, bool Old) override
    {
        int index = -1;
        return FieldExist(Name, index) ? FieldValueByIndex(index, Old) : Variant();
    }
    Variant FieldValueByIndex(int Index, bool Old) override
    {
        // Both choices are vectors of the same type, so the expression refers to the chosen one
        // directly and only the single element is copied.
        return (Old ? OldValues : Values)[static_cast<size_t>(Index)];
    }
    Variant ParamValue(const std::string& Name) override
    {
        int index = -1;
        return ParamExist(Name, index) ? ParamValueByIndex(index) : Variant();
    }
    Variant ParamValueByIndex(int Index) override { return Params[static_cast<size_t>(Index)]; }
    void SetParamValue(int Index, const Variant& Value) override { Params[static_cast<size_t>(Index)] = Value; }
    std::string FieldName(int Index) override { return FieldNames[static_cast<size_t>(Index)]; }
    // There is no record movement: the object reports its end at once, and its values stay
    // readable all the same.
    bool Eof() override { return true; }
    void Next() override {}

private:
    // The comparison is exact, including case, and the first of several equal names wins. Any
    // tolerance for case in a prefix such as new_ must therefore come from AssignSQLObjectParams
    // and not from this fake.
    static bool Find(const std::vector<std::string>& Names, const std::string& Name, int& Index)
    {
        for (size_t i = 0; i < Names.size(); ++i)
            if (Names[i] == Name) {
                Index = static_cast<int>(i);
                return true;
            }
        return false;
    }
};

TEST(AssignSQLObjectParams, FieldsByStrippedNameOrParametersByFullNameLastSourceDecides)
{
    // The first source has both a field and a parameter called NAME with different values, and its
    // old and new values differ too, so each result shows which of them was taken.
    TFakeSQLObject first;
    first.FieldNames = {"ID", "NAME"};
    first.Values = {Variant(1), Variant(std::string("Ann"))};
    first.OldValues = {Variant(10), Variant(std::string("Old Ann"))};
    first.ParamNames = {"MAS_ID", "NAME"};
    first.Params = {Variant(77), Variant(std::string("param name"))};
    TFakeSQLObject second;
    second.FieldNames = {"ID"};
    second.Values = {Variant(2)};
    second.OldValues = {Variant(20)};

    TFakeSQLObject dest;
    dest.ParamNames = {"OLD_ID", "new_NAME", "ID", "MAS_ID", "OTHER", "OLD_NAME"};
    // The marker text separates a parameter that was left alone from one that was overwritten with
    // an empty value.
    dest.Params = std::vector<Variant>(dest.ParamNames.size(), Variant(std::string("unchanged")));
    // The null entry in the middle must be skipped without ending the walk. For OLD_ID the first
    // source supplies 10 and the second replaces it with 20. For new_NAME the second source has
    // nothing to offer, and that must not wipe out the Ann already found.
    AssignSQLObjectParams(&dest, {&first, nullptr, &second});

    EXPECT_EQ(20, dest.Params[0].AsInteger());            // old value of the last source with ID
    EXPECT_EQ("Ann", dest.Params[1].AsString());          // NEW_ in lower case, field NAME
    EXPECT_EQ(2, dest.Params[2].AsInteger());             // the plain name takes the new value
    EXPECT_EQ(77, dest.Params[3].AsInteger());            // no field MAS_ID: the source's parameter
    EXPECT_EQ("unchanged", dest.Params[4].AsString());    // nothing matches
    EXPECT_EQ("Old Ann", dest.Params[5].AsString());      // a field wins over a parameter

    // A missing destination and an empty source list are both accepted and do nothing, so the
    // value from the earlier call is still 20.
    AssignSQLObjectParams(nullptr, {&first});
    AssignSQLObjectParams(&dest, {});
    EXPECT_EQ(20, dest.Params[0].AsInteger());
}

}  // namespace
