// A client library inside the process, for what a real one cannot show: descriptions and rows
// that only a damaged or hostile client library would give. It attaches to any database, starts
// and ends transactions, and answers the statement whose text is Select with Columns and Rows;
// every other statement has no columns and no rows. Registered by its name, so that a connection
// whose LibraryName is that name uses it. Header only: the fuzz targets use it too.
#pragma once

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "IB_Intf.h"

// A test fills Select, Columns and Rows; the calls of a connection then run against them. Each
// generated override forwards to Answer, which sends the calls returning a status on to Status,
// and that picks the work by argument types and entry point. Prepare marks a statement as the
// Select or not, describing reports Columns, executing rewinds and fetching hands out the next of
// Rows.
class TFakeClientLibrary final : public IIBClientLibrary {
public:
    struct TColumn {
        int Type = SQL_LONG;  // without the nullable bit
        int Length = 4;       // sqllen as described, whatever the type
        int Scale = 0;
        int SubType = 0;
        bool Nullable = true;
        std::string Name = "C";
        std::string Relation;
    };
    // A value as the library writes it: null, or the bytes put at the start of the column's
    // buffer (a VARCHAR's begin with its length word); cut to the buffer the description asked for.
    struct TCell {
        bool Null = false;
        std::string Bytes;
    };
    using TRow = std::vector<TCell>;

    // Compared when a statement is prepared, so it must be set before that. Columns and Rows are
    // read later, on each describe and fetch, and must stay consistent with each other while a
    // statement is in use.
    std::string Select;
    std::vector<TColumn> Columns;
    std::vector<TRow> Rows;

    // A library of that name, registered so that connections naming it get it.
    static std::shared_ptr<TFakeClientLibrary> Register(const std::string& Name)
    {
        // The caller gets the same object that is registered, so what a test sets on it afterwards
        // shows in the connections.
        auto library = std::make_shared<TFakeClientLibrary>(Name);
        RegisterClientLibrary(library);
        return library;
    }

    explicit TFakeClientLibrary(std::string Name) : FName(std::move(Name)) {}

    // The bytes of the column's buffer as the description sized it.
    static int BufferSize(const TColumn& Column)
    {
        // A VARCHAR has a two-byte length word before its text, so Length 10 needs 12 bytes. A
        // zero or negative size becomes 1. Fetch copies up to this many bytes, so the caller's
        // buffers must be at least this large.
        return std::max(Column.Type == SQL_VARYING ? Column.Length + 2 : Column.Length, 1);
    }

    const std::string& LibraryName() const override { return FName; }
    int ClientMajorVersion() const override { return 3; }
    int ClientMinorVersion() const override { return 0; }

// Every entry point not answered below succeeds without doing anything.
#define QOR_EVENT_NAME_ARGUMENTS(names, count) names
// The entry point travels as a template argument, which lets Answer choose its branch at compile
// time.
#define QOR_CLIENT_ENTRY(Binding, LoadOrder, Result, Name, Parameters, Arguments) \
    Result Name Parameters const override { return Answer<Result, TClientEntryPoint::Name> Arguments; }
#include "IB_Intf.inc"
#undef QOR_CLIENT_ENTRY
#undef QOR_EVENT_NAME_ARGUMENTS
    void UnloadClientLibrary() override {}

private:
    // What is remembered for one statement handle; NextRow is the index in Rows that the next
    // fetch delivers.
    struct TStatement {
        bool IsSelect = false;
        size_t NextRow = 0;
    };

    // The branches must be if constexpr: Little accepts only a byte pointer and a length, and
    // would not compile for the argument lists of other entry points. What remains returns a zero
    // value, or nothing for void.
    template <class Result, TClientEntryPoint EntryPoint, class... Args>
    Result Answer(Args... Arguments) const
    {
        if constexpr (std::is_same_v<Result, ISC_STATUS> && sizeof...(Args) > 0)
            return Status(EntryPoint, Arguments...);
        else if constexpr (EntryPoint == TClientEntryPoint::isc_vax_integer ||
                           EntryPoint == TClientEntryPoint::isc_portable_integer)
            return static_cast<Result>(Little(Arguments...));
        else if constexpr (!std::is_void_v<Result>)
            return Result{};
    }

