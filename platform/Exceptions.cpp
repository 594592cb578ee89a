/*
 * Chains three overloads, from errno through its strerror text, into a single throw of EOSError
 * carrying code and message.
 */
#include "Exceptions.h"

#include <cerrno>
#include <cstring>

void RaiseLastOSError() { RaiseLastOSError(errno); }

void RaiseLastOSError(int errorCode) { RaiseLastOSError(errorCode, std::strerror(errorCode)); }

void RaiseLastOSError(int errorCode, const std::string& systemText)
{
    throw EOSError("System Error.  Code: " + std::to_string(errorCode) + ".\r\n" + systemText, errorCode);
}
