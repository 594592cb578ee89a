/*
 * Holds each thread's status vector for the database client library, turns failures into
 * exceptions with readable messages, resizes client buffers and builds the parameter buffers for
 * connections and transactions. A client call leaves its result in the calling thread's vector;
 * RaiseServerError must run on that same thread before the next call overwrites it, and reads the
 * texts from there into the exception. Errors found on this side take their text from a table by
 * number instead. The parameter builders read name=value lines, look the name up in a table whose
 * positions are the item codes, and append bytes, raising an error for a name they do not know or
 * support.
 */
#include "qor.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <mutex>

#include "Classes.h"
#include "StdFuncs.h"
#include "StrUtil.h"

// ---------------------------------------------------------------------------------------------
// Status vector

namespace {

// One vector per thread, so simultaneous calls on different threads do not overwrite each other's
// errors. An address taken from it is of use only to the thread that asked and only while that
// thread lives.
thread_local TStatusVector ThreadStatusVector{};

constexpr ISC_STATUS ArgEnd = isc_arg_end;        // 0
constexpr ISC_STATUS ArgErrorCode = isc_arg_gds;  // 1
constexpr ISC_STATUS ArgCountedString = isc_arg_cstring;  // 3: length word and pointer word
constexpr ISC_STATUS ArgNumber = isc_arg_number;  // 4

}  // namespace

intptr_t StatusVector() { return reinterpret_cast<intptr_t>(&ThreadStatusVector[0]); }

TStatusVector& StatusVectorArray() { return ThreadStatusVector; }

// Walks the vector as tagged entries, so a value is compared only where an error code or number
// stands, not where a tag or pointer happens to equal a code. With {1, 50, 4, 7, 0} and Codes {7},
// the walk compares 50 at position 0, then 7 at position 2, and returns true.
bool StatusVectorContains(std::initializer_list<ISC_STATUS> Codes)
{
    const TStatusVector& status = ThreadStatusVector;
    // The walk also stops at the end of the vector: a vector without its closing 0 ends there.
    size_t position = 0;
    while (position < ISC_STATUS_LENGTH && status[position] != ArgEnd) {
        const ISC_STATUS type = status[position];
        if (type == ArgErrorCode || type == ArgNumber) {
            // Guards against an entry whose tag is the last word of the vector and whose value
            // would lie beyond it.
            if (position + 1 < ISC_STATUS_LENGTH &&
                std::find(Codes.begin(), Codes.end(), status[position + 1]) != Codes.end())
                return true;
            position += 2;
        } else if (type == ArgCountedString) {
            // A counted string takes three words. Stepping by two would land on its pointer word
            // and read that as the next tag.
            position += 3;
        } else {
            position += 2;
        }
    }
    return false;
}

// ---------------------------------------------------------------------------------------------
// Error-message options

namespace {

constexpr uint8_t StartUpErrorMessageOptions = emoEngineMessage | emoSQLMessage | emoSenderName;

// Written only at start-up; atomic so that unguarded reads are not data races.
std::atomic<uint8_t> ErrorMessageOptions{StartUpErrorMessageOptions};

std::mutex& ErrorMessageOptionsLock()
{
    // A local static is constructed on first use, so the lock is ready even if code running during
    // static initialisation asks for the options.
    static std::mutex lock;
    return lock;
}

}  // namespace

uint8_t GetErrorMessageOptions()
{
    std::lock_guard<std::mutex> guard(ErrorMessageOptionsLock());
    return ErrorMessageOptions.load(std::memory_order_relaxed);
}

// ---------------------------------------------------------------------------------------------
// Exceptions

namespace {

// A null sender, or one that is not a component, gives an empty name, and BuildMessage then leaves
// the sender line out.
std::string SenderFullNameOf(TObject* Sender)
{
    const auto* component = dynamic_cast<const TComponent*>(Sender);
    return component ? ComponentFullName(component) : std::string();
}

}  // namespace

EQORError::EQORError(int32_t ErrorCode, TObject* Sender, const std::string& RawMessage)
    : EQORError(ErrorCode, Sender, std::string(), std::string(), RawMessage)
{
}