    // The calls that carry handles, areas and information buffers.
    template <class... Args>
    ISC_STATUS Status(TClientEntryPoint EntryPoint, Args... Arguments) const
    {
        // The tuple holds copies of the arguments, but the pointers among them still lead to the
        // caller's variables. Comparing the tuple's type first makes each std::get below compile;
        // the entry point then separates calls that share a signature. A call whose signature
        // matches no branch just returns 0, so a changed parameter list in the include silently
        // disables its branch.
        const auto arguments = std::make_tuple(Arguments...);
        using E = TClientEntryPoint;
        if constexpr (sizeof...(Args) == 6) {
            if constexpr (std::is_same_v<std::tuple<Args...>, std::tuple<ISC_STATUS*, short, const ISC_SCHAR*,
                                                                          isc_db_handle*, short, const ISC_SCHAR*>>)
                if (EntryPoint == E::isc_attach_database) *std::get<3>(arguments) = 1;
            if constexpr (std::is_same_v<std::tuple<Args...>, std::tuple<ISC_STATUS*, isc_db_handle*, short,
                                                                          const ISC_SCHAR*, short, ISC_SCHAR*>>)
                if (EntryPoint == E::isc_database_info || EntryPoint == E::isc_transaction_info)
                    NoInformation(std::get<5>(arguments), std::get<4>(arguments));
            if constexpr (std::is_same_v<std::tuple<Args...>, std::tuple<ISC_STATUS*, isc_stmt_handle*, short,
                                                                          const ISC_SCHAR*, short, ISC_SCHAR*>>)
                if (EntryPoint == E::isc_dsql_sql_info)
                    StatementInformation(std::get<3>(arguments), std::get<2>(arguments), std::get<5>(arguments),
                                         std::get<4>(arguments));
            // Only rewinds the statement; the output area is left as it was.
            if constexpr (std::is_same_v<std::tuple<Args...>, std::tuple<ISC_STATUS*, isc_tr_handle*, isc_stmt_handle*,
                                                                          unsigned short, const XSQLDA*, const XSQLDA*>>)
                if (EntryPoint == E::isc_dsql_execute2) Execute(*std::get<2>(arguments));
        }
        if constexpr (std::is_same_v<std::tuple<Args...>, std::tuple<ISC_STATUS*, isc_db_handle*>>)
            if (EntryPoint == E::isc_detach_database) *std::get<1>(arguments) = 0;
        // A zero handle tells the caller that the transaction is over.
        if constexpr (std::is_same_v<std::tuple<Args...>, std::tuple<ISC_STATUS*, isc_tr_handle*>>)
            if (EntryPoint == E::isc_commit_transaction || EntryPoint == E::isc_rollback_transaction)
                *std::get<1>(arguments) = 0;
        // Every transaction gets the handle 1, so transactions can't be told apart here.
        if constexpr (std::is_same_v<std::tuple<Args...>, std::tuple<ISC_STATUS*, isc_tr_handle*, short, void*>>)
            if (EntryPoint == E::isc_start_multiple) *std::get<1>(arguments) = 1;
        // Counting up before the assignment makes the first handle 1, which keeps 0 free to mean
        // no statement. A dropped handle is not given out again.
        if constexpr (std::is_same_v<std::tuple<Args...>, std::tuple<ISC_STATUS*, isc_db_handle*, isc_stmt_handle*>>)
            if (EntryPoint == E::isc_dsql_alloc_statement2) {
                *std::get<2>(arguments) = ++FLastHandle;
                FStatements[FLastHandle] = TStatement();
            }
        // Only DSQL_drop forgets the statement. Other options, such as closing the cursor, change
        // nothing, and the next execute rewinds it anyway.
        if constexpr (std::is_same_v<std::tuple<Args...>, std::tuple<ISC_STATUS*, isc_stmt_handle*, unsigned short>>)
            if (EntryPoint == E::isc_dsql_free_statement && std::get<2>(arguments) == DSQL_drop) {
                FStatements.erase(*std::get<1>(arguments));
                *std::get<1>(arguments) = 0;
            }
        if constexpr (std::is_same_v<std::tuple<Args...>, std::tuple<ISC_STATUS*, isc_tr_handle*, isc_stmt_handle*,
                                                                      unsigned short, const ISC_SCHAR*, unsigned short,
                                                                      XSQLDA*>>)
            if (EntryPoint == E::isc_dsql_prepare) {
                const unsigned short length = std::get<3>(arguments);
                // A length of 0 means that the text ends at its zero byte.
                const char* text = std::get<4>(arguments);
                TStatement& statement = FStatements[*std::get<2>(arguments)];
                // Blanks and line ends around either text don't matter, but inside they do:
                // "select 1 " matches "select 1", while "select  1" doesn't.
                statement.IsSelect = Trimmed(std::string(text, length ? length : std::strlen(text))) == Trimmed(Select);
                Describe(statement, std::get<6>(arguments));
            }
        if constexpr (std::is_same_v<std::tuple<Args...>,
                                     std::tuple<ISC_STATUS*, isc_stmt_handle*, unsigned short, XSQLDA*>>) {
            if (EntryPoint == E::isc_dsql_describe) Describe(FStatements[*std::get<1>(arguments)], std::get<3>(arguments));
            // Reports that the statement has no parameters.
            if (EntryPoint == E::isc_dsql_describe_bind && std::get<3>(arguments)) std::get<3>(arguments)->sqld = 0;
        }
        if constexpr (std::is_same_v<std::tuple<Args...>, std::tuple<ISC_STATUS*, isc_tr_handle*, isc_stmt_handle*,
                                                                      unsigned short, const XSQLDA*>>)
            if (EntryPoint == E::isc_dsql_execute) Execute(*std::get<2>(arguments));
        // Returned directly, since the end of the rows is told by a nonzero result that must not
        // fall through to the 0 below.
        if constexpr (std::is_same_v<std::tuple<Args...>,
                                     std::tuple<ISC_STATUS*, isc_stmt_handle*, unsigned short, const XSQLDA*>>)
            if (EntryPoint == E::isc_dsql_fetch) return Fetch(FStatements[*std::get<1>(arguments)], std::get<3>(arguments));
        // The status vector is not written by any branch; success shows in the returned value
        // alone.
        return 0;
    }

