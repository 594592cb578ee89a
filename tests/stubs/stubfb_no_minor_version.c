/* Has isc_get_client_version but lacks isc_get_client_minor_version, which then is mandatory. */
#define STUB_VERSION6
#define STUB_CLIENT_VERSION
#define STUB_MAJOR 7
#define STUB_MINOR 9
#define isc_get_client_minor_version isc_get_client_minor_version_absent
#include "stubfb_entries.h"
