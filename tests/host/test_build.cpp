// The build for playing: it needs none of the test suites' packages. A
// first configure without GoogleTest leaves the suites out and says so;
// asked for by name, they stop the configure until their packages are there.
// The CPU core's libraries are loaded by a .COM run alone.
#include <gtest/gtest.h>

#include <dirent.h>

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

// The dynamic linker's list of the files a run loaded (LD_DEBUG=files).
std::string files_loaded(const std::string &dir, const std::vector<std::string> &args, bool com)
{
    std::vector<std::string> env = {"BLASTER=A220 I5", "PCSIM_AUDIO=none", "LD_DEBUG=files",
                                    "LD_DEBUG_OUTPUT=" + dir + "/ld"};
    if (com)
        env.push_back(std::string("PCSIM_PROGRAM=") + WAVCOM_FILE);
    EXPECT_EQ(run_process(WAV_EXE, args, env, "", dir).status, 0);
    std::string all;
    DIR *d = opendir(dir.c_str());
    for (dirent *e; d && (e = readdir(d));)
        if (std::string(e->d_name).compare(0, 3, "ld.") == 0) {
            all += read_file(dir + "/" + e->d_name);
            std::remove((dir + "/" + e->d_name).c_str());
        }
    if (d)
        closedir(d);
    return all;
}

TEST(Build, OnlyAComRunLoadsUnicornAndCapstone)
{
    TempDir tmp("core");
    ASSERT_EQ(run_mkwav(MKWAV_EXE, tmp.path + "/song.wav", "len=400").status, 0);
    std::string builtin = files_loaded(tmp.path, {"song.wav"}, false);
    ASSERT_NE(builtin.find("libc.so"), std::string::npos) << "no list of the files loaded";
    EXPECT_EQ(builtin.find("libunicorn"), std::string::npos);
    EXPECT_EQ(builtin.find("libcapstone"), std::string::npos);
    std::string com = files_loaded(tmp.path, {"song.wav"}, true);
    EXPECT_NE(com.find("libunicorn"), std::string::npos);
    EXPECT_NE(com.find("libcapstone"), std::string::npos);
}

}  // namespace
