#include <gtest/gtest.h>
#include "store/TextSearch.h"
