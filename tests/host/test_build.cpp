// The build's live sound: a configure that does not find SDL2 stops and says
// what to do, instead of leaving a silent build/wav that nothing looks at
// again; a build without sound is made only when asked for, and says so.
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

TEST(Build, WithoutSdl2ConfigureStopsUntilItIsThereOrSoundIsTurnedOff)
{
    TempDir tmp("build");
    const std::string tree = tmp.path + "/b";
    // CMAKE_DISABLE_FIND_PACKAGE_SDL2 stands for a machine without libsdl2-dev.
    ProcessResult missing = configure(tree, {"-DCMAKE_DISABLE_FIND_PACKAGE_SDL2=ON"});
    EXPECT_NE(missing.status, 0) << missing.out;
    EXPECT_NE(missing.err.find("SDL2 was not found"), std::string::npos) << missing.err;
    EXPECT_NE(missing.err.find("-DWAV_SOUND=OFF"), std::string::npos) << missing.err;
    EXPECT_NE(missing.err.find("libsdl2-dev"), std::string::npos) << missing.err;

    // The package arrives: the same tree's next configure finds it.
    ProcessResult found = configure(tree, {"-DCMAKE_DISABLE_FIND_PACKAGE_SDL2=OFF"});
    EXPECT_EQ(found.status, 0) << found.err;
    std::string cache = read_file(tree + "/CMakeCache.txt");
    EXPECT_NE(cache.find("SDL2_DIR:PATH=/"), std::string::npos) << "SDL2 not found on the second look";

    ProcessResult off = configure(tmp.path + "/silent", {"-DCMAKE_DISABLE_FIND_PACKAGE_SDL2=ON", "-DWAV_SOUND=OFF"});
    EXPECT_EQ(off.status, 0) << off.err;
    EXPECT_NE(off.err.find("without live sound (WAV_SOUND=OFF)"), std::string::npos) << off.err;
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
