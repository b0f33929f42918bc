#include <gtest/gtest.h>
#include "store/SettingsFile.h"
