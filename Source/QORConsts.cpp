/*
 * Defines the message and caption texts shared by the library's units. Each pointer is itself
 * const, which in C++ means internal linkage by default; the extern declarations in the included
 * header let other units link to these definitions, so that include has to stay. The number, order
 * and kind of the placeholders (%s text, %d integer) form a contract with the calls that fill
 * them, so a changed placeholder needs its calls changed too. The pointers are initialised from
 * literals and can be read even while other static objects are being constructed.
 */
#include "QORConsts.h"

const char* const SCantFindProcedure = "Can't find procedure %s in %s";
const char* const SCantLoadLibrary = "Can't load library %s ";
const char* const SUnknownClientLibrary = "Can't perform operation %s. Unknown client library";

const char* const SNotEnoughTimers = "Not enough timers available";

const char* const SVariantIsNotArray = "Variant is not an array.";
const char* const SVariantArrayIndexOutOfBounds = "Variant array index out of bounds.";
const char* const SCantCreateVariantArray = "Unable to create variant array.";
const char* const SArrayTooLarge = "Array \"%s\" is too large to be moved in one slice";
const char* const SArrayTooManyElements = "Array \"%s\" holds %d elements, the value has %d";
const char* const SArrayElementTooLong = "An element of array \"%s\" holds %d bytes, the text has %d";

const char* const SBeforeDisconnectOnDestroyError =
    "Error of %s.BeforeDisconnect. Probably you are trying to get access to destroyed components. %s";
const char* const SLoginDialogNotFound = "Unable to find Database login dialog. ";
const char* const SInstallPropertyEditors = "Please, install package with property editors.";
const char* const SAddLoginDialogToUses = "Please, add QORDBLoginDlg into USES statement of your project.";
// The letter after "&" becomes the Alt shortcut in the dialog. The five captions that have one use
// O, C, U, P and E, so none clash; a changed caption has to keep them distinct.
const char* const SLoginOKButton = "&OK";
const char* const SLoginCancelButton = "&Cancel";
const char* const SLoginUserNameLabel = "&User name";
const char* const SLoginPasswordLabel = "&Password";
const char* const SLoginRoleLabel = "Rol&e";
const char* const SLoginCaption = "Database login";
// No "&" here: this label heads a name that is only shown, with no edit to jump to.
const char* const SLoginDatabaseLabel = "Database:";

const char* const STransactionDifferentLibrary = "%s.\r\nTransaction can't work with different client library.";

const char* const SWideStringParamTooLong = "%s. Value for WideString Parameter \"%s\" too long";
const char* const SColumnLengthInvalid =
    "Column \"%s\" is described by the client library with a length of %d bytes, which its SQL type %d does not allow";
const char* const SColumnTextTooLong =
    "Column \"%s\" holds a text of %d bytes from the client library, longer than its %d bytes";
const char* const SParameterDoesNotExist = "Parameter \"%s\" does not exist in %s";
const char* const SEOFInComment = "EOF in comment detected";
const char* const SEOFInString = "EOF in string detected";
const char* const SParameterNameExpected = "Parameter name expected";

const char* const SNotQORDataSet = "%s is not TpQORDataSet";

const char* const SUserAbortApplyUpdates = "User abort apply updates for %s %s";

const char* const SCantGetRecordCount = "%s unable to get number of records";
const char* const SLockUpdateQueryEmpty = "Unable to lock record. Update query is empty";
const char* const SCantGenerateSQL = "%s: unable to generate %s because fields for \"%s\" do not exist in dataset.";
const char* const SRecordUpdateError = "Error of record updating:";
const char* const SDeadlockDetected = "Deadlock detected";
const char* const SRecordDoesNotExist = "Record does not exist";
const char* const SMultipleRecordsEdited = "Attempt to edit multiple records";

// Not a format text: the entry's index, counted from 0, and a closing bracket follow it, as in
// "Can't sort. Invalid parameter: Fields[2]" for the third entry.
const char* const SCantSortInvalidParameter = "Can't sort. Invalid parameter: Fields[";

const char* const SRepositoryTableMissing = "Table QOR$DATASETS_INFO does not exist.";
const char* const SRepositoryNotUsed =
    "Can't use QOR$DATASETS_INFO.\r\nurDataSetInfo not included into Database.UseRepositories.";
const char* const SRepositoryInsertError = "Error of inserting new information record";
const char* const SCantGetInfoFor = "Can't get info for ";
const char* const SDatabaseNotAssigned = "Database is not assigned";
// Starts with a dot and has no placeholder, so it reads properly only behind a name.
const char* const SDataSetIDNotPositive = ".DataSet_ID should be greater than 0";

const char* const SCircularLinkNotAllowed = "Circular link is not allowed.";
