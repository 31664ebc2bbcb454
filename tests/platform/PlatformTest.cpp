/*
 * Checks that CPU detection finds at least one logical processor.
 */
#include <gtest/gtest.h>
#include "common/CpuCount.h"
TEST(Platform, CpuDetected) { EXPECT_GE(qz::GlobalCpu().logical, 1); }
