/* The GenTL header compiles as C, with the same record layout. */
#include "gentl_base/GenTL.h"

size_t header_c_sizes[5] = {sizeof(EVENT_NEW_BUFFER_DATA), sizeof(PORT_REGISTER_STACK_ENTRY), sizeof(SINGLE_CHUNK_DATA),
                            sizeof(DS_BUFFER_INFO_STACKED), sizeof(DS_BUFFER_PART_INFO_STACKED)};
size_t header_c_bool8_size = sizeof(bool8_t);
int32_t header_c_ids[3] = {EVENT_DATA_KSV_TIMESTAMP, EVENT_DATA_KSV_FRAMEID, GC_ERR_CUSTOM_ID};
PGCInitLib header_c_init_lib_type = 0;