    static std::string Trimmed(const std::string& Text)
    {
        const size_t first = Text.find_first_not_of(" \t\r\n");
        // Text of blanks only has no first character to keep, so it is answered before the
        // subtraction.
        return first == std::string::npos ? std::string() : Text.substr(first, Text.find_last_not_of(" \t\r\n") - first + 1);
    }

    template <class Byte>
    static ISC_INT64 Little(const Byte* Bytes, short Length)
    {
        ISC_INT64 value = 0;
        // The lowest byte comes first, so the loop starts at the highest. At most 8 bytes are
        // read, and a length of 0 gives 0.
        for (int i = std::min<int>(Length, 8) - 1; i >= 0; --i) value = (value << 8) | static_cast<uint8_t>(Bytes[i]);
        // Extends the sign of a shorter number: the bytes FE FF give 65534, and taking away 65536
        // leaves -2. Eight bytes already fill the value, and a shift by 64 would be undefined.
        if (Length > 0 && Length < 8 && (static_cast<uint8_t>(Bytes[Length - 1]) & 0x80))
            value -= ISC_INT64(1) << (8 * Length);
        return value;
    }

    static void NoInformation(ISC_SCHAR* Buffer, short Length)
    {
        // An end marker in first place reads as a buffer without answers.
        if (Buffer && Length > 0) Buffer[0] = isc_info_end;
    }