// Copies the server code out of slot 1 of this thread's vector and works out the sender's name at
// once, so both still describe the failure after further calls have been made. The base class
// starts with an empty text because the message can be put together only when the fields are
// filled.
EQORError::EQORError(int32_t ErrorCode, TObject* Sender, const std::string& SQLMessage,
                     const std::string& EngineMessage, const std::string& RawMessage)
    : EDatabaseError(std::string()),
      FErrorCode(ErrorCode),
      FServerErrorCode(static_cast<int32_t>(ThreadStatusVector[1])),
      FSenderFullName(SenderFullNameOf(Sender)),
      FSQLMessage(SQLMessage),
      FEngineMessage(EngineMessage),
      FRawMessage(RawMessage),
      FSender(Sender)
{
    BuildMessage();
}

// The parts are kept separately, so replacing the raw text rebuilds the whole message and does not
// lose the sender, SQL or engine text.
void EQORError::SetRawMessage(const std::string& Text)
{
    FRawMessage = Text;
    BuildMessage();
}

// Joins the parts in a fixed order: sender, SQL text, engine text, raw text. The options can
// suppress the first three, while the raw text is added regardless. For a sender Form1.Query1 and
// a raw text Failed, the result is "Form1.Query1:", a line break and "Failed".
void EQORError::BuildMessage()
{
    const uint8_t options = ErrorMessageOptions.load(std::memory_order_relaxed);
    std::string message;
    if ((options & emoSenderName) && FSenderFullName.size() > 1)
        message += FSenderFullName + ":\r\n";
    if (options & emoSQLMessage)
        message += FSQLMessage;
    if (options & emoEngineMessage)
        message += FEngineMessage;
    message += FRawMessage;
    SetMessage(message);
}

// The SQL code becomes the ErrorCode of the exception, and the raw text starts out empty because
// the server's texts carry the message.
EQORInterBaseError::EQORInterBaseError(int32_t SQLCode, TObject* Sender, const std::string& SQLMessage,
                                       const std::string& EngineMessage)
    : EQORError(SQLCode, Sender, SQLMessage, EngineMessage, std::string())
{
}

// The position of a text is its error code, and callers pass that code as a plain number: 8 to 11
// in the parameter builders, 33 for conversions, 75 for the limited cache. Add new texts at the
// end and raise ClientErrorCount with them; a count larger than the list would leave null entries.
// The placeholders must match the arguments that callers supply.
const char* const ClientErrorTexts[ClientErrorCount] = {
    "Unknown error.",
    "Unsupported feature.",
    "Not permitted.",
    "Temporary file access error.",
    "Database connection timed out.",
    "Cannot set database.",
    "Cannot set transaction.",
    "Operation cancelled at user's request.",
    "DPB Constant (isc_dpb_%s) is unsupported.",
    "DPB Constant (%s) is unknown.",
    "TPB Constant (isc_tpb_%s) is unsupported.",
    "TPB Constant (%s) is unknown.",
    "%s: Cannot perform operation -- DB is not open.",
    "Cannot perform operation -- DB is currently open.",
    "Database name is missing.",
    "%s :Transaction is not active.",
    "%s :Transaction is active.",
    "Timeout values cannot be negative.",
    "%s :No databases are listed in transaction component.",
    "%s :Updating wrong database.",
    "%s :Updating wrong transaction.",
    "Database not assigned for %s.",
    "Transaction not assigned for %s.",
    "XSQLDA index out of range.",
    "XSQLDA name does not exist (%s).",
    "End of file.",
    "Beginning of file.",
    "%s:Invalid statement handle.",
    "Can't %s because %s dataset open.",
    "Can't %s because %s dataset closed.",
    "Unknown SQL Data type (%d).",
    "Invalid column index (index exceeds permitted range).",
    "Invalid parameter index (index exceeds permitted range).",
    "Invalid data conversion.",
    "Column cannot be set to null (%s)",
    "Blob stream cannot be read.",
    "Blob stream cannot be written.",
    "Can't %s , because  query is empty",
    "Can't \"open\" a non-select statement. Use ExecQuery.",
    "No access to field \"%s\".",
    "Field \"%s\" is read-only.",
    "Field \"%s\" not found.",
    "DataSet not in Edit or Insert mode.(%s)",
    "Not editing.",
    "Can't insert into dataset. (%s)",
    "Can't post. (%s) ",
    "Can't update. (%s)",
    "Can't delete from dataset. (%s)",
    "Can't refresh row. (%s)",
    "Buffer not set.",
    "Circular references not permitted.(%s)",
    "SQL Parse Error in :%s \r\n\r\n%s",
    "User abort.",
    "Data set is uni-directional.",
    "Cannot create shared resource. (Windows error %d)",
    "Windows API error. (Windows error %d [$%.8x])",
    "Column lists do not match.",
    "Column types don't match. (From index: %d, To index: %d)",
    "Can't end a shared transaction unless it is forced and equal to the transaction's TimeoutAction.",
    "Column types \"%s\" is not array field",
    "Dimension %d don't exist in \"%s\" ",
    "SQL Dialect invalid",
    "InterBase library gds32.dll not found in the path. Please install InterBase to use this functionality",
    "%s is an InterBase6 function. Please upgrade to InterBase6 to use this functonality",
    "InterBase Install DLL ibinstall.dll not found in the path. Please install InterBase 6 to use this "
    "functionality",
    "Cannot perform operation -- service is not attached",
    "Cannot perform operation -- service is attached",
    "Server Name Missing",
    "Query Parameters missing or incorrect",
    "Start Parameters missing or incorrect",
    "Unexpected Output buffer value",
    "Generic ServiceStart not applicable: Use Specific Procedures to set configuration params",
    "SPB Constant Not supported",
    "SPB Constant Unknown",
    "Field Size too small. Field %s.%s",
    "%s. Can't use limited cache. \r\nCachedUpdates must be False,\r\nSelect must have \"Order by\" clause ,"
    "\r\nAll order fields must exist in fields section\r\nSelect can't use params with prefix \"NEW_\""
    "\r\nUpdateTransaction must be equel Transaction or AutoCommit=True ",
    "Error in %s. FieldList is empty.",
    "%s can't use field \"%s\"",
    "%s is an Firebird 2 function. Please upgrade to Firebird 2 to use this functonality",
};

