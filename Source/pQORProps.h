// Property groups of the library's components. The connection's: its parameter lines (TDBParams)
// and the view of the common ones as properties (TConnectParams); the extended connection's
// schema-cache switches (TCacheSchemaOptions); a statement's named WHERE conditions (TConditions,
// TCondition); the buffered dataset's groups (TAutoUpdateOptions, TFormatFields, TSQLs,
// TCacheModelOptions) and the process-wide default texts they start from.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include <string>

#include <vector>

#include "Classes.h"
#include "StoredForms.h"

class TQORCustomDataSet;
class TQORQuery;
class TReader;
class TWriter;

// A connection's parameter lines, "name=value" each. In a stored form the lines are one property
// "Strings", a list of strings; under the owner's ddoNotSavePassword the password line is left
// out of it.
class TDBParams : public TStringList {
public:
    explicit TDBParams(TPersistent* AOwner);

    void DefineProperties(TFiler* Filer) override;

    // Whether the stored form needs the lines: they differ from the ancestor's, or without
    // ancestor there are some.
    bool HasStoredLines(TPersistent* Ancestor) const;
    // The lines as the stored form keeps them.
    std::vector<std::string> StoredLines() const;

protected:
    TPersistent* GetOwner() override { return FOwner; }

private:
    void ReadStrings(TReader* Reader);
    void WriteStrings(TWriter* Writer);

    TPersistent* FOwner;
};

// The user name, role, password and character set of a connection, each kept as a line of the
// owner's DBParams. Without a TQORDatabase as owner every value reads empty and writes nothing.
class TConnectParams : public TPersistent {
public:
    explicit TConnectParams(TPersistent* AOwner) : FOwner(AOwner) {}

    std::string UserName() const;
    void SetUserName(const std::string& Value);
    std::string RoleName() const;
    void SetRoleName(const std::string& Value);
    std::string Password() const;
    void SetPassword(const std::string& Value);
    std::string CharSet() const;
    // Kept with a..z upper-cased.
    void SetCharSet(const std::string& Value);

protected:
    TPersistent* GetOwner() override { return FOwner; }

private:
    std::string GetParam(int DPBCode) const;
    void SetParam(int DPBCode, const std::string& Value);

    TPersistent* FOwner;
};

// ---------------------------------------------------------------------------------------------
// Schema-cache switches of the extended connection: the cache file and when it is loaded, checked
// and saved (the files themselves belong to the dataset repository).

class TCacheSchemaOptions : public TPersistent {
public:
    static void DeclareProperties(TClassProperties<TCacheSchemaOptions>& P);

    // Takes the four values of another TCacheSchemaOptions; anything else raises EConvertError.
    void Assign(TPersistent* Source) override;

    const std::string& LocalCacheFile() const { return FLocalCacheFile; }
    void SetLocalCacheFile(const std::string& Value) { FLocalCacheFile = Value; }
    bool AutoSaveToFile() const { return FAutoSaveToFile; }
    void SetAutoSaveToFile(bool Value) { FAutoSaveToFile = Value; }
    bool AutoLoadFromFile() const { return FAutoLoadFromFile; }
    void SetAutoLoadFromFile(bool Value) { FAutoLoadFromFile = Value; }
    bool ValidateAfterLoad() const { return FValidateAfterLoad; }
    void SetValidateAfterLoad(bool Value) { FValidateAfterLoad = Value; }

private:
    std::string FLocalCacheFile;
    bool FAutoSaveToFile = false;
    bool FAutoLoadFromFile = false;
    bool FValidateAfterLoad = true;
};

// ---------------------------------------------------------------------------------------------
// Named WHERE conditions of a statement
//
// TConditions is a list of lines "name=text", each line with its own TCondition as object. The
// enabled conditions are ANDed into the owner statement's main WHERE clause by Apply and taken out
// again by CancelApply. The list owns its conditions: every line gets one when it enters the list
// (a TCondition of another list is copied, not shared), deleting a line frees its condition, and
// freeing a condition deletes its line. Used by the owner statement's thread only.

