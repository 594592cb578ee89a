/*
 * Supplies the default client library's file name as shared, changeable state and computes
 * descriptor area sizes from the API's structures.
 */
#include "ibase.h"

#include <cstddef>

namespace {

constexpr int XSQLDAHeaderSize = static_cast<int>(offsetof(XSQLDA, sqlvar));
constexpr int XSQLVARSize = static_cast<int>(sizeof(XSQLVAR));

}  // namespace

std::string& DefaultClientLibraryName()
{
    static std::string name = "libfbclient.so.2";
    return name;
}

int XSQLDA_LENGTH(int n)
{
    return XSQLDAHeaderSize + XSQLVARSize * n;
}