const char* const STrue = "True";
const char* const SFalse = "False";

namespace {

constexpr short SQLMessageBufferLength = 512;
constexpr size_t EngineMessageBufferLength = 20480;

// Upper-cases a first character a..z (ASCII only).
void CapitaliseFirst(std::string& text)
{
    if (!text.empty() && text[0] >= 'a' && text[0] <= 'z')
        text[0] = static_cast<char>(text[0] - 'a' + 'A');
}

// Removes every literal backslash-n pair that the engine leaves in its texts.
std::string WithoutLiteralLineBreaks(const std::string& text)
{
    std::string result;
    result.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        // Only a backslash directly followed by n is dropped, both characters together: a\nb
        // written out as four characters becomes ab. A backslash before anything else, or at the
        // very end, is kept.
        if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == 'n')
            ++i;
        else
            result += text[i];
    }
    return result;
}

bool EndsWithPeriod(const std::string& text) { return !text.empty() && text.back() == '.'; }

std::string TextUpToZero(const char* buffer, size_t capacity)
{
    // The search for the terminator stops at the capacity, so a buffer filled to the last byte
    // without a zero is not read past its end.
    return std::string(buffer, strnlen(buffer, capacity));
}

// Returns an empty string when the library has no text for the code, so no lone period reaches the
// message. Otherwise a text such as "table unknown" comes back as "Table unknown." with a line
// break.
std::string SQLMessageOf(IIBClientLibrary& Library, ISC_LONG sqlCode)
{
    char buffer[SQLMessageBufferLength] = {};
    Library.isc_sql_interprete(static_cast<short>(sqlCode), buffer, SQLMessageBufferLength);
    std::string text = WithoutLiteralLineBreaks(TextUpToZero(buffer, sizeof buffer));
    if (text.empty())
        return text;
    CapitaliseFirst(text);
    if (!EndsWithPeriod(text))
        text += ".\r\n";
    return text;
}

std::string EngineMessagesOf(IIBClientLibrary& Library)
{
    std::string messages;
    std::string buffer(EngineMessageBufferLength, '\0');
    // The library moves this local pointer from one message to the next and returns 0 when none
    // are left. The vector itself stays unchanged and can be read again.
    ISC_STATUS* cursor = ThreadStatusVector;
    while (Library.isc_interprete(buffer.data(), &cursor) > 0) {
        std::string line = TextUpToZero(buffer.data(), buffer.size());
        // The cursor has already moved on by now, so skipping an empty line cannot repeat it.
        if (line.empty())
            continue;
        CapitaliseFirst(line);
        messages += line;
        // Testing the collected text is the same as testing the line, since a line that is not
        // empty has just been appended.
        if (!EndsWithPeriod(messages))
            messages += ".";
        messages += "\r\n";
    }
    return messages;
}

}  // namespace

