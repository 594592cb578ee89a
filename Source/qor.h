// The library's error path: the per-thread status vector that every client call fills, the
// exceptions raised from it and from the library's own checks, and the builders of the database
// and transaction parameter buffers.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>

#include "Exceptions.h"
#include "IB_Intf.h"
#include "SysUtils.h"
#include "ibase.h"

class TObject;
class TStrings;

// ---------------------------------------------------------------------------------------------
// Status vector

// The client API's status vector: clusters of a type word and its value words, ended by type 0.
using TStatusVector = ISC_STATUS[ISC_STATUS_LENGTH];

// Address of the calling thread's status vector as an integer.
intptr_t StatusVector();
// The calling thread's status vector (zero when the thread starts; each client call overwrites it).
TStatusVector& StatusVectorArray();
// Whether an error-code (type 1) or number (type 4) argument of the calling thread's status vector
// equals one of Codes.
bool StatusVectorContains(std::initializer_list<ISC_STATUS> Codes);

// ---------------------------------------------------------------------------------------------
// Error-message options: which parts a message is composed of.

constexpr uint8_t emoEngineMessage = 2;  // the texts of the status vector
constexpr uint8_t emoSQLMessage = 4;     // the text of the SQL code
constexpr uint8_t emoSenderName = 8;     // the sender's full name, ":" and CR LF

// The process-wide option byte (emoEngineMessage + emoSQLMessage + emoSenderName).
uint8_t GetErrorMessageOptions();

// ---------------------------------------------------------------------------------------------
// Exceptions

// A failure of the library: a server error (EQORInterBaseError) or one of its own (EQORClientError).
// Message() is always the text composed by BuildMessage.
class EQORError : public EDatabaseError {
public:
    EQORError(int32_t ErrorCode, TObject* Sender, const std::string& RawMessage);

    // SQL code of a server error; client-error code 0..78; -1 for a free-format client error.
    int32_t ErrorCode() const { return FErrorCode; }
    // Word 1 of the raising thread's status vector when the error was made: the engine's code.
    int32_t ServerErrorCode() const { return FServerErrorCode; }
    const std::string& SenderFullName() const { return FSenderFullName; }
    const std::string& SQLMessage() const { return FSQLMessage; }
    const std::string& EngineMessage() const { return FEngineMessage; }
    const std::string& RawMessage() const { return FRawMessage; }
    // The object that raised the error; not owned and not watched.
    TObject* Sender() const { return FSender; }

    // Stores RawMessage and composes Message again.
    void SetRawMessage(const std::string& Text);

protected:
    EQORError(int32_t ErrorCode, TObject* Sender, const std::string& SQLMessage,
              const std::string& EngineMessage, const std::string& RawMessage);
    // Message := sender name line, SQL message and engine messages as the options ask, raw message.
    void BuildMessage();

private:
    int32_t FErrorCode;
    int32_t FServerErrorCode;
    std::string FSenderFullName;
    std::string FSQLMessage;
    std::string FEngineMessage;
    std::string FRawMessage;
    TObject* FSender;
};

class EQORInterBaseError : public EQORError {
public:
    EQORInterBaseError(int32_t SQLCode, TObject* Sender, const std::string& SQLMessage,
                       const std::string& EngineMessage);
};

class EQORClientError : public EQORError {
public:
    using EQORError::EQORError;
};

// Format texts of the client errors, indexed by client-error code.
constexpr int ClientErrorCount = 79;
extern const char* const ClientErrorTexts[ClientErrorCount];

// Raises EQORInterBaseError from the calling thread's status vector, its texts interpreted by
// Library. Called right after a client call returned a non-zero status.
[[noreturn]] void RaiseServerError(IIBClientLibrary& Library, TObject* Sender);
// Raises EQORClientError Code (0..78) with the table text formatted with Args.
[[noreturn]] void RaiseClientError(int Code, std::initializer_list<TFormatArg> Args = {});
// Raises client error 33 "Invalid data conversion." (a value without a form of the type asked).
[[noreturn]] void RaiseConversionError();
// Raises EQORClientError with ErrorCode -1 and the free text FormatText formatted with Args.
[[noreturn]] void RaiseClientErrorFmt(const std::string& FormatText, std::initializer_list<TFormatArg> Args = {});

// Texts of the Boolean values.
extern const char* const STrue;
extern const char* const SFalse;

// ---------------------------------------------------------------------------------------------
// Client buffers

// Allocates Block (when null) or resizes it to NewSize bytes, zeroing the bytes from OldSize up to
// NewSize. NewSize 0 frees the block and leaves it null. The block belongs to the C heap (std::free
// or ZeroedRealloc with 0 releases it). Raises EOutOfMemory when the memory cannot be had.
void ZeroedRealloc(void*& Block, int32_t OldSize, int32_t NewSize);

// ---------------------------------------------------------------------------------------------
// Database (DPB) and transaction (TPB) parameter buffers built from text lines such as
// "lc_ctype=WIN1251" or "read_committed".

// Item names by client API item code (index 0 is unused).
constexpr int DpbNameCount = 67;
constexpr int TpbNameCount = 21;
extern const char* const DpbNames[DpbNameCount + 1];
extern const char* const TpbNames[TpbNameCount + 1];

// Build the lookup lists of the names (done on first use as well).
void InitDPBNameList();
void InitTPBNameList();

// Fill Buffer and Length from Lines; every line is trimmed and written back. Unknown or unsupported
// names and values that do not fit raise EQORClientError.
void BuildDPB(TStrings& Lines, std::string& Buffer, uint16_t& Length);
void BuildTPB(TStrings& Lines, std::string& Buffer, uint16_t& Length);