class TConditions;

class TCondition : public TObject {
public:
    // A condition of List; it belongs to the list once added to it (TConditions::AddObject).
    explicit TCondition(TConditions* List);
    // Takes its line out of the list when it is still there.
    ~TCondition() override;

    TConditions* Owner() const { return FOwner; }
    // The name of its line (the text before the first "="); empty when it has no line.
    std::string Name() const;
    // The text after the first "=" of its line; empty when it has no line.
    std::string Text() const;
    // Rewrites its line as name + "=" + Value when that differs.
    void SetText(const std::string& Value);
    bool Enabled() const { return FEnabled; }
    // A different value makes the list count as not applied.
    void SetEnabled(bool Value);
    // The value was read from a stored form (a descendant form may then override it).
    bool EnabledStreamed() const { return FEnabledStreamed; }
    bool TextStreamed() const { return FTextStreamed; }

private:
    friend class TConditions;

    int LineIndex() const;

    TConditions* FOwner;
    bool FEnabled = false;
    bool FDestroying = false;
    bool FEnabledStreamed = false;
    bool FTextStreamed = false;
};

class TConditions : public TStringList {
public:
    // State flags, set while the list changes its owner's SQL itself.
    enum : uint8_t { csApplying = 1, csCancelling = 2, csRestoring = 4 };

    // An empty, not applied list for the statement Owner (may be null: then Apply, CancelApply and
    // RestoreSQL change nothing).
    explicit TConditions(TQORQuery* Owner);
    // Frees the conditions, the last first.
    ~TConditions() override;

    TQORQuery* Owner() const { return FOwner; }

    // The condition of that name gets Text, or a line name + "=" + Text is added; then its
    // Enabled is set. A name holding "=" or a line break raises Exception "Condition name "%s"
    // may not hold "=" or a line break".
    TCondition* AddCondition(const std::string& Name, const std::string& Text, bool Enabled);
    // By name (compared as the list compares lines), or null.
    TCondition* FindCondition(const std::string& Name) const;
    TCondition* Conditions(int Index) const;
    // Deletes the line of that name, when there is one, and makes the list not applied.
    void RemoveCondition(const std::string& Name);

    // Puts the enabled conditions into the owner's SQL: the text saved before the first
    // application is restored, and the combined text is ANDed to its main WHERE condition (the
    // old condition in brackets) or becomes a new WHERE clause after the FROM list. Runs inside a
    // BeginSQLChange / EndSQLChange of the owner. A failure (an open statement refuses the change)
    // leaves the flags as they were, ends the owner's SQL change and is passed on.
    void Apply();
    // Takes the conditions out of the owner's SQL again (restores the saved text) while they are
    // there: after Apply, also when a condition changed since. Nothing while a state flag is set.
    void CancelApply();
    // Not applied; the owner's SQL is set to the saved text when that is not blank and differs.
    void RestoreSQL();
    // Called by the owner when its SQL text is about to be replaced from outside: unless the
    // change is the list's own (a state flag set), not applied and the saved text forgotten.
    void OwnerSQLReplaced();

    // The enabled conditions with a non-blank text: "(" + text + ")" + CRLF each, joined by
    // CRLF + " and "; empty when there is none.
    std::string ConditionsText() const;
    // One line per condition: name + "#$#$" + text + "#$#$" + "1" or "0" (enabled); lines
    // joined by CRLF.
    std::string GetStoredText() const;
    // Clears the list and adds the conditions of a GetStoredText text back. A text that runs over
    // several lines is kept whole; a line without separator outside a condition is skipped.
    void SetStoredText(const std::string& Value);

    bool Applied() const { return FApplied; }
    // The owner's SQL text as it was before the first application; empty when none is saved.
    const std::string& BaseSQLText() const { return FBaseSQLText; }
    uint8_t State() const { return FState; }

