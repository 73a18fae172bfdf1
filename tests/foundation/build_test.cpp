#include <gtest/gtest.h>

#include <string>

// The version the programs report is the one the build was configured with.
TEST(Build, VersionIsCompiledIn)
{
    EXPECT_EQ(std::string(CORVANE_VERSION).substr(0, 2), "2.");
}
