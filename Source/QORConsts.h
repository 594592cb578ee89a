// User-visible texts of the library that are raised with the platform's base exception or shown in
// dialogs. Texts with placeholders are format texts for Format.
#pragma once

// Client-library binding.
extern const char* const SCantFindProcedure;          // entry-point name, library file name
extern const char* const SCantLoadLibrary;            // library file name; the trailing blank belongs to it
extern const char* const SUnknownClientLibrary;       // operation

// Timer component.
extern const char* const SNotEnoughTimers;

// Variant arrays.
extern const char* const SVariantIsNotArray;
extern const char* const SVariantArrayIndexOutOfBounds;
extern const char* const SCantCreateVariantArray;

// Array columns.
extern const char* const SArrayTooLarge;          // table.column
extern const char* const SArrayTooManyElements;   // table.column, elements held, elements given
extern const char* const SArrayElementTooLong;    // table.column, element bytes, text bytes

// Database connection and its login dialog.
extern const char* const SBeforeDisconnectOnDestroyError;  // connection name, message
extern const char* const SLoginDialogNotFound;
extern const char* const SInstallPropertyEditors;
extern const char* const SAddLoginDialogToUses;
extern const char* const SLoginOKButton;
extern const char* const SLoginCancelButton;
extern const char* const SLoginUserNameLabel;
extern const char* const SLoginPasswordLabel;
extern const char* const SLoginRoleLabel;
extern const char* const SLoginCaption;
extern const char* const SLoginDatabaseLabel;

// Transactions.
extern const char* const STransactionDifferentLibrary;  // transaction name

// Typed values and statements.
extern const char* const SWideStringParamTooLong;  // statement name, parameter name
extern const char* const SParameterDoesNotExist;   // parameter name, statement name
extern const char* const SEOFInComment;
extern const char* const SEOFInString;
extern const char* const SParameterNameExpected;
// A description or value of the client library that no column of its type can have.
extern const char* const SColumnLengthInvalid;  // column name, described length, SQL type
extern const char* const SColumnTextTooLong;    // column name, text length, column length

// Extended statement.
extern const char* const SNotQORDataSet;  // object name

// Cached updates.
extern const char* const SUserAbortApplyUpdates;  // two parts of the dataset's description

// Generated SQL and record lock.
extern const char* const SCantGetRecordCount;  // dataset name
extern const char* const SLockUpdateQueryEmpty;
extern const char* const SCantGenerateSQL;  // dataset name, statement kind, table name
extern const char* const SRecordUpdateError;
extern const char* const SDeadlockDetected;
extern const char* const SRecordDoesNotExist;
extern const char* const SMultipleRecordsEdited;

// Local sort.
extern const char* const SCantSortInvalidParameter;

// Dataset repository.
extern const char* const SRepositoryTableMissing;
extern const char* const SRepositoryNotUsed;
extern const char* const SRepositoryInsertError;
extern const char* const SCantGetInfoFor;
extern const char* const SDatabaseNotAssigned;
extern const char* const SDataSetIDNotPositive;

// Dataset containers.
extern const char* const SCircularLinkNotAllowed;
