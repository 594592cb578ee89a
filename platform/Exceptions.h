// The platform's exception hierarchy: every failure the library reports is one of these.
#pragma once

#include <exception>
#include <string>

// Base of all exceptions; Message is the 8-bit (1251) text shown to the user.
class Exception : public std::exception {
public:
    explicit Exception(std::string message) : FMessage(std::move(message)) {}
    ~Exception() override = default;

    const std::string& Message() const { return FMessage; }
    void SetMessage(const std::string& value) { FMessage = value; }
    const char* what() const noexcept override { return FMessage.c_str(); }

private:
    std::string FMessage;
};

#define QOR_DECLARE_EXCEPTION(Name, Parent)                            \
    class Name : public Parent {                                       \
    public:                                                            \
        explicit Name(std::string message) : Parent(std::move(message)) {} \
    }

// The silent abort: the message loop swallows it without showing anything.
class EAbort : public Exception {
public:
    EAbort() : Exception("Operation aborted") {}
    explicit EAbort(std::string message) : Exception(std::move(message)) {}
};

QOR_DECLARE_EXCEPTION(EConvertError, Exception);
QOR_DECLARE_EXCEPTION(EDatabaseError, Exception);
QOR_DECLARE_EXCEPTION(EOutOfResources, Exception);
QOR_DECLARE_EXCEPTION(EAssertionFailed, Exception);
QOR_DECLARE_EXCEPTION(EListError, Exception);
QOR_DECLARE_EXCEPTION(EVariantError, Exception);
QOR_DECLARE_EXCEPTION(EMemManagerError, Exception);
QOR_DECLARE_EXCEPTION(EInvalidOperation, Exception);
QOR_DECLARE_EXCEPTION(EInvalidCast, Exception);
QOR_DECLARE_EXCEPTION(EIntOverflow, Exception);
QOR_DECLARE_EXCEPTION(EStreamError, Exception);
QOR_DECLARE_EXCEPTION(EFCreateError, EStreamError);
QOR_DECLARE_EXCEPTION(EFOpenError, EStreamError);
QOR_DECLARE_EXCEPTION(EReadError, EStreamError);
QOR_DECLARE_EXCEPTION(EWriteError, EStreamError);
QOR_DECLARE_EXCEPTION(EFilerError, EStreamError);
QOR_DECLARE_EXCEPTION(EClassNotFound, EFilerError);
QOR_DECLARE_EXCEPTION(EComponentError, Exception);
QOR_DECLARE_EXCEPTION(EThread, Exception);
QOR_DECLARE_EXCEPTION(EOutOfMemory, Exception);
QOR_DECLARE_EXCEPTION(EOverflow, Exception);
QOR_DECLARE_EXCEPTION(EZeroDivide, Exception);
QOR_DECLARE_EXCEPTION(EBcdException, Exception);
QOR_DECLARE_EXCEPTION(EBcdOverflowException, EBcdException);
QOR_DECLARE_EXCEPTION(ERegistryException, Exception);
QOR_DECLARE_EXCEPTION(ERangeError, Exception);

// An operating-system error with its code (errno or dlerror) and the system's text.
class EOSError : public Exception {
public:
    EOSError(std::string message, int errorCode) : Exception(std::move(message)), FErrorCode(errorCode) {}
    int ErrorCode() const { return FErrorCode; }

private:
    int FErrorCode;
};

// Raises EOSError for errno (the last operating-system error), "System Error.  Code: %d.\r\n%s".
[[noreturn]] void RaiseLastOSError();
[[noreturn]] void RaiseLastOSError(int errorCode);
[[noreturn]] void RaiseLastOSError(int errorCode, const std::string& systemText);
