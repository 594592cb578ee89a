// The provider: reads every row of a source dataset into a client dataset's memory and writes the
// client's logged changes back as generated SQL statements.
//
// The provider talks to its source dataset only through TDataSet's public operations and its
// provider-support operations (PS*), so any dataset can serve: PSSetCommandText and PSSetParams
// before an open, PSGetParams for the parameters of a command text, and for applying PSGetTableName,
// PSGetQuoteChar, PSInTransaction / PSStartTransaction / PSEndTransaction, PSUpdateRecord,
// PSExecuteStatement and PSGetUpdateException.
//
// Statements, one per logged row in log order (Q the quote character, T the table name):
//   insert into QTQ (QAQ, QBQ) values (?, null)       every column in update; a null value as null
//   update QTQ QTQ set QAQ = ?, QBQ = null where QTQ.QKQ = ? and QTQ.QNQ is null
//     the changed columns in update in set; the where clause over the original values of every
//     column in where except blob, time and time-stamp columns (an "=" on a blob is unsound, and
//     a time kept to the millisecond may not match a finer stored fraction).
//   delete from QTQ where ...                          the same where clause
// A field whose PacketDataType is ftVariant (a server array) travels as its Value, in a column of
// that type; such columns stay out of where clauses (arrays cannot be compared).
// A column is in update / in where when the source's field has pfInUpdate / pfInWhere (a source
// clears them for columns the server computes and for values its text cannot carry whole). A
// name is quoted once: one already in quotes stays as it is, in any other an embedded quote
// character is doubled. Internally calculated columns (a client's key maps) never reach a
// statement. An affected-row
// count of 0 is the error "Record not found or changed by another user", above 1
// "Update affected more than 1 record."; such rows are refused and counted, the rest goes on.
//
// Ownership: a component; DataSet is not owned (the provider hears of its destruction).
// One thread uses a provider.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "DB.h"

enum TProviderOption { poAllowCommandText };
using TProviderOptions = TSet<TProviderOption>;

// One column of a data packet: the source field's name, type, size and flags. A GUID column is
// always of the platform's GUID size (38 characters), whatever the source keeps.
struct TPacketFieldDef {
    std::string Name;
    TFieldType DataType = ftUnknown;
    int Size = 0;
    int Precision = 0;
    bool Required = false;
    TProviderFlags ProviderFlags{pfInUpdate, pfInWhere};
};

// A value in the native format of its field type (Fields.h); blob values hold their bytes, GUID
// values their text; ftVariant values the bytes of VariantToPacketBytes.
struct TPacketValue {
    bool IsNull = true;
    std::string Bytes;
    bool operator==(const TPacketValue& Other) const = default;
};
using TPacketRow = std::vector<TPacketValue>;

struct TDataPacket {
    std::vector<TPacketFieldDef> FieldDefs;
    std::vector<TPacketRow> Rows;
};

// One logged change handed to the provider to apply.
struct TDeltaColumn {
    std::string Name;
    TFieldType DataType = ftUnknown;
    Variant OldValue;  // the value before the change (unassigned for an insert)
    Variant NewValue;  // the value now
    bool Changed = false;
    TProviderFlags ProviderFlags{pfInUpdate, pfInWhere};  // the packet column's
};
struct TDeltaRecord {
    TUpdateKind Kind = ukInsert;
    std::vector<TDeltaColumn> Columns;
};

class TDataSetProvider : public TComponent {
public:
    explicit TDataSetProvider(TComponent* AOwner);

    TDataSet* DataSet() const { return FDataSet; }
    void SetDataSet(TDataSet* Value);
    TProviderOptions Options() const { return FOptions; }
    void SetOptions(TProviderOptions Value) { FOptions = Value; }

    // The parameters of CommandText as the source dataset answers them (PSSetCommandText, then
    // PSGetParams); copied into Params, which is cleared first.
    void FetchParams(const std::string& CommandText, TParams& Params);
    // Hands CommandText (when not empty) and Params to the source, opens it, reads the column
    // definitions and, unless MetaDataOnly, every row with its blobs, and closes it again when it
    // opened it. Errors: EDatabaseError "<name>: No DataSet" without a source; "<name>: Dynamic
    // SQL is not allowed" for a command text without poAllowCommandText.
    TDataPacket GetRecords(const std::string& CommandText, TParams* Params, bool MetaDataOnly);

    // Applies Records in order. For each: PSUpdateRecord(kind, Delta) first; when it answers false
    // the generated statement runs through PSExecuteStatement. A transaction is started and ended
    // (committed when no row was refused) only when PSInTransaction answered false. Errors[i]
    // receives the message of a refused record (empty when applied). Answers the refused count;
    // after more than MaxErrors refusals (MaxErrors >= 0) the rest is left unapplied and reported
    // with an empty message. Delta is the dataset handed to PSUpdateRecord (positioned by the
    // caller through OnBeforeRecord).
    int ApplyUpdates(const std::vector<TDeltaRecord>& Records, int MaxErrors, TDataSet* Delta,
                     std::vector<std::string>& Errors, std::vector<bool>& Applied,
                     const std::function<void(size_t)>& OnBeforeRecord = {});

    // The statement text for one record and its "?" parameter values, in order.
    std::string GenerateStatement(const TDeltaRecord& Record, TParams& Params);

protected:
    void Notification(TComponent* AComponent, TOperation Operation) override;

private:
    void CheckDataSet() const;
    std::string Quoted(const std::string& Name, const std::string& Quote) const;

    TDataSet* FDataSet = nullptr;
    TProviderOptions FOptions;
};

// A Variant as the bytes of a packet value and back: its kind and value, arrays with their element
// kind, bounds and elements in row order. Equal values of equal kinds give equal bytes. Kinds
// that hold no value (interfaces, errors, references) raise EDatabaseError "Field value of type
// %s cannot be held in a data packet"; malformed bytes "Data packet value is damaged".
std::string VariantToPacketBytes(const Variant& Value);
Variant VariantFromPacketBytes(const std::string& Bytes);

// The provider's messages.
namespace ProviderText {
inline constexpr const char* RecordChanged = "Record not found or changed by another user";
inline constexpr const char* TooManyRecords = "Update affected more than 1 record.";
inline constexpr const char* NoDataSet = "No DataSet";
inline constexpr const char* NoCommandText = "Dynamic SQL is not allowed";
inline constexpr const char* NoTableName = "Unable to resolve records. Table name not found.";
}  // namespace ProviderText
