#pragma once

// The KyUI library's free functions, by family.
#include "public/kyui/KyCaptureFunctions.h"
#include "public/kyui/KyFileFunctions.h"
#include "public/kyui/KyMessageBox.h"
#include "public/kyui/KyNetworkFunctions.h"
#include "public/kyui/KyPlatformFunctions.h"
#include "public/kyui/KyStringFunctions.h"
#include "public/kyui/KyTimeFunctions.h"
