/* A client library whose message entry points replay texts that a test scripts, so that the
 * composition of error messages can be checked case by case. It exports every entry point that a
 * loader requires of a version-5 client library; those that the message tests do not use do
 * nothing. isc_attach_database fails with a scripted status vector. */

#include <stdint.h>
#include <string.h>

/* Every required entry point from the shared list, but for the four defined below. */
#define isc_sqlcode isc_sqlcode_replaced
#define isc_sql_interprete isc_sql_interprete_replaced
#define isc_interprete isc_interprete_replaced
#define isc_attach_database isc_attach_database_replaced
#include "stubfb_entries.h"
#undef isc_sqlcode
#undef isc_sql_interprete
#undef isc_interprete
#undef isc_attach_database

typedef intptr_t STATUS_WORD;

#define STATUS_LENGTH 20
#define MAX_LINES 16
#define MAX_TEXT 2048

static long ScriptedSQLCode;
static char ScriptedSQLText[MAX_TEXT];
static char ScriptedLines[MAX_LINES][MAX_TEXT];
static int ScriptedLineCount;
static int NextLine;
static STATUS_WORD ScriptedStatus[STATUS_LENGTH];

static const STATUS_WORD* SeenSQLCodeStatus;
static STATUS_WORD* SeenFirstCursor;
static short SeenSQLCode;
static short SeenSQLBufferLength;

static void CopyText(char* target, const char* source)
{
    strncpy(target, source ? source : "", MAX_TEXT - 1);
    target[MAX_TEXT - 1] = 0;
}

/* The texts the next error reports: the SQL code, its text and the engine's lines. An empty line
 * is delivered as a zero byte with the length 1. */
void stub_script_messages(long sqlCode, const char* sqlText, const char* const* lines, int lineCount)
{
    int i;
    ScriptedSQLCode = sqlCode;
    CopyText(ScriptedSQLText, sqlText);
    ScriptedLineCount = lineCount < MAX_LINES ? lineCount : MAX_LINES;
    for (i = 0; i < ScriptedLineCount; ++i)
        CopyText(ScriptedLines[i], lines[i]);
    NextLine = 0;
    SeenSQLCodeStatus = 0;
    SeenFirstCursor = 0;
    SeenSQLCode = 0;
    SeenSQLBufferLength = 0;
}

/* The status vector that the next isc_attach_database leaves behind. */
void stub_script_status(const STATUS_WORD* words, int count)
{
    int i;
    memset(ScriptedStatus, 0, sizeof ScriptedStatus);
    for (i = 0; i < count && i < STATUS_LENGTH; ++i)
        ScriptedStatus[i] = words[i];
}

/* What the message entry points were given. */
const STATUS_WORD* stub_seen_sqlcode_status(void) { return SeenSQLCodeStatus; }
STATUS_WORD* stub_seen_first_cursor(void) { return SeenFirstCursor; }
short stub_seen_sql_code(void) { return SeenSQLCode; }
short stub_seen_sql_buffer_length(void) { return SeenSQLBufferLength; }

long isc_sqlcode(const STATUS_WORD* status)
{
    SeenSQLCodeStatus = status;
    return ScriptedSQLCode;
}

void isc_sql_interprete(short sqlCode, char* buffer, short bufferLength)
{
    SeenSQLCode = sqlCode;
    SeenSQLBufferLength = bufferLength;
    if (bufferLength <= 0)
        return;
    strncpy(buffer, ScriptedSQLText, (size_t)bufferLength - 1);
    buffer[bufferLength - 1] = 0;
}

long isc_interprete(char* buffer, STATUS_WORD** cursor)
{
    size_t length;
    if (!SeenFirstCursor)
        SeenFirstCursor = *cursor;
    if (NextLine >= ScriptedLineCount)
        return 0;
    strcpy(buffer, ScriptedLines[NextLine]);
    length = strlen(buffer);
    ++NextLine;
    *cursor += 2;
    return length > 0 ? (long)length : 1;
}

STATUS_WORD isc_attach_database(STATUS_WORD* status, short fileNameLength, const char* fileName, void* db,
                                short dpbLength, const char* dpb)
{
    (void)fileNameLength;
    (void)fileName;
    (void)db;
    (void)dpbLength;
    (void)dpb;
    memcpy(status, ScriptedStatus, sizeof ScriptedStatus);
    return status[1];
}