    int AddObject(const std::string& S, TObject* AObject) override;  // -1 for a non-condition
    void Delete(int Index) override;
    void Clear() override;
    void Move(int CurIndex, int NewIndex) override;

    // Stored forms: "Data" (read and written) and, from older forms, "Strings" and "Enabled".
    void DefineProperties(TFiler* Filer) override;
    // Whether "Data" is written: the list differs from the ancestor's (count, or a text or
    // Enabled flag at the same position); without ancestor, when there are conditions.
    bool HasStoredData(TPersistent* Ancestor) const;

protected:
    TPersistent* GetOwner() override;
    // Put at Count appends the line with a new condition.
    void Put(int Index, const std::string& S) override;
    // The line's condition stays its object: other objects are not taken.
    void PutObject(int Index, TObject* AObject) override;
    void InsertItem(int Index, const std::string& S, TObject* AObject) override;

private:
    friend class TCondition;

    void ApplySteps();
    void WithState(uint8_t Flag, const std::function<void()>& Action);
    void ReadData(TReader* Reader);
    void WriteData(TWriter* Writer);
    void ReadStrings(TReader* Reader);
    void ReadEnabled(TReader* Reader);
    void CheckConditionName(const std::string& Name) const;
    // The Occurrence-th (from 0) line of that name, or null.
    TCondition* FindCondition(const std::string& Name, int Occurrence) const;
    void ReadStoredCondition(const std::string& Name, int Occurrence, const std::string& Text, bool Enabled);

    TQORQuery* FOwner;
    bool FApplied = false;
    std::string FBaseSQLText;
    uint8_t FState = 0;
    bool FMoving = false;
};

// ---------------------------------------------------------------------------------------------
// Process-wide default texts of the dataset option groups (generator names, field formats).

// A generator name is GeneratorPrefix + table name + GeneratorSuffix.
inline std::string GeneratorPrefix = "GEN_";
inline std::string GeneratorSuffix = "_ID";
// New format groups take the global formats when this is set.
inline bool UseGlobalFormats = false;
inline std::string GlobalDateFormat = "dd.mm.yyyy";
inline std::string GlobalTimeFormat = "hh:mm AMPM";
inline std::string GlobalNumericDisplayFormat = "#,##0.";
inline std::string GlobalNumericEditFormat = "0.";
// The formats of format groups of components created in a form designer.
inline std::string DesignDateFormat = "dd.mm.yyyy";
inline std::string DesignTimeFormat = "hh:mm AMPM";
inline std::string DesignDateTimeFormat = "dd.mm.yyyy hh:mm AMPM";
inline std::string DesignNumericDisplayFormat = "#,##0.";
inline std::string DesignNumericEditFormat = "0.";

// ---------------------------------------------------------------------------------------------
// Property groups of the buffered dataset. Each is owned by its dataset and used on its thread.

// When a new record's key is taken from the generator.
enum TWhenGetGenID { wgNever, wgOnNewRecord, wgBeforePost };

// Which table a dataset writes to, its key fields and how it takes generator values.
class TAutoUpdateOptions : public TPersistent {
public:
    // Owner may be null: then the update table is not looked up in a select text and names are
    // not formatted for a dialect.
    explicit TAutoUpdateOptions(TQORCustomDataSet* Owner);
    ~TAutoUpdateOptions() override;

    static void DeclareProperties(TClassProperties<TAutoUpdateOptions>& P);
    // The legacy values "SelectGenID" and "GenBeforePost" of older forms: read, never written.
    void DefineProperties(TFiler* Filer) override;

