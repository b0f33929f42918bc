#include <gtest/gtest.h>
#include "store/FilePath.h"
