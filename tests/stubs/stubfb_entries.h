/* The exports of a stand-in client library. Each stub defines what it offers before including this:
     STUB_VERSION6         isc_rollback_retaining and the entry points that come with it;
     STUB_CLIENT_VERSION   the client-version entry points, reporting STUB_MAJOR and STUB_MINOR.
   To leave one entry point out, a stub renames it first (#define isc_free isc_free_absent).
   Only the client-version entry points are ever called; the others only have to exist. */

#define STUB_ENTRY(name) \
    int name(void) { return 0; }

STUB_ENTRY(BLOB_get)
STUB_ENTRY(BLOB_put)
STUB_ENTRY(isc_sqlcode)
STUB_ENTRY(isc_sql_interprete)
STUB_ENTRY(isc_interprete)
STUB_ENTRY(isc_vax_integer)
STUB_ENTRY(isc_blob_info)
STUB_ENTRY(isc_open_blob2)
STUB_ENTRY(isc_close_blob)
STUB_ENTRY(isc_get_segment)
STUB_ENTRY(isc_put_segment)
STUB_ENTRY(isc_create_blob2)
STUB_ENTRY(isc_decode_date)
STUB_ENTRY(isc_encode_date)
STUB_ENTRY(isc_dsql_free_statement)
STUB_ENTRY(isc_dsql_execute2)
STUB_ENTRY(isc_dsql_execute)
STUB_ENTRY(isc_dsql_set_cursor_name)
STUB_ENTRY(isc_dsql_fetch)
STUB_ENTRY(isc_dsql_sql_info)
STUB_ENTRY(isc_dsql_alloc_statement2)
STUB_ENTRY(isc_dsql_prepare)
STUB_ENTRY(isc_dsql_describe_bind)
STUB_ENTRY(isc_dsql_describe)
STUB_ENTRY(isc_dsql_execute_immediate)
STUB_ENTRY(isc_dsql_exec_immed2)
STUB_ENTRY(isc_drop_database)
STUB_ENTRY(isc_detach_database)
STUB_ENTRY(isc_attach_database)
STUB_ENTRY(isc_database_info)
STUB_ENTRY(isc_start_multiple)
STUB_ENTRY(isc_commit_transaction)
STUB_ENTRY(isc_commit_retaining)
STUB_ENTRY(isc_rollback_transaction)
STUB_ENTRY(isc_cancel_events)
STUB_ENTRY(isc_que_events)
STUB_ENTRY(isc_event_counts)
STUB_ENTRY(isc_event_block)
STUB_ENTRY(isc_free)
STUB_ENTRY(isc_array_lookup_bounds)
STUB_ENTRY(isc_array_get_slice)
STUB_ENTRY(isc_array_put_slice)
STUB_ENTRY(isc_wait_for_event)
STUB_ENTRY(isc_transaction_info)

#ifdef STUB_VERSION6
STUB_ENTRY(isc_rollback_retaining)
STUB_ENTRY(isc_service_attach)
STUB_ENTRY(isc_service_detach)
STUB_ENTRY(isc_service_query)
STUB_ENTRY(isc_service_start)
STUB_ENTRY(isc_decode_sql_date)
STUB_ENTRY(isc_decode_sql_time)
STUB_ENTRY(isc_decode_timestamp)
STUB_ENTRY(isc_encode_sql_date)
STUB_ENTRY(isc_encode_sql_time)
STUB_ENTRY(isc_encode_timestamp)
STUB_ENTRY(isc_portable_integer)
#endif

#ifdef STUB_CLIENT_VERSION
void isc_get_client_version(char* buffer)
{
    const char text[] = "stub client";
    for (unsigned i = 0; i < sizeof text; ++i)
        buffer[i] = text[i];
}

int isc_get_client_major_version(void) { return STUB_MAJOR; }
int isc_get_client_minor_version(void) { return STUB_MINOR; }
#endif
