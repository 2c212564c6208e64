// The core library's utils namespace: thread names and the application-data folders.
#pragma once

#include "kwel/core/app_data.h"
#include "kwel/core/thread_name.h"
