#include <gtest/gtest.h>
#include "store/TextFile.h"