    // The table to write to, optionally followed by a blank and an alias. Setting it forgets the
    // formatted names and the generated texts; when GeneratorName is empty and WhenGetGenID is
    // not wgNever, a non-empty table gives GeneratorName := GeneratorPrefix + table +
    // GeneratorSuffix (inside double quotes for a quoted table). The name is derived once.
    const std::string& UpdateTableName() const { return FUpdateTableName; }
    void SetUpdateTableName(const std::string& Value);
    // Key field names separated by ";"; KeyList holds them one a line.
    const std::string& KeyFields() const { return FKeyFields; }
    void SetKeyFields(const std::string& Value);
    const TStrings* KeyList() const { return FKeyList; }
    bool AutoReWriteSqls() const { return FAutoReWriteSqls; }
    void SetAutoReWriteSqls(bool Value) { FAutoReWriteSqls = Value; }
    bool CanChangeSQLs() const { return FCanChangeSQLs; }
    void SetCanChangeSQLs(bool Value) { FCanChangeSQLs = Value; }
    const std::string& GeneratorName() const { return FGeneratorName; }
    void SetGeneratorName(const std::string& Value) { FGeneratorName = Value; }
    // Reads back True only when AutoReWriteSqls and CanChangeSQLs were both True when it was set.
    bool UpdateOnlyModifiedFields() const { return FUpdateOnlyModifiedFields; }
    void SetUpdateOnlyModifiedFields(bool Value);
    TWhenGetGenID WhenGetGenID() const { return FWhenGetGenID; }
    void SetWhenGetGenID(TWhenGetGenID Value) { FWhenGetGenID = Value; }
    int GeneratorStep() const { return FGeneratorStep; }
    void SetGeneratorStep(int Value) { FGeneratorStep = Value; }
    // Lines "field=parameter"; setting takes the lines and drops the empty ones.
    TStrings* ParamsToFieldsLinks() const { return FParamsToFieldsLinks; }
    void SetParamsToFieldsLinks(TStrings* Value);
    bool AutoParamsToFields() const { return FAutoParamsToFields; }
    void SetAutoParamsToFields(bool Value) { FAutoParamsToFields = Value; }
    bool SeparateBlobUpdate() const { return FSeparateBlobUpdate; }
    void SetSeparateBlobUpdate(bool Value) { FSeparateBlobUpdate = Value; }

    // The update table and the alias the select text gives it, formatted for the owner's
    // database (dialect and case rules) when it has one; computed on first request after a change.
    std::string GetUpdateTable();
    std::string GetUpdateTableAlias();
    bool UpdateTableHasAlias() const { return FHasAlias; }

    // WhenGetGenID <> wgNever. Setting False: wgNever; True: wgBeforePost when it was wgNever.
    bool GetSelectGenID() const { return FWhenGetGenID != wgNever; }
    void SetSelectGenID(bool Value);

    // What the generator of modify texts works out once: the key condition of the generated
    // statements and the select text a refresh statement is made of; forgotten on every change
    // of the update table, the key fields or the dataset's SQL.
    std::string& GeneratedKeyCondition() { return FGeneratedKeyCondition; }
    std::string& GeneratedSelectSQL() { return FGeneratedSelectSQL; }
    // The main table alias of the owner's select text, once worked out
    // (TQORCustomDataSet::SelectTableAlias); forgotten with the generated texts.
    std::optional<std::string>& SelectTableAlias() { return FSelectTableAlias; }
    void ClearGeneratedSQLs();
    // Stores the update table name again (the owner's select text changed).
    void UpdateTableChanged() { SetUpdateTableName(FUpdateTableName); }

protected:
    // To another TAutoUpdateOptions: every setting; anything else: the platform's error.
    void AssignTo(TPersistent* Dest) override;
    TPersistent* GetOwner() override;

private:
    void ResolveUpdateTable();
    void ReadSelectGenID(TReader* Reader);
    void ReadGenBeforePost(TReader* Reader);

