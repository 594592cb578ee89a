// The platform's data-access unit: what the library uses of it so far.
#pragma once

// What a handler asks after a failed data operation; the numbering is the platform's.
enum TDataAction { daFail, daAbort, daRetry };
// The kind of change an update applies; the numbering is the platform's.
enum TUpdateKind { ukModify, ukInsert, ukDelete };
