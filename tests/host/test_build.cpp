// The build for playing: it needs none of the test suites' packages. A
// first configure without GoogleTest leaves the suites out and says so;
// asked for by name, they stop the configure until their packages are there.
#include <gtest/gtest.h>

#include <cstdlib>

#include "../common/run_process.h"

namespace {

ProcessResult configure(const std::string &tree, const std::vector<std::string> &options)
{
    std::vector<std::string> args = {"-S", SOURCE_DIR, "-B", tree};
    args.insert(args.end(), options.begin(), options.end());
    return run_process(CMAKE_EXE, args, {std::string("PATH=") + std::getenv("PATH"), "HOME=/tmp"}, "", "");
}

TEST(Build, WithoutGoogleTestTheSuitesAreLeftOutUnlessAskedFor)
{
    TempDir tmp("build");
    // CMAKE_DISABLE_FIND_PACKAGE_GTest stands for a machine without libgtest-dev.
    ProcessResult lean = configure(tmp.path + "/lean", {"-DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON"});
    EXPECT_EQ(lean.status, 0) << lean.err;
    EXPECT_NE(lean.out.find("The test suites are not built (WAV_TESTS=OFF)"), std::string::npos) << lean.out;
    std::string cache = read_file(tmp.path + "/lean/CMakeCache.txt");
    EXPECT_NE(cache.find("WAV_TESTS:BOOL=OFF"), std::string::npos);
    EXPECT_NE(read_file(tmp.path + "/lean/Makefile").find("\nwav:"), std::string::npos) << "no target wav";

    ProcessResult asked = configure(tmp.path + "/asked", {"-DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON", "-DWAV_TESTS=ON"});
    EXPECT_NE(asked.status, 0) << asked.out;

    ProcessResult full = configure(tmp.path + "/full", {});
    EXPECT_EQ(full.status, 0) << full.err;
    EXPECT_NE(read_file(tmp.path + "/full/CMakeCache.txt").find("WAV_TESTS:BOOL=ON"), std::string::npos);
}

}  // namespace
