// The build's live sound: a configure that does not find SDL2 stops and says
// what to do, instead of leaving a silent build/wav that nothing looks at
// again; a build without sound is made only when asked for, and says so.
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

}  // namespace