// Gathers everything from the vector before throwing, and asks the library only for the texts that
// the options will show. The SQL code is fetched in any case, because it becomes the exception's
// ErrorCode.
void RaiseServerError(IIBClientLibrary& Library, TObject* Sender)
{
    const uint8_t options = GetErrorMessageOptions();
    const ISC_LONG sqlCode = Library.isc_sqlcode(ThreadStatusVector);
    std::string sqlMessage = (options & emoSQLMessage) ? SQLMessageOf(Library, sqlCode) : std::string();
    std::string engineMessage = (options & emoEngineMessage) ? EngineMessagesOf(Library) : std::string();
    throw EQORInterBaseError(sqlCode, Sender, sqlMessage, engineMessage);
}

void RaiseClientError(int Code, std::initializer_list<TFormatArg> Args)
{
    // Keeps a wrong number from reading outside the table, and reports it as a programming error
    // rather than a database error.
    if (Code < 0 || Code >= ClientErrorCount)
        throw EAssertionFailed("Client error code " + std::to_string(Code) + " is out of range");
    // No sender is passed, so the message gets no sender line; a text that needs a component's
    // name takes it through Args.
    throw EQORClientError(Code, nullptr, Format(ClientErrorTexts[Code], Args));
}

void RaiseConversionError() { RaiseClientError(33); }

void RaiseClientErrorFmt(const std::string& FormatText, std::initializer_list<TFormatArg> Args)
{
    // The code -1 marks a message that is not in the table, as valid table codes start at 0.
    throw EQORClientError(-1, nullptr, Format(FormatText, Args));
}

// ---------------------------------------------------------------------------------------------
// Client buffers

void ZeroedRealloc(void*& Block, int32_t OldSize, int32_t NewSize)
{
    if (NewSize < 0)
        throw EOutOfMemory("Invalid block size " + std::to_string(NewSize));
    // Size 0 frees the block and leaves a null pointer, so the caller's variable never keeps an
    // address that has been released.
    if (NewSize == 0) {
        std::free(Block);
        Block = nullptr;
        return;
    }
    // A block that does not exist yet has no old bytes to keep.
    const int32_t keptSize = Block ? std::max<int32_t>(OldSize, 0) : 0;
    // The result goes into its own variable first. If the allocation fails, Block still points to
    // the old memory, which remains valid and owned by the caller.
    void* resized = std::realloc(Block, static_cast<size_t>(NewSize));
    if (!resized)
        throw EOutOfMemory("Out of memory");
    Block = resized;
    if (NewSize > keptSize)
        std::memset(static_cast<char*>(Block) + keptSize, 0, static_cast<size_t>(NewSize - keptSize));
}

// ---------------------------------------------------------------------------------------------
// Parameter buffers

const char* const DpbNames[DpbNameCount + 1] = {
    "",
    "cdd_pathname", "allocation", "journal", "page_size", "num_buffers", "buffer_length", "debug",
    "garbage_collect", "verify", "sweep", "enable_journal", "disable_journal", "dbkey_scope",
    "number_of_users", "trace", "no_garbage_collect", "damaged", "license", "sys_user_name",
    "encrypt_key", "activate_shadow", "sweep_interval", "delete_shadow", "force_write", "begin_log",
    "quit_log", "no_reserve", "user_name", "password", "password_enc", "sys_user_name_enc", "interp",
    "online_dump", "old_file_size", "old_num_files", "old_file", "old_start_page", "old_start_seqno",
    "old_start_file", "drop_walfile", "old_dump_id", "wal_backup_dir", "wal_chkptlen", "wal_numbufs",
    "wal_bufsize", "wal_grp_cmt_wait", "lc_messages", "lc_ctype", "cache_manager", "shutdown", "online",
    "shutdown_delay", "reserved", "overwrite", "sec_attach", "disable_wal", "connect_timeout",
    "dummy_packet_interval", "gbak_attach", "sql_role_name", "set_page_buffers", "working_directory",
    "sql_dialect", "set_db_readonly", "set_db_sql_dialect", "gfix_attach", "gstat_attach",
};

