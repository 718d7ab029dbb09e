/*
 * Storage for the shared instance pointer, which starts out null.
 */
#include "runtime/instance_handle.h"

void* instance_handle = nullptr;