    TQORCustomDataSet* FOwner;
    std::string FUpdateTableName;
    std::string FKeyFields;
    TStringList* FKeyList;
    bool FAutoReWriteSqls = false;
    bool FCanChangeSQLs = false;
    std::string FGeneratorName;
    bool FUpdateOnlyModifiedFields = false;
    TWhenGetGenID FWhenGetGenID = wgNever;
    int FGeneratorStep = 1;
    TStringList* FParamsToFieldsLinks;
    bool FAutoParamsToFields = false;
    bool FSeparateBlobUpdate = false;
    bool FHasAlias = false;
    bool FResolved = false;
    std::string FUpdateTable;
    std::string FUpdateTableAlias;
    std::string FGeneratedKeyCondition;
    std::string FGeneratedSelectSQL;
    std::optional<std::string> FSelectTableAlias;
    bool FLegacySelectGenID = false;
    bool FLegacyGenBeforePost = true;
};

// Display and edit formats a dataset gives its date, time and numeric fields.
class TFormatFields : public TPersistent {
public:
    // With UseGlobalFormats the global formats; else, for an owner in a form designer that is
    // not being loaded, the design-time set; else the defaults ("dd.mm.yyyy hh:mm AMPM",
    // "dd.mm.yyyy", "hh:mm AMPM", "#,##0.", "0.").
    explicit TFormatFields(TComponent* Owner);

    // Each is written to a stored form only when it differs from its default (the global value
    // while UseGlobalFormats is set).
    static void DeclareProperties(TClassProperties<TFormatFields>& P);

    const std::string& DateTimeDisplayFormat() const { return FDateTimeDisplayFormat; }
    void SetDateTimeDisplayFormat(const std::string& Value) { FDateTimeDisplayFormat = Value; }
    const std::string& DisplayFormatDate() const { return FDisplayFormatDate; }
    void SetDisplayFormatDate(const std::string& Value) { FDisplayFormatDate = Value; }
    const std::string& DisplayFormatTime() const { return FDisplayFormatTime; }
    void SetDisplayFormatTime(const std::string& Value) { FDisplayFormatTime = Value; }
    const std::string& NumericDisplayFormat() const { return FNumericDisplayFormat; }
    void SetNumericDisplayFormat(const std::string& Value) { FNumericDisplayFormat = Value; }
    const std::string& NumericEditFormat() const { return FNumericEditFormat; }
    void SetNumericEditFormat(const std::string& Value) { FNumericEditFormat = Value; }

    // The values the stored-form rule compares with.
    static std::string DefaultDateTimeDisplayFormat();
    static std::string DefaultDisplayFormatDate();
    static std::string DefaultDisplayFormatTime();
    static std::string DefaultNumericDisplayFormat();
    static std::string DefaultNumericEditFormat();

protected:
    // To another TFormatFields: the five texts; anything else: the platform's error.
    void AssignTo(TPersistent* Dest) override;
    TPersistent* GetOwner() override { return FOwner; }

private:
    TComponent* FOwner;
    std::string FDateTimeDisplayFormat;
    std::string FDisplayFormatDate;
    std::string FDisplayFormatTime;
    std::string FNumericDisplayFormat;
    std::string FNumericEditFormat;
};

// The dataset's five SQL texts as one group: each forwards to the owner's property of that name.
class TSQLs : public TPersistent {
public:
    explicit TSQLs(TQORCustomDataSet* Owner) : FOwner(Owner) {}

    static void DeclareProperties(TClassProperties<TSQLs>& P);

    TStrings* SelectSQL() const;
    void SetSelectSQL(TStrings* Value);
    TStrings* InsertSQL() const;
    void SetInsertSQL(TStrings* Value);
    TStrings* UpdateSQL() const;
    void SetUpdateSQL(TStrings* Value);
    TStrings* DeleteSQL() const;
    void SetDeleteSQL(TStrings* Value);
    TStrings* RefreshSQL() const;
    void SetRefreshSQL(TStrings* Value);

protected:
    TPersistent* GetOwner() override;

private:
    TQORCustomDataSet* FOwner;
};

// How a dataset keeps its records: all of them (cmkStandard) or a window of BufferChunks
// records (cmkLimitedBufferSize); BufferChunks is also the records cache's records per block.
enum TCacheModelKind { cmkStandard, cmkLimitedBufferSize };

class TCacheModelOptions : public TPersistent {
public:
    explicit TCacheModelOptions(TPersistent* Owner) : FOwner(Owner) {}

