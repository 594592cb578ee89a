// The statement components that applications and datasets use.
//
// TpQORQuery is a TQORQuery whose execution an error handler may repeat or abandon.
// TpQORUpdateObject is a TpQORQuery bound to a dataset: an extra modify, insert or delete
// statement the dataset runs for each record it posts or deletes, before or after its own.
#pragma once

#include <string>

#include "Components.h"
#include "DB.h"
#include "QORQuery.h"
#include "StoredForms.h"
#include "qor.h"

// Whether an update object runs before or after the dataset's own statement.
enum TQOROrderExecUO { oeBeforeDefault, oeAfterDefault };

class TpQORQuery;

// Told of a failed execution; Action decides: daFail raises the error again, daAbort ends the
// operation silently, daRetry executes again. Action is daFail when the handler is called.
using TQORQueryErrorEvent = TEvent<void(TpQORQuery* pQORQuery, EQORError& E, TDataAction& Action)>;

// ---------------------------------------------------------------------------------------------
// TpQORQuery

class TpQORQuery : public TQORQuery {
public:
    explicit TpQORQuery(TComponent* AOwner);

    static void DeclareProperties(TClassProperties<TpQORQuery>& P);

    // Executes until it succeeds or OnExecuteError stops it. Without a handler an execute error
    // is raised as it is; errors that are not the library's always are.
    void ExecQuery() override;

    const std::string& Description() const { return FDescription; }
    void SetDescription(const std::string& Value) { FDescription = Value; }
    std::string About() const;
    void SetAbout(const std::string&) {}

    TQORQueryErrorEvent OnExecuteError;

private:
    std::string FDescription;
};

// ---------------------------------------------------------------------------------------------
// TpQORUpdateObject

class TpQORUpdateObject : public TpQORQuery {
public:
    explicit TpQORUpdateObject(TComponent* AOwner);

    static void DeclareProperties(TClassProperties<TpQORUpdateObject>& P);

    // The dataset whose records the object serves; only a TpQORDataSet is accepted (others raise
    // "<name> is not TpQORDataSet" and change nothing). Joining a dataset places the object in
    // the dataset's list of its kind at OrderInList, and gives it the dataset's database and
    // transaction when it has none of its own.
    TComponent* DataSet() const { return FDataSet; }
    void SetDataSet(TComponent* Value);
    // The dataset list the object is in; changing it moves the object to the other list.
    TUpdateKind KindUpdate() const { return FKindUpdate; }
    void SetKindUpdate(TUpdateKind Value);
    // 0-based position in the dataset's list; setting it places the object there again.
    int OrderInList() const { return FOrderInList; }
    void SetOrderInList(int Value);
    TQOROrderExecUO ExecuteOrder() const { return FExecuteOrder; }
    void SetExecuteOrder(TQOROrderExecUO Value) { FExecuteOrder = Value; }
    // An inactive object is never run.
    bool Active() const { return FActive; }
    void SetActive(bool Value) { FActive = Value; }

protected:
    // A dataset being freed only clears DataSet: its lists go with it.
    void Notification(TComponent* AComponent, TOperation Operation) override;
    void BeforeDestruction() override;

private:
    // The dataset keeps OrderInList equal to the real position when it renumbers its lists.
    friend class TpQORDataSet;

    // The dataset's side of the lists: only a TpQORDataSet is one.
    static bool IsUpdateObjectDataSet(TComponent* Component);
    void JoinDataSetList();
    void LeaveDataSetList();
    void TakeDataSetConnection();

    TComponent* FDataSet = nullptr;
    TUpdateKind FKindUpdate = ukModify;
    int FOrderInList = 0;
    TQOROrderExecUO FExecuteOrder = oeBeforeDefault;
    bool FActive = true;
};

inline const bool TUpdateKindNamed = RegisterEnum<TUpdateKind>({"ukModify", "ukInsert", "ukDelete"});
inline const bool TQOROrderExecUONamed = RegisterEnum<TQOROrderExecUO>({"oeBeforeDefault", "oeAfterDefault"});
inline const bool TpQORQueryRegistered = RegisterClass<TpQORQuery, TQORQuery>();
inline const bool TpQORUpdateObjectRegistered = RegisterClass<TpQORUpdateObject, TpQORQuery>();