// Entry 0 is an empty filler so that the first real name has code 1. The order must not change,
// since the position is the byte written into the buffer.
const char* const TpbNames[TpbNameCount + 1] = {
    "",
    "consistency", "concurrency", "shared", "protected", "exclusive", "wait", "nowait", "read", "write",
    "lock_read", "lock_write", "verb_time", "commit_time", "ignore_limbo", "read_committed", "autocommit",
    "rec_version", "no_rec_version", "restart_requests", "no_auto_undo", "no_savepoint",
};

// The tables' positions are the client API's item codes.
static_assert(isc_dpb_num_buffers == 5 && isc_dpb_sweep_interval == 22 && isc_dpb_user_name == 28 &&
              isc_dpb_lc_ctype == 48 && isc_dpb_sql_role_name == 60 && isc_dpb_sql_dialect == 63 &&
              isc_dpb_gstat_attach == DpbNameCount);
// Samples the client constants against the numbers the table order assumes, for example write at 9
// and read_committed at 15. The names themselves are not compared, so a name moved within the
// table would not be noticed here.
static_assert(isc_tpb_consistency == 1 && isc_tpb_write == 9 && isc_tpb_lock_write == 11 &&
              isc_tpb_read_committed == 15 && isc_tpb_no_auto_undo == 20);

