// The platform's data-access unit: what the library uses of it so far.
#pragma once

// What a handler asks after a failed data operation; the numbering is the platform's.
enum TDataAction { daFail, daAbort, daRetry };
// The kind of change an update applies; the numbering is the platform's.
enum TUpdateKind { ukModify, ukInsert, ukDelete };
// The kind of a field's value; the numbering is the platform's.
enum TFieldType {
    ftUnknown, ftString, ftSmallint, ftInteger, ftWord, ftBoolean, ftFloat, ftCurrency, ftBCD, ftDate, ftTime,
    ftDateTime, ftBytes, ftVarBytes, ftAutoInc, ftBlob, ftMemo, ftGraphic, ftFmtMemo, ftParadoxOle, ftDBaseOle,
    ftTypedBinary, ftCursor, ftFixedChar, ftWideString, ftLargeint, ftADT, ftArray, ftReference, ftDataSet,
    ftOraBlob, ftOraClob, ftVariant, ftInterface, ftIDispatch, ftGuid, ftTimeStamp, ftFMTBcd
};
