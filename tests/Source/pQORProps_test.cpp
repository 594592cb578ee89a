// The connection's property groups: parameter lines seen as properties, and the stored form of the
// lines. No server is needed.
#include "pQORProps.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Filer.h"
#include "QORDatabase.h"
#include "TestHelpers.h"
#include "pQORDatabase.h"
#include "qor.h"

namespace {

// The lines go in exactly as given and in the same order, including malformed ones such as a name
// without an equals sign. The caller owns the database.
TObjectPtr<TQORDatabase> NewDatabase(const std::vector<std::string>& Lines)
{
    TObjectPtr<TQORDatabase> database(new TQORDatabase(nullptr));
    for (const std::string& line : Lines) database->DBParams()->Add(line);
    return database;
}

// Copying into a vector lets a single comparison cover the number, the order and the text of the
// lines, and lets Google Test print them on failure.
std::vector<std::string> LinesOf(const TStrings& Lines)
{
    std::vector<std::string> result;
    for (int index = 0; index < Lines.Count(); ++index) result.push_back(Lines.Strings(index));
    return result;
}

// A line belongs to a property when its whole name matches, ignoring case and an optional isc_dpb_
// prefix. So ISC_DPB_USER_NAME=u supplies the user name, whereas password_enc=xyz must not be
// mistaken for the password although it starts with the same word. The value runs from the first
// equals sign to the end, which turns password=a=b into a=b.
TEST(ConnectParams, ReadsTheLineOfItsName)
{
    struct TCase {
        const char* What;
        std::vector<std::string> Lines;
        std::string UserName;
        std::string Password;
        std::string RoleName;
        std::string CharSet;
    };
    const std::vector<TCase> cases = {
        {"plain lines", {"user_name=SYSDBA", "password=key", "sql_role_name=R", "lc_ctype=WIN1251"},
         "SYSDBA", "key", "R", "WIN1251"},
        {"prefix and case", {"ISC_DPB_USER_NAME=u", "isc_dpb_password=p"}, "u", "p", "", ""},
        {"password_enc first", {"password_enc=xyz", "password=plain"}, "", "plain", "", ""},
        {"value after the first =", {"password=a=b"}, "", "a=b", "", ""},
        {"line without =", {"user_name", "password="}, "", "", "", ""},
        {"no lines", {}, "", "", "", ""},
    };
    for (const TCase& test : cases) {
        SCOPED_TRACE(test.What);
        auto database = NewDatabase(test.Lines);
        TConnectParams* params = database->ConnectParams();
        EXPECT_EQ(test.UserName, params->UserName());
        EXPECT_EQ(test.Password, params->Password());
        EXPECT_EQ(test.RoleName, params->RoleName());
        EXPECT_EQ(test.CharSet, params->CharSet());
    }
}

TEST(ConnectParams, WritesReplacesAndDeletesLines)
{
    // The starting lines cover three situations: a similar name that must be left alone, a
    // prefixed name, and a bare name without a value.
    auto database = NewDatabase({"password_enc=xyz", "isc_dpb_password=old", "user_name"});
    TConnectParams* params = database->ConnectParams();
    // An existing line is replaced where it stands and takes the short name, so
    // isc_dpb_password=old becomes password=new at the same index, and the bare user_name gains
    // its value. The character set and the role have no line yet and are appended in the order of
    // the calls. The character set is changed to upper case, while the role keeps its spelling.
    params->SetPassword("new");
    params->SetUserName("SYSDBA");
    params->SetCharSet("win1251");
    params->SetRoleName("Admin");
    EXPECT_EQ((std::vector<std::string>{"password_enc=xyz", "password=new", "user_name=SYSDBA", "lc_ctype=WIN1251",
                                        "sql_role_name=Admin"}),
              LinesOf(*database->DBParams()));

    // An empty value removes the line instead of leaving "password=" behind. The remaining lines
    // close up in their old order, and password_enc is again not touched.
    params->SetPassword("");
    params->SetRoleName("");
    EXPECT_EQ((std::vector<std::string>{"password_enc=xyz", "user_name=SYSDBA", "lc_ctype=WIN1251"}),
              LinesOf(*database->DBParams()));
}

// The group works on the parameter lines of a database. With any other owner, even a string list
// that could hold lines, writing has no effect and reading gives an empty string.
TEST(ConnectParams, WithoutConnectionOwnerIsEmpty)
{
    TObjectPtr<TStringList> notADatabase(new TStringList);
    TConnectParams params(notADatabase.get());
    params.SetUserName("SYSDBA");
    EXPECT_EQ("", params.UserName());
    EXPECT_EQ(0, notADatabase->Count());
}

TEST(DBParams, ParameterCodesOutsideTheTableAreIgnored)
{
    auto database = NewDatabase({"user_name=SYSDBA"});
    EXPECT_EQ("SYSDBA", database->GetDBParamByCode(isc_dpb_user_name));
    // For a code outside the table, reading gives an empty string and writing adds no line, so the
    // count below is still 1.
    for (int code : {0, -1, DpbNameCount + 1}) {
        EXPECT_EQ("", database->GetDBParamByCode(code));
        database->SetDBParamByCode(code, "x");
    }
    EXPECT_EQ(1, database->DBParams()->Count());
    // The search takes a name without the prefix and ignores its case; a name that has no line
    // gives -1.
    EXPECT_EQ(0, database->IndexOfDPBParam("USER_NAME"));
    EXPECT_EQ(-1, database->IndexOfDPBParam("password"));
}

// Leaving out the password affects just the lines meant for storing. The live list still has its
// three entries, so the password remains available to the connection after the option is set.
TEST(DBParams, StoredLinesLeaveOutThePasswordOnlyWhenAsked)
{
    auto database = NewDatabase({"user_name=SYSDBA", "password=key", "lc_ctype=WIN1251"});
    TDBParams* params = database->DBParams();
    EXPECT_EQ(LinesOf(*params), params->StoredLines());
    database->SetDesignDBOptions({ddoNotSavePassword});
    EXPECT_EQ((std::vector<std::string>{"user_name=SYSDBA", "lc_ctype=WIN1251"}), params->StoredLines());
    EXPECT_EQ(3, params->Count());
    EXPECT_EQ("key", database->ConnectParams()->Password());
}

// Without an ancestor, the presence of lines decides. With one, the contents are compared: equal
// lists need no storing, and an extra line on the ancestor's side is already a difference, because
// the shorter list would otherwise be lost on reading.
TEST(DBParams, StoredOnlyWhenThereAreLinesOrTheyDifferFromTheAncestor)
{
    auto database = NewDatabase({});
    TDBParams* params = database->DBParams();
    EXPECT_FALSE(params->HasStoredLines(nullptr));
    params->Add("user_name=SYSDBA");
    EXPECT_TRUE(params->HasStoredLines(nullptr));

    TObjectPtr<TStringList> ancestor(new TStringList);
    ancestor->Add("user_name=SYSDBA");
    EXPECT_FALSE(params->HasStoredLines(ancestor.get()));
    ancestor->Add("lc_ctype=WIN1251");
    EXPECT_TRUE(params->HasStoredLines(ancestor.get()));
}

TEST(DBParams, FormReadingReplacesTheLines)
{
    // The text is compared with the writer's output at the end, so its indentation, line ends and
    // property order must match what the writer produces, not merely what the reader accepts.
    const std::string form =
        "object Form: TComponent\n"
        "  object DB: TQORDatabase\n"
        "    DBParams.Strings = (\n"
        "      'user_name=SYSDBA'\n"
        "      'lc_ctype=WIN1251')\n"
        "    SynchronizeTime = False\n"
        "  end\n"
        "end\n";
    // With no existing component passed in, the reader creates the tree and the caller takes over
    // the root. The database is found inside it and must not be freed separately.
    TObjectPtr<TComponent> root(ReadComponentText(form, nullptr));
    auto* database = dynamic_cast<TQORDatabase*>(root->FindComponent("DB"));
    ASSERT_NE(nullptr, database);
    EXPECT_EQ((std::vector<std::string>{"user_name=SYSDBA", "lc_ctype=WIN1251"}), LinesOf(*database->DBParams()));
    EXPECT_FALSE(database->SynchronizeTime());
    EXPECT_EQ(form, WriteComponentText(root.get()));
}

TEST(CacheSchemaOptions, DefaultsAreNotStoredAndChangesReadBack)
{
    TObjectPtr<TpQORDatabase> database(new TpQORDatabase(nullptr));
    database->SetName("DB");
    // This reference is to the database's own group, so the setters below change what
    // WriteComponentText sees.
    TCacheSchemaOptions& options = *database->CacheSchemaOptions();
    EXPECT_EQ("", options.LocalCacheFile());
    EXPECT_FALSE(options.AutoSaveToFile());
    EXPECT_FALSE(options.AutoLoadFromFile());
    EXPECT_TRUE(options.ValidateAfterLoad());
    // ValidateAfterLoad starts as true, unlike the other two switches, so it is its false value
    // that has to be stored.
    EXPECT_EQ(std::string::npos, WriteComponentText(database.get()).find("CacheSchemaOptions"));

    options.SetLocalCacheFile("/tmp/cache.mcf");
    options.SetAutoSaveToFile(true);
    options.SetAutoLoadFromFile(true);
    options.SetValidateAfterLoad(false);
    const std::string text = WriteComponentText(database.get());
    EXPECT_NE(std::string::npos, text.find("  CacheSchemaOptions.LocalCacheFile = '/tmp/cache.mcf'\n"
                                           "  CacheSchemaOptions.AutoSaveToFile = True\n"
                                           "  CacheSchemaOptions.AutoLoadFromFile = True\n"
                                           "  CacheSchemaOptions.ValidateAfterLoad = False\n"))
        << text;
    TObjectPtr<TpQORDatabase> read(dynamic_cast<TpQORDatabase*>(ReadComponentText(text, nullptr)));
    ASSERT_NE(nullptr, read);
    // Writing the newly read component again and comparing the whole text checks all four options
    // at once, along with the name.
    EXPECT_EQ(text, WriteComponentText(read.get()));

    TCacheSchemaOptions copy;
    copy.Assign(&options);
    EXPECT_EQ("/tmp/cache.mcf", copy.LocalCacheFile());
    EXPECT_TRUE(copy.AutoSaveToFile());
    EXPECT_TRUE(copy.AutoLoadFromFile());
    EXPECT_FALSE(copy.ValidateAfterLoad());
    TStringList notOptions;
    // What matters is that EConvertError is raised for a source of another class; its wording is
    // left open.
    EXPECT_NE("<no exception>", MessageOf<EConvertError>([&] { copy.Assign(&notOptions); }));
}

TEST(BlobSwapSupport, FormsKeepTheOptionsAndTheFolderOnlyWhenItDiffers)
{
    struct TCase {
        const char* What;
        std::string Lines;  // the options' lines of the form
        bool Active;
        std::string SwapDir;
        int32_t MinBlobSizeToSwap;
    };
    // In the third case the folder has no line in the form, yet SwapDir reads as {APP_PATH}. The
    // round trip below then expects that value to stay out of the written text, as it equals the
    // default.
    const std::vector<TCase> cases = {
        {"defaults", "", false, "{APP_PATH}", 0},
        {"all set",
         "    BlobSwapSupport.Active = True\n"
         "    BlobSwapSupport.SwapDir = '/var/cache/blobs'\n"
         "    BlobSwapSupport.MinBlobSizeToSwap = 4096\n",
         true, "/var/cache/blobs", 4096},
        {"program folder", "    BlobSwapSupport.Active = True\n", true, "{APP_PATH}", 0},
    };
    for (const TCase& test : cases) {
        SCOPED_TRACE(test.What);
        const std::string form = "object Form: TComponent\n  object DB: TQORDatabase\n    SynchronizeTime = False\n" +
                                 test.Lines + "  end\nend\n";
        TObjectPtr<TComponent> root(ReadComponentText(form, nullptr));
        auto* database = dynamic_cast<TQORDatabase*>(root->FindComponent("DB"));
        ASSERT_NE(nullptr, database);
        TBlobSwapSupport* support = database->BlobSwapSupport();
        EXPECT_EQ(test.Active, support->Active());
        EXPECT_EQ(test.SwapDir, support->SwapDir());
        EXPECT_EQ(test.MinBlobSizeToSwap, support->MinBlobSizeToSwap());
        EXPECT_EQ(form, WriteComponentText(root.get()));

        // Setting the property copies the options.
        TBlobSwapSupport copy;
        // The copied values are chosen to differ from those just read, so an assignment that did
        // nothing would be noticed in every case.
        copy.SetActive(!test.Active);
        copy.SetSwapDir("/elsewhere");
        database->SetBlobSwapSupport(&copy);
        // The pointer fetched before the assignment already shows the new values. The database
        // therefore keeps its own options object and does not hold on to the local one, which ends
        // with this pass of the loop.
        EXPECT_EQ("/elsewhere", support->SwapDir());
        EXPECT_EQ(!test.Active, support->Active());
    }
}

}  // namespace