namespace {

using TNameList = std::map<std::string, int, std::less<>>;

TNameList MakeNameList(const char* const* names, int count)
{
    TNameList list;
    // Starts at 1 to leave out the filler entry, which also frees 0 to mean an unknown name in
    // CodeOfName.
    for (int code = 1; code <= count; ++code)
        list.emplace(names[code], code);
    return list;
}

const TNameList& DPBNameList()
{
    // Built once on first use and then only read. C++ makes this initialisation wait for other
    // threads, so lookups need no lock.
    static const TNameList list = MakeNameList(DpbNames, DpbNameCount);
    return list;
}

const TNameList& TPBNameList()
{
    static const TNameList list = MakeNameList(TpbNames, TpbNameCount);
    return list;
}

int CodeOfName(const TNameList& list, const std::string& name)
{
    auto found = list.find(name);
    return found == list.end() ? 0 : found->second;
}

// Lengths inside the buffers are single bytes.
constexpr size_t MaxValueLength = 255;
// isc_attach_database takes the DPB length as a signed 16-bit value.
constexpr size_t MaxDPBLength = std::numeric_limits<short>::max();
constexpr size_t MaxTPBLength = std::numeric_limits<uint16_t>::max();

const char* const SParameterValueTooLong = "%s Constant (%s%s) value is too long (%d bytes, at most %d).";
const char* const SParameterValueMissing = "%s Constant (%s%s) needs a value.";
const char* const SParameterBufferTooLong = "%s is too long (%d bytes, at most %d).";

// What the messages call a buffer and the API prefix of its item names.
struct TBufferKind {
    const char* Name;
    const char* Prefix;
};
constexpr TBufferKind DPBKind{"DPB", "isc_dpb_"};
constexpr TBufferKind TPBKind{"TPB", "isc_tpb_"};

// One parameter line split into its folded, unprefixed name and its value.
struct TParameterLine {
    std::string Name;
    std::string Value;
};

// Trims the line at Index, writes it back, and splits it; false for an empty line.
bool ReadParameterLine(TStrings& Lines, int Index, const TBufferKind& kind, TParameterLine& line)
{
    // Changes the caller's list as well as reading it. The line " ISC_DPB_User_Name=Anna " is
    // stored back without its outer blanks and gives the name user_name and the value Anna.
    const std::string original = Lines.Strings(Index);
    const std::string trimmed = TrimStr(original);
    // Only a line that changed is written back, so lines already trimmed raise no change notice.
    if (trimmed != original)
        Lines.SetStrings(Index, trimmed);
    if (trimmed.empty())
        return false;
    // Only the first equals sign separates, so a value may contain others. A line without one is
    // all name, with an empty value. Blanks next to the sign are not removed and would become part
    // of the name or the value.
    const size_t equals = trimmed.find('=');
    line.Name = trimmed.substr(0, equals);
    line.Value = equals == std::string::npos ? std::string() : trimmed.substr(equals + 1);
    // The fold comes before the prefix test, which compares with a lower-case prefix. The value
    // keeps its case.
    LowerASCIIInPlace(line.Name);
    const size_t prefixLength = std::strlen(kind.Prefix);
    if (line.Name.compare(0, prefixLength, kind.Prefix) == 0)
        line.Name.erase(0, prefixLength);
    return true;
}

// A value longer than its length byte can count is refused rather than cut.
void CheckValueLength(const TBufferKind& kind, const TParameterLine& line)
{
    if (line.Value.size() > MaxValueLength)
        RaiseClientErrorFmt(SParameterValueTooLong, {kind.Name, kind.Prefix, line.Name,
                                                     static_cast<int>(line.Value.size()),
                                                     static_cast<int>(MaxValueLength)});
}

void CheckBufferLength(const TBufferKind& kind, const std::string& bytes, size_t maxLength)
{
    // Callers run this after each appended line, so an oversized buffer is refused before its size
    // is narrowed to 16 bits.
    if (bytes.size() > maxLength)
        RaiseClientErrorFmt(SParameterBufferTooLong,
                            {kind.Name, static_cast<int>(bytes.size()), static_cast<int>(maxLength)});
}

void AppendCountedValue(std::string& bytes, const std::string& value)
{
    // The size has to fit in one byte, so callers run CheckValueLength first; a value of 256 bytes
    // would otherwise be announced as 0.
    bytes += static_cast<char>(value.size());
    bytes += value;
}

// A numeric item's value: a decimal integer with an optional sign, nothing else (no hex, no blanks).
int DecimalValue(const std::string& Value)
{
    const size_t first = !Value.empty() && (Value[0] == '-' || Value[0] == '+') ? 1 : 0;
    // Demands at least one digit after the optional sign, so an empty value and a lone "-" are
    // refused. Whether the number fits an int is left to StrToInt.
    const bool decimal = Value.size() > first &&
                         std::all_of(Value.begin() + static_cast<std::ptrdiff_t>(first), Value.end(),
                                     [](char c) { return c >= '0' && c <= '9'; });
    if (!decimal)
        throw EConvertError(Format("'%s' is not a valid integer value", {Value}));
    return StrToInt(Value);
}

// Appends the DPB bytes of a known item; false for an item the builder does not support.
bool AppendDPBItem(std::string& bytes, int code, const TParameterLine& line)
{
    switch (code) {
    case isc_dpb_num_buffers:
    case isc_dpb_verify:
    case isc_dpb_dbkey_scope:
    case isc_dpb_damaged:
    case isc_dpb_force_write:
    case isc_dpb_no_reserve:
    case isc_dpb_connect_timeout:
    case isc_dpb_dummy_packet_interval:
        // Each item is written as its code, a length byte and the value: num_buffers=90 gives the
        // bytes 5, 1, 90.
        bytes += static_cast<char>(code);
        bytes += '\1';
        bytes += static_cast<char>(DecimalValue(line.Value) & 0xFF);
        return true;
    case isc_dpb_garbage_collect:
    case isc_dpb_no_garbage_collect:
    case isc_dpb_activate_shadow:
    case isc_dpb_delete_shadow:
    case isc_dpb_begin_log:
    case isc_dpb_quit_log:
        // These items act as switches: whatever value the line has is ignored, and a single zero
        // byte is written as their value.
        bytes += static_cast<char>(code);
        bytes += '\1';
        bytes += '\0';
        return true;
    case isc_dpb_sweep:
        bytes += static_cast<char>(code);
        bytes += '\1';
        bytes += '\2';
        return true;
    case isc_dpb_sweep_interval: {
        // Made unsigned so that the shifts below are well defined for a negative number too. The
        // bytes go out lowest first whatever the machine's own order: 20000 is hexadecimal 4E20
        // and becomes 20, 4E, 00, 00 after the code and the length 4.
        const uint32_t interval = static_cast<uint32_t>(DecimalValue(line.Value));
        bytes += static_cast<char>(code);
        bytes += '\4';
        for (int shift = 0; shift < 32; shift += 8)
            bytes += static_cast<char>((interval >> shift) & 0xFF);
        return true;
    }
    case isc_dpb_sql_dialect: {
        // An empty value has to be refused before value[0] is changed below.
        if (line.Value.empty())
            RaiseClientErrorFmt(SParameterValueMissing, {DPBKind.Name, DPBKind.Prefix, line.Name});
        CheckValueLength(DPBKind, line);
        std::string value = line.Value;
        // The item carries the number and not its character, so sql_dialect=3 becomes the bytes
        // 63, 1, 3.
        value[0] = static_cast<char>(value[0] - '0');
        bytes += static_cast<char>(code);
        AppendCountedValue(bytes, value);
        return true;
    }
    case isc_dpb_license:
    case isc_dpb_sys_user_name:
    case isc_dpb_encrypt_key:
    case isc_dpb_user_name:
    case isc_dpb_password:
    case isc_dpb_password_enc:
    case isc_dpb_lc_messages:
    case isc_dpb_lc_ctype:
    case isc_dpb_sql_role_name:
        // Text items carry the value as it was typed behind its length: user_name=Anna gives 28, 4
        // and the four letters. An empty value is allowed and has length 0.
        CheckValueLength(DPBKind, line);
        bytes += static_cast<char>(code);
        AppendCountedValue(bytes, line.Value);
        return true;
    default:
        // Nothing has been appended at this point, and BuildDPB turns the false into error 8 with
        // the item's name.
        return false;
    }
}

}  // namespace