    // Every statement is a select.
    static void StatementInformation(const ISC_SCHAR* Items, short ItemsLength, ISC_SCHAR* Buffer, short Length)
    {
        if (!Buffer || Length <= 0) return;
        std::memset(Buffer, 0, static_cast<size_t>(Length));
        if (ItemsLength >= 1 && Items[0] == isc_info_sql_stmt_type && Length >= 8) {
            // The item, its length 4 in two bytes, the four-byte value with the low byte first,
            // and the end marker: 8 bytes, hence the check of Length. Only the first requested
            // item is looked at.
            const char answer[] = {isc_info_sql_stmt_type, 4, 0, isc_info_sql_stmt_select, 0, 0, 0, isc_info_end};
            std::memcpy(Buffer, answer, sizeof answer);
            return;
        }
        Buffer[0] = isc_info_end;
    }

    void Describe(const TStatement& Statement, XSQLDA* Area) const
    {
        if (!Area) return;
        const std::vector<TColumn> none;
        const std::vector<TColumn>& columns = Statement.IsSelect ? Columns : none;
        // The full count is reported even if the area is too small, so that the caller can enlarge
        // it and describe again. With three columns and sqln 1, sqld becomes 3 and only sqlvar[0]
        // is filled.
        Area->sqld = static_cast<ISC_SHORT>(columns.size());
        for (size_t i = 0; i < columns.size() && static_cast<int>(i) < Area->sqln; ++i) {
            XSQLVAR& var = Area->sqlvar[i];
            const TColumn& column = columns[i];
            // The lowest bit of the type marks a nullable column: SQL_LONG, 496, becomes 497.
            var.sqltype = static_cast<ISC_SHORT>(column.Type | (column.Nullable ? 1 : 0));
            var.sqllen = static_cast<ISC_SHORT>(column.Length);
            var.sqlscale = static_cast<ISC_SHORT>(column.Scale);
            var.sqlsubtype = static_cast<ISC_SHORT>(column.SubType);
            Name(var.sqlname, var.sqlname_length, column.Name);
            Name(var.aliasname, var.aliasname_length, column.Name);
            Name(var.relname, var.relname_length, column.Relation);
            Name(var.ownname, var.ownname_length, std::string());
        }
    }

    template <size_t N>
    static void Name(ISC_SCHAR (&Field)[N], ISC_SHORT& Length, const std::string& Value)
    {
        // One byte stays free for the terminating zero that memset leaves, so a field of 32 bytes
        // takes 31 characters and a longer name is cut.
        const size_t length = std::min(Value.size(), N - 1);
        std::memset(Field, 0, N);
        std::memcpy(Field, Value.data(), length);
        Length = static_cast<ISC_SHORT>(length);
    }

    // Executing again delivers the rows from the first one.
    void Execute(isc_stmt_handle Handle) const { FStatements[Handle].NextRow = 0; }

    ISC_STATUS Fetch(TStatement& Statement, const XSQLDA* Area) const
    {
        // 100 is the API's code for no more rows. A statement other than the Select gives it on
        // the first fetch.
        if (!Statement.IsSelect || Statement.NextRow >= Rows.size() || !Area) return 100;
        const TRow& row = Rows[Statement.NextRow++];
        for (size_t i = 0; i < Columns.size() && static_cast<int>(i) < Area->sqld; ++i) {
            const XSQLVAR& var = Area->sqlvar[i];
            // A row may be shorter than Columns; the missing cells count as null.
            const TCell cell = i < row.size() ? row[i] : TCell{true, {}};
            // A null cell in a column described as not nullable gets the indicator 0, and its
            // buffer keeps whatever it held before.
            if (var.sqlind) *var.sqlind = cell.Null && Columns[i].Nullable ? -1 : 0;
            if (cell.Null || !var.sqldata) continue;
            // Bytes are copied raw, so a VARCHAR's length word may claim more text than follows
            // it. With Length 10 at most 12 bytes are written; fewer leave the rest of the buffer
            // unchanged.
            const size_t size = std::min(cell.Bytes.size(), static_cast<size_t>(BufferSize(Columns[i])));
            std::memcpy(var.sqldata, cell.Bytes.data(), size);
        }
        return 0;
    }

    std::string FName;
    // Mutable, like the statement map, because the generated overrides are const yet have to track
    // handles and row positions.
    mutable isc_stmt_handle FLastHandle = 0;
    mutable std::map<isc_stmt_handle, TStatement> FStatements;
};
