/* A client library whose server is of an old kind: attaching and detaching always succeed, and of the
   database information it answers only the version text (item 12) "LI-V6.2.972 Old server"; every
   other item, the SQL dialect and the Firebird version among them, is left unanswered. A test may set
   another version text (up to 100 bytes) in the environment variable STUBFB_VERSION_TEXT. */
#define isc_attach_database isc_attach_database_absent
#define isc_detach_database isc_detach_database_absent
#define isc_database_info isc_database_info_absent
#define isc_vax_integer isc_vax_integer_absent
#include "stubfb_entries.h"
#undef isc_attach_database
#undef isc_detach_database
#undef isc_database_info
#undef isc_vax_integer

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

typedef intptr_t ISC_STATUS;

static void Succeeded(ISC_STATUS* status)
{
    status[0] = 1;
    status[1] = 0;
    status[2] = 0;
}

ISC_STATUS isc_attach_database(ISC_STATUS* status, short nameLength, const char* name, unsigned* handle,
                               short dpbLength, const char* dpb)
{
    (void)nameLength, (void)name, (void)dpbLength, (void)dpb;
    Succeeded(status);
    *handle = 1;
    return 0;
}

ISC_STATUS isc_detach_database(ISC_STATUS* status, unsigned* handle)
{
    Succeeded(status);
    *handle = 0;
    return 0;
}

int isc_vax_integer(const char* bytes, short length)
{
    int value = 0;
    for (int i = length - 1; i >= 0; --i) value = value * 256 + (unsigned char)bytes[i];
    return value;
}

ISC_STATUS isc_database_info(ISC_STATUS* status, unsigned* handle, short itemsLength, const char* items,
                             short bufferLength, char* buffer)
{
    const char* asked = getenv("STUBFB_VERSION_TEXT");
    const char* version = asked ? asked : "LI-V6.2.972 Old server";
    const int textLength = (int)(strlen(version) > 100 ? 100 : strlen(version));
    (void)handle, (void)itemsLength;
    Succeeded(status);
    for (int i = 0; i < bufferLength; ++i) buffer[i] = 0;
    if (items[0] != 12) {
        buffer[0] = 1; /* isc_info_end: nothing answered */
        return 0;
    }
    buffer[0] = 12;
    buffer[1] = (char)(textLength + 2);
    buffer[2] = 0;
    buffer[3] = 1; /* one text */
    buffer[4] = (char)textLength;
    for (int i = 0; i < textLength; ++i) buffer[5 + i] = version[i];
    buffer[5 + textLength] = 1;
    return 0;
}