// Builds the table ahead of the first connection; calling it again costs nothing but the call.
void InitDPBNameList() { DPBNameList(); }

void InitTPBNameList() { TPBNameList(); }

// Writes the version byte and then one item per line that is not empty. An empty list therefore
// still gives a buffer of length 1, unlike BuildTPB. If a line is refused, the exception leaves
// the items before it in Buffer, so the result is usable only after a normal return.
void BuildDPB(TStrings& Lines, std::string& Buffer, uint16_t& Length)
{
    Buffer.assign(1, static_cast<char>(isc_dpb_version1));
    Length = 1;
    for (int index = 0; index < Lines.Count(); ++index) {
        TParameterLine line;
        if (!ReadParameterLine(Lines, index, DPBKind, line))
            continue;
        const int code = CodeOfName(DPBNameList(), line.Name);
        // Code 0 has to be caught here as an unknown name; an item that is known but not handled
        // gets error 8 below instead.
        if (code == 0)
            RaiseClientError(9, {line.Name});
        if (!AppendDPBItem(Buffer, code, line))
            RaiseClientError(8, {DpbNames[code]});
        CheckBufferLength(DPBKind, Buffer, MaxDPBLength);
        Length = static_cast<uint16_t>(Buffer.size());
    }
}

void BuildTPB(TStrings& Lines, std::string& Buffer, uint16_t& Length)
{
    Buffer.clear();
    // A list without lines gives no bytes at all, not even the version. A list whose lines are all
    // empty takes the other path and ends with the version byte and length 1.
    if (Lines.Count() == 0) {
        Length = 0;
        return;
    }
    // Every line counts one byte until it turns out empty or longer.
    size_t counted = static_cast<size_t>(Lines.Count()) + 1;
    Length = static_cast<uint16_t>(counted);
    Buffer.assign(1, static_cast<char>(isc_tpb_version3));
    for (int index = 0; index < Lines.Count(); ++index) {
        TParameterLine line;
        if (!ReadParameterLine(Lines, index, TPBKind, line)) {
            Length = static_cast<uint16_t>(--counted);
            continue;
        }
        const int code = CodeOfName(TPBNameList(), line.Name);
        switch (code) {
        case 0:
            // RaiseClientError never returns, so this case and the group below it do not run on
            // into the next one.
            RaiseClientError(11, {line.Name});
        case isc_tpb_verb_time:
        case isc_tpb_commit_time:
        case isc_tpb_autocommit:
        case isc_tpb_restart_requests:
            RaiseClientError(10, {TpbNames[code]});
        case isc_tpb_lock_read:
        case isc_tpb_lock_write:
            CheckValueLength(TPBKind, line);
            Buffer += static_cast<char>(code);
            AppendCountedValue(Buffer, line.Value);
            // The code byte was counted at the start, so only the length byte and the table name
            // are added here.
            counted += line.Value.size() + 1;
            break;
        default:
            // All other items are a bare code with no length or value; anything after an equals
            // sign is ignored.
            Buffer += static_cast<char>(code);
            break;
        }
        CheckBufferLength(TPBKind, Buffer, MaxTPBLength);
        Length = static_cast<uint16_t>(counted);
    }
}
