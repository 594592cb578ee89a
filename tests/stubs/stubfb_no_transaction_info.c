/* Lacks isc_transaction_info, the last always-bound entry point looked up. */
#define isc_transaction_info isc_transaction_info_absent
#include "stubfb_entries.h"
