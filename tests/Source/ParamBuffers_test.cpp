// Database and transaction parameter buffers built from text lines: exact bytes, lengths, the
// lines written back trimmed, and every refusal.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Classes.h"
#include "qor.h"

namespace {

using Bytes = std::string;

void FillLines(TStringList& list, const std::vector<std::string>& lines)
{
    list.Clear();
    for (const std::string& line : lines)
        list.Add(line);
}

// Copies the list into a vector so that a test can compare all lines, and their count, at once.
std::vector<std::string> LinesOf(const TStringList& list)
{
    std::vector<std::string> lines;
    for (int i = 0; i < list.Count(); ++i)
        lines.push_back(list.Strings(i));
    return lines;
}

using TBuilder = void (*)(TStrings&, std::string&, uint16_t&);

// Expected is built with an explicit length because the buffers contain zero bytes, at which a
// plain literal would be cut off.
struct BuildCase {
    const char* What;
    std::vector<std::string> Lines;
    Bytes Expected;
};

// Buffer and length start with leftover values, so a builder that appends to the buffer, or leaves
// either one unset when there is nothing to write, is noticed.
void ExpectBuilds(TBuilder build, const BuildCase& c)
{
    TStringList list;
    FillLines(list, c.Lines);
    std::string buffer = "stale";
    uint16_t length = 999;
    build(list, buffer, length);
    EXPECT_EQ(c.Expected, buffer) << c.What;
    EXPECT_EQ(c.Expected.size(), length) << c.What;
}

// ErrorCode tells the kinds of refusal apart: 8 and 9 are unsupported and unknown DPB names, 10
// and 11 the same for the TPB, and -1 stands for values or buffers that are too long or missing a
// value.
struct RefusalCase {
    const char* What;
    std::vector<std::string> Lines;
    int ErrorCode;
    std::string Message;
};

// Catches EQORClientError alone. A conversion error would pass through and fail the test, which is
// why bad numbers have a test of their own.
void ExpectRefuses(TBuilder build, const RefusalCase& c)
{
    TStringList list;
    FillLines(list, c.Lines);
    std::string buffer;
    uint16_t length = 0;
    try {
        build(list, buffer, length);
        ADD_FAILURE() << c.What << ": accepted";
    } catch (const EQORClientError& e) {
        EXPECT_EQ(c.ErrorCode, e.ErrorCode()) << c.What;
        EXPECT_EQ(c.Message, e.Message()) << c.What;
    }
}

// 255 bytes is the most that a one-byte length can state, and 256 is the first size that has to be
// refused.
const std::string Long255(255, 'p');
const std::string Long256(256, 'p');

TEST(BuildDPB, WritesEachClassOfItem)
{
    // The buffer is a version byte 1, then for each item its code, a length byte and the value:
    // "lc_ctype=WIN1251" gives 30 07 and seven characters. Numbers mostly take one byte, so 300,
    // which is 0x12C, is stored as 2C, while sweep_interval takes four, and 20000, or 0x4E20,
    // becomes 20 4E 00 00. Literals such as "\x03" "a=b" are split because the hex escape would
    // otherwise take in the letter a as a digit.
    const BuildCase cases[] = {
        {"stored connection settings", {"lc_ctype=WIN1251", "user_name=SYSDBA"},
         Bytes("\x01\x30\x07WIN1251\x1c\x06SYSDBA", 18)},
        {"no lines", {}, Bytes("\x01", 1)},
        {"empty and blank lines", {"", " \t ", "\r\n"}, Bytes("\x01", 1)},
        {"name case does not matter", {"User_Name=SYSDBA"}, Bytes("\x01\x1c\x06SYSDBA", 9)},
        {"API prefix", {"ISC_DPB_USER_NAME=SYSDBA"}, Bytes("\x01\x1c\x06SYSDBA", 9)},
        {"value kept from the first =", {"password=a=b "}, Bytes("\x01\x1d\x03" "a=b", 6)},
        {"value case kept, 8-bit bytes", {"sql_role_name=\xC0\xE4min"}, Bytes("\x01\x3c\x05\xC0\xE4min", 8)},
        {"empty text value", {"lc_ctype="}, Bytes("\x01\x30\x00", 3)},
        {"text value of 255 bytes", {"password=" + Long255}, Bytes("\x01\x1d\xff", 3) + Long255},
        {"number keeps the low 8 bits", {"num_buffers=300"}, Bytes("\x01\x05\x01\x2c", 4)},
        {"negative number", {"verify=-1"}, Bytes("\x01\x09\x01\xff", 4)},
        {"every one-byte number item",
         {"dbkey_scope=1", "damaged=2", "force_write=0", "no_reserve=1", "connect_timeout=180",
          "dummy_packet_interval=60"},
         Bytes("\x01\x0d\x01\x01\x11\x01\x02\x18\x01\x00\x1b\x01\x01\x39\x01\xb4\x3a\x01\x3c", 19)},
        {"switches ignore their value",
         {"garbage_collect", "no_garbage_collect=5", "activate_shadow", "delete_shadow", "begin_log",
          "quit_log=x"},
         Bytes("\x01\x08\x01\x00\x10\x01\x00\x15\x01\x00\x17\x01\x00\x19\x01\x00\x1a\x01\x00", 19)},
        {"sweep", {"sweep=anything"}, Bytes("\x01\x0a\x01\x02", 4)},
        {"sweep interval in 4 bytes, low first", {"sweep_interval=20000"}, Bytes("\x01\x16\x04\x20\x4e\x00\x00", 7)},
        {"dialect digit becomes its value", {"sql_dialect=3"}, Bytes("\x01\x3f\x01\x03", 4)},
        {"remaining text items",
         {"license=L", "sys_user_name=S", "encrypt_key=E", "password_enc=P", "lc_messages=M"},
         Bytes("\x01\x12\x01L\x13\x01S\x14\x01" "E\x1e\x01P\x2f\x01M", 16)},
    };
    for (const BuildCase& c : cases)
        ExpectBuilds(BuildDPB, c);
}

TEST(BuildDPB, RefusesUnknownUnsupportedAndOversizedItems)
{
    // Each item takes 2 + 255 = 257 bytes, so 128 of them and the version byte make 32897. With
    // 127 items the buffer would be 32640 bytes and still fit.
    std::vector<std::string> tooMany(128, "password=" + Long255);
    // Names are folded to lower case and lose the isc_dpb_ prefix before the lookup. An unknown
    // name is reported in that bare form, a known one with the prefix put back.
    const RefusalCase cases[] = {
        {"blanks around = belong to the name", {"user_name = SYSDBA"}, 9, "DPB Constant (user_name ) is unknown."},
        {"unknown name, folded", {"Role=ADMIN"}, 9, "DPB Constant (role) is unknown."},
        {"prefix alone", {"isc_dpb_"}, 9, "DPB Constant () is unknown."},
        {"known but unsupported", {"page_size=4096"}, 8, "DPB Constant (isc_dpb_page_size) is unsupported."},
        {"unsupported with prefix", {"ISC_DPB_Set_DB_Readonly=1"}, 8,
         "DPB Constant (isc_dpb_set_db_readonly) is unsupported."},
        {"value longer than its length byte", {"password=" + Long256}, -1,
         "DPB Constant (isc_dpb_password) value is too long (256 bytes, at most 255)."},
        {"dialect without a value", {"sql_dialect="}, -1, "DPB Constant (isc_dpb_sql_dialect) needs a value."},
        {"buffer longer than the attach call takes", tooMany, -1, "DPB is too long (32897 bytes, at most 32767)."},
    };
    for (const RefusalCase& c : cases)
        ExpectRefuses(BuildDPB, c);
}

TEST(BuildDPB, NumberThatIsNotAnIntegerRaisesTheConversionError)
{
    // Trimming works on the whole line, so the blank in "num_buffers= 5" stays in the value and
    // makes it invalid.
    const std::pair<const char*, const char*> cases[] = {
        {"num_buffers=many", "'many' is not a valid integer value"},
        {"num_buffers=", "'' is not a valid integer value"},
        {"sweep_interval=1.5", "'1.5' is not a valid integer value"},
        // Decimal only: no hex forms, no blanks.
        {"num_buffers=$10", "'$10' is not a valid integer value"},
        {"num_buffers=0x10", "'0x10' is not a valid integer value"},
        {"num_buffers= 5", "' 5' is not a valid integer value"},
        {"sweep_interval=$FF", "'$FF' is not a valid integer value"},
        {"connect_timeout=-", "'-' is not a valid integer value"},
    };
    for (const auto& [line, message] : cases) {
        TStringList list;
        list.Add(line);
        std::string buffer;
        uint16_t length = 0;
        // The conversion error has a class of its own and quotes the value without naming the
        // item, unlike the refusals raised as EQORClientError.
        try {
            BuildDPB(list, buffer, length);
            ADD_FAILURE() << line << ": accepted";
        } catch (const EConvertError& e) {
            EXPECT_EQ(message, e.Message()) << line;
        }
    }
}

TEST(BuildDPB, WritesTheTrimmedLinesBack)
{
    TStringList list;
    // Trimming takes control characters as well as blanks and tabs: \x01 in front and \x1f at the
    // end both go.
    FillLines(list, {"  lc_ctype=WIN1251 \t", "user_name=SYSDBA", "\x01password=x\x1f"});
    std::string buffer;
    uint16_t length = 0;
    BuildDPB(list, buffer, length);
    // The list is output as well as input, so a caller finds its own lines changed after the call.
    EXPECT_EQ((std::vector<std::string>{"lc_ctype=WIN1251", "user_name=SYSDBA", "password=x"}), LinesOf(list));
}

TEST(BuildDPB, RefusalLeavesLaterLinesUntouched)
{
    TStringList list;
    // The second line is the one refused. It comes back trimmed, so each line is written back
    // before its name is looked up, and the third keeps its blanks because the work stops before
    // it.
    FillLines(list, {" lc_ctype=WIN1251 ", " bad ", " user_name=X "});
    std::string buffer;
    uint16_t length = 0;
    EXPECT_THROW(BuildDPB(list, buffer, length), EQORClientError);
    EXPECT_EQ((std::vector<std::string>{"lc_ctype=WIN1251", "bad", " user_name=X "}), LinesOf(list));
    // After a refusal the buffer holds what was built so far, here the version byte and the first
    // item, 1 + 2 + 7 = 10 bytes, so its contents must not be taken as complete.
    EXPECT_EQ(Bytes("\x01\x30\x07WIN1251", 10), buffer);
}

TEST(BuildTPB, WritesItemsAndCountsEveryByte)
{
    // The buffer is a version byte 3 followed by item codes; only table reservations add a length
    // byte and a value, so "lock_write=EMPLOYEE" takes 1 + 2 + 8 = 11 bytes. A list without lines
    // gives no bytes at all, whereas lines that are all blank give the version byte alone.
    // BuildDPB differs here and writes its version byte for an empty list too.
    const BuildCase cases[] = {
        {"read transaction with its trailing empty line",
         {"read", "write", "wait", "read_committed", "rec_version", ""}, Bytes("\x03\x08\x09\x06\x0f\x11", 6)},
        {"the same without the empty line", {"read", "write", "wait", "read_committed", "rec_version"},
         Bytes("\x03\x08\x09\x06\x0f\x11", 6)},
        {"no lines give an empty buffer", {}, Bytes()},
        {"only empty lines", {"", "  "}, Bytes("\x03", 1)},
        {"table reservation", {"lock_write=EMPLOYEE"}, Bytes("\x03\x0b\x08" "EMPLOYEE", 11)},
        {"reservation between empty lines", {"", "lock_read=T1", "", "nowait"}, Bytes("\x03\x0a\x02T1\x07", 6)},
        {"value of a one-byte item is ignored", {"read_committed=yes"}, Bytes("\x03\x0f", 2)},
        {"prefix and case", {"ISC_TPB_Concurrency", "isc_tpb_nowait"}, Bytes("\x03\x02\x07", 3)},
        {"remaining one-byte items",
         {"consistency", "shared", "protected", "exclusive", "ignore_limbo", "no_rec_version", "no_auto_undo",
          "no_savepoint"},
         Bytes("\x03\x01\x03\x04\x05\x0e\x12\x14\x15", 9)},
        {"reservation of 255 bytes", {"lock_read=" + Long255}, Bytes("\x03\x0a\xff", 3) + Long255},
    };
    for (const BuildCase& c : cases)
        ExpectBuilds(BuildTPB, c);
}

TEST(BuildTPB, RefusesUnknownUnsupportedAndOversizedItems)
{
    // 255 items of 257 bytes and the version byte make 65536, one more than a uint16_t length can
    // hold.
    std::vector<std::string> tooMany(255, "lock_read=" + Long255);
    // A blank inside a name is not taken for an underscore, so "Read Committed" is unknown
    // although read_committed exists.
    const RefusalCase cases[] = {
        {"unsupported", {"read", "autocommit"}, 10, "TPB Constant (isc_tpb_autocommit) is unsupported."},
        {"verb_time", {"verb_time=1"}, 10, "TPB Constant (isc_tpb_verb_time) is unsupported."},
        {"commit_time", {"commit_time"}, 10, "TPB Constant (isc_tpb_commit_time) is unsupported."},
        {"restart_requests", {"ISC_TPB_RESTART_REQUESTS"}, 10,
         "TPB Constant (isc_tpb_restart_requests) is unsupported."},
        {"unknown, folded", {"Read Committed"}, 11, "TPB Constant (read committed) is unknown."},
        {"unknown with value", {"lock_timeout=5"}, 11, "TPB Constant (lock_timeout) is unknown."},
        {"table name longer than its length byte", {"lock_write=" + Long256}, -1,
         "TPB Constant (isc_tpb_lock_write) value is too long (256 bytes, at most 255)."},
        {"buffer longer than 16-bit length", tooMany, -1, "TPB is too long (65536 bytes, at most 65535)."},
    };
    for (const RefusalCase& c : cases)
        ExpectRefuses(BuildTPB, c);
}

TEST(BuildTPB, WritesTheTrimmedLinesBack)
{
    TStringList list;
    FillLines(list, {" read ", "\twrite", "", "   "});
    std::string buffer;
    uint16_t length = 0;
    BuildTPB(list, buffer, length);
    // Blank lines become empty but stay in the list, so the line count and the positions of the
    // others do not change.
    EXPECT_EQ((std::vector<std::string>{"read", "write", "", ""}), LinesOf(list));
    EXPECT_EQ(Bytes("\x03\x08\x09", 3), buffer);
    EXPECT_EQ(3, length);
}

TEST(ParameterNames, TablesFollowTheAPICodes)
{
    // The tables are filled by these calls, so they come before the first read of a name. The API
    // code is the index into each table.
    InitDPBNameList();
    InitTPBNameList();
    EXPECT_STREQ("user_name", DpbNames[isc_dpb_user_name]);
    EXPECT_STREQ("gstat_attach", DpbNames[67]);
    EXPECT_STREQ("lock_write", TpbNames[isc_tpb_lock_write]);
    EXPECT_STREQ("no_savepoint", TpbNames[21]);
    // Every name is found again: supported ones build, the rest are refused by their own name.
    for (int code = 1; code <= DpbNameCount; ++code) {
        TStringList list;
        list.Add(std::string(DpbNames[code]) + "=1");
        std::string buffer;
        uint16_t length = 0;
        try {
            BuildDPB(list, buffer, length);
            // Byte 0 is the version, so the item code is at index 1. The cast keeps a code above
            // 127 from turning negative where char is signed.
            EXPECT_EQ(code, static_cast<unsigned char>(buffer[1])) << DpbNames[code];
        } catch (const EQORClientError& e) {
            // 8 means that the name was found but is unsupported; 9 would mean that the lookup
            // missed a name from its own table.
            EXPECT_EQ(8, e.ErrorCode()) << DpbNames[code];
        }
    }
}

}  // namespace
