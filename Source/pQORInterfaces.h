// Interfaces through which the library talks to objects it does not know: a logger of a
// connection's SQL activity, statements and datasets seen alike as SQL objects, and a receiver of
// statement statistics.
#pragma once

#include <cstdint>
#include <string>

#include "Variants.h"

class TObject;
class TQORDatabase;

// Flags answered by ISQLLogger::GetLogFlags.
constexpr uint32_t slfLogExecute = 2;  // statements write their executes
constexpr uint32_t slfLogFetch = 4;    // statements write their fetches

// Kinds of the entries a connection writes to its logger.
constexpr int slkPrepare = 0;
constexpr int slkExecute = 1;
constexpr int slkConnect = 3;      // connects and disconnects
constexpr int slkTransaction = 4;  // transaction starts and ends

// A receiver of short texts about a connection's work. The library declares it and implements
// none; a program that wants a log assigns its own object to TQORDatabase::SetSQLLogger. The
// connection does not own the logger. When the implementing object is a component, the
// connection forgets the logger as that component is destroyed.
class ISQLLogger {
public:
    virtual ~ISQLLogger() = default;

    // slfLogExecute and slfLogFetch as wanted; prepares, connects and transactions are always
    // written.
    virtual uint32_t GetLogFlags() = 0;
    // The object that implements the logger.
    virtual TObject* GetInstance() = 0;
    // Called with the connection when the logger is assigned to it.
    virtual void AttachDatabase(TQORDatabase* Database) = 0;
    // One entry: the full name of the component that writes it, a caption ("Connect", ...), a
    // text (may be empty) and its kind (slk...).
    virtual void WriteData(const std::string& SenderName, const std::string& Caption, const std::string& Text,
                           int Kind) = 0;
};

// A statement or a dataset as a source and target of parameter and field values.
class ISQLObject {
public:
    virtual ~ISQLObject() = default;

    virtual int ParamCount() = 0;
    virtual std::string ParamName(int Index) = 0;
    virtual int FieldsCount() = 0;
    virtual bool FieldExist(const std::string& Name, int& Index) = 0;
    virtual bool ParamExist(const std::string& Name, int& Index) = 0;
    virtual Variant FieldValue(const std::string& Name, bool Old) = 0;
    virtual Variant FieldValueByIndex(int Index, bool Old) = 0;
    virtual Variant ParamValue(const std::string& Name) = 0;
    virtual Variant ParamValueByIndex(int Index) = 0;
    virtual void SetParamValue(int Index, const Variant& Value) = 0;
    virtual std::string FieldName(int Index) = 0;
    virtual bool Eof() = 0;
    virtual void Next() = 0;
};

// A receiver of statement statistics. Nothing in the library assigns one.
class ISQLStatMaker {
public:
    virtual ~ISQLStatMaker() = default;

    // One figure of a statement: "LastQueryName", "PrepareCount", "LastTimeExecute",
    // "ExecuteCount", "SumTimeExecute", "AvgTimeExecute" or "MaxTimeExecute".
    virtual void AddStatistic(const std::string& QueryName, const std::string& StatName, const Variant& Value) = 0;
};
