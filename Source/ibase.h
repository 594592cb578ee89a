// The client API's types and constants, the default client library file name and the size rule
// of the client descriptor area.
#pragma once

#include <ibase.h>

#include <string>

// The client API header defines this as a macro; the library uses the function below instead.
#undef XSQLDA_LENGTH

// File name of the client library a new connection loads unless told otherwise.
std::string& DefaultClientLibraryName();

// Byte size of a client descriptor area with n column descriptors (header plus n XSQLVARs).
int XSQLDA_LENGTH(int n);
