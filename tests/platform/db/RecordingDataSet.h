// A provider source for the provider and client-dataset tests: the in-memory test dataset serves
// its rows, and its provider-support operations record what they are handed (command texts,
// parameters, statements with their values, transaction calls). A statement's outcome is decided
// by Outcome: the affected-row count, or an exception the test raises there.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "MemoryDataSet.h"

class TRecordingDataSet : public TMemoryDataSet {
public:
    using TMemoryDataSet::TMemoryDataSet;

    struct TStatement {
        std::string SQL;
        std::vector<Variant> Values;
    };
    std::vector<TStatement> Statements;
    // "start", "commit", "rollback", "text <command text>", "params <name>=<value>;..."
    std::vector<std::string> Calls;
    std::string TableName = "PEOPLE";
    std::string QuoteChar = "\"";
    bool InTransaction = true;
    std::string CommandText;
    // The parameters the command text has (what PSGetParams answers).
    TParams SelectParams;
    // Asked first for each logged row; true means the row was applied here (no statement).
    std::function<bool(TUpdateKind, TDataSet*)> UpdateRecord;
    // The affected-row count of a statement (1 unless a test says otherwise); may throw.
    std::function<int(const TStatement&)> Outcome;

    // Replaces the columns (name, type and size each) and the rows, leaving the dataset closed.
    void Fill(const std::vector<std::pair<std::string, std::pair<TFieldType, int>>>& Columns,
              const std::vector<std::vector<Variant>>& Values)
    {
        Rows.clear();
        BlobPool.clear();
        FieldDefs()->Clear();
        std::string names;
        for (const auto& column : Columns) {
            FieldDefs()->Add(column.first, column.second.first, column.second.second);
            names += (names.empty() ? "" : ";") + column.first;
        }
        Open();
        for (const auto& row : Values) AddRow(names, row);
        Close();
    }

    void PSSetCommandText(const std::string& Text) override
    {
        Calls.push_back("text " + Text);
        CommandText = Text;
    }
    TParams* PSGetParams() override { return &SelectParams; }
    void PSSetParams(TParams* AParams) override
    {
        std::string line = "params";
        for (int i = 0; i < AParams->Count(); ++i)
            line += " " + AParams->Items(i)->Name() + "=" + AParams->Items(i)->AsString();
        Calls.push_back(line);
        SelectParams.AssignValues(*AParams);
    }
    std::string PSGetTableName() override { return TableName; }
    std::string PSGetQuoteChar() override { return QuoteChar; }
    bool PSInTransaction() override { return InTransaction; }
    void PSStartTransaction() override
    {
        Calls.push_back("start");
        InTransaction = true;
    }
    void PSEndTransaction(bool Commit) override
    {
        Calls.push_back(Commit ? "commit" : "rollback");
        InTransaction = false;
    }
    bool PSUpdateRecord(TUpdateKind UpdateKind, TDataSet* Delta) override
    {
        return UpdateRecord ? UpdateRecord(UpdateKind, Delta) : false;
    }
    int PSExecuteStatement(const std::string& ASQL, TParams* AParams, TDataSet** ResultSet) override
    {
        if (ResultSet) *ResultSet = nullptr;
        TStatement statement{ASQL, {}};
        for (int i = 0; AParams && i < AParams->Count(); ++i) statement.Values.push_back(AParams->Items(i)->Value());
        Statements.push_back(statement);
        return Outcome ? Outcome(statement) : 1;
    }
};