    static void DeclareProperties(TClassProperties<TCacheModelOptions>& P);

    TCacheModelKind CacheModelKind() const { return FCacheModelKind; }
    // Nothing when unchanged; the owning dataset's CheckInactive error while it is active. To
    // cmkLimitedBufferSize (unless the dataset is being loaded): client error 75 with the dataset's
    // full name unless it can use the model (TQORCustomDataSet::CanUseLimitedCache); BufferChunks
    // is raised to 100 and the dataset's window starts empty.
    void SetCacheModelKind(TCacheModelKind Value);
    int BufferChunks() const { return FBufferChunks; }
    // The owning dataset's CheckInactive error while it is active; a value <= 0 becomes 32, and
    // in the limited model a value below 100 becomes 100.
    void SetBufferChunks(int Value);
    // The PLAN clause of the two descending statements of the limited model (none when empty).
    const std::string& PlanForDescSQLs() const { return FPlanForDescSQLs; }
    void SetPlanForDescSQLs(const std::string& Value) { FPlanForDescSQLs = Value; }

protected:
    TPersistent* GetOwner() override { return FOwner; }
    // To another TCacheModelOptions: the three values, without their setters; else the
    // platform's assignment error.
    void AssignTo(TPersistent* Dest) override;

private:
    // The owning dataset's CheckInactive.
    void CheckOwnerInactive() const;

    TPersistent* FOwner;
    TCacheModelKind FCacheModelKind = cmkStandard;
    int FBufferChunks = 32;
    std::string FPlanForDescSQLs;
};

inline const bool TDBParamsRegistered = RegisterClass<TDBParams, TStringList>();
inline const bool TCacheSchemaOptionsRegistered = RegisterClass<TCacheSchemaOptions, TPersistent>();
inline const bool TConditionsRegistered = RegisterClass<TConditions, TStringList>();

// The blob swap cache options of a connection: whether blob values are cached on disk, where,
// and from which length on.
class TBlobSwapSupport : public TPersistent {
public:
    static void DeclareProperties(TClassProperties<TBlobSwapSupport>& P);
    void Assign(TPersistent* Source) override;

    bool Active() const { return FActive; }
    void SetActive(bool Value) { FActive = Value; }
    // A leading "{APP_PATH}" (any case) stands for the program's folder.
    const std::string& SwapDir() const { return FSwapDir; }
    void SetSwapDir(const std::string& Value) { FSwapDir = Value; }
    int32_t MinBlobSizeToSwap() const { return FMinBlobSizeToSwap; }
    void SetMinBlobSizeToSwap(int32_t Value) { FMinBlobSizeToSwap = Value; }

    // The cache folder with its trailing "/": empty unless Active; "{APP_PATH}" replaced by the
    // folder of the program file.
    std::string ActualSwapDir() const;

private:
    bool FActive = false;
    std::string FSwapDir = "{APP_PATH}";
    int32_t FMinBlobSizeToSwap = 0;
};

// The folder of the running program's file, with its trailing "/".
std::string ApplicationFolder();

inline const bool TBlobSwapSupportRegistered = RegisterClass<TBlobSwapSupport, TPersistent>();

inline const bool TWhenGetGenIDNamed = RegisterEnum<TWhenGetGenID>({"wgNever", "wgOnNewRecord", "wgBeforePost"});
inline const bool TCacheModelKindNamed = RegisterEnum<TCacheModelKind>({"cmkStandard", "cmkLimitedBufferSize"});
inline const bool TAutoUpdateOptionsRegistered = RegisterClass<TAutoUpdateOptions, TPersistent>();
inline const bool TFormatFieldsRegistered = RegisterClass<TFormatFields, TPersistent>();
inline const bool TSQLsRegistered = RegisterClass<TSQLs, TPersistent>();
inline const bool TCacheModelOptionsRegistered = RegisterClass<TCacheModelOptions, TPersistent>();
