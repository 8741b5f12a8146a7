/*
 * Checks when software rendering is chosen, by running choose_graphics on invented device folders
 * and environments. Each case fills a temporary folder with files named like device nodes and
 * passes a lookup over a map in place of getenv, so the machine's own GPU and variables have no
 * say.
 */
#include "app/window.hpp"
#include "support/fixtures.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

using quorvane::app::choose_graphics;
using quorvane::app::Graphics;
using quorvane::testing::TempDir;
namespace fs = std::filesystem;

#ifdef __linux__
// A request for software wins over a device that is present, while a back end named by the user
// gives Default even without one.
TEST(ChooseGraphics, SoftwareOnlyWithoutAGpuDeviceOrWhenAsked) {
    struct Case {
        const char* what;
        std::vector<std::string> devices;  // files under the device folder
        std::map<std::string, std::string> env;
        Graphics expected;
    } cases[] = {
        {"no device at all (a virtual display)", {}, {}, Graphics::Software},
        {"a render node", {"dri/renderD128"}, {}, Graphics::Default},
        {"a card without render node", {"dri/card0"}, {}, Graphics::Default},
        {"the proprietary driver's nodes", {"nvidiactl", "nvidia0"}, {}, Graphics::Default},
        {"only the folder's links, no node", {"dri/by-path/none"}, {}, Graphics::Software},
        {"other devices only", {"null", "tty0", "fb0"}, {}, Graphics::Software},
        {"software asked for despite a GPU",
         {"dri/renderD128"},
         {{"LIBGL_ALWAYS_SOFTWARE", "1"}},
         Graphics::Software},
        {"software request switched off",
         {"dri/renderD128"},
         {{"LIBGL_ALWAYS_SOFTWARE", "0"}},
         Graphics::Default},
        {"Qt Quick's back end chosen by the user",
         {},
         {{"QT_QUICK_BACKEND", "rhi"}},
         Graphics::Default},
        {"the older name of that choice", {}, {{"QMLSCENE_DEVICE", "software"}}, Graphics::Default},
        {"an empty choice is no choice", {}, {{"QT_QUICK_BACKEND", ""}}, Graphics::Software},
    };
    for (const auto& c : cases) {
        TempDir dev;
        for (const auto& name : c.devices) {
            // A name may contain folders, as dri/renderD128 does, so its parents are made first.
            fs::create_directories((dev.path() / name).parent_path());
            // Nodes are regular files here, so a test for character devices in choose_graphics
            // would fail these cases.
            std::ofstream(dev.path() / name).put('\0');
        }
        // Answers as getenv does: null for an unset variable, an empty string for one set to
        // nothing. The last case needs that second form.
        auto env = [&c](const char* name) -> const char* {
            auto it = c.env.find(name);
            return it == c.env.end() ? nullptr : it->second.c_str();
        };
        EXPECT_EQ(choose_graphics(dev.path(), env), c.expected) << c.what;
    }
}

// A folder that cannot be listed must give an answer, not an exception.
TEST(ChooseGraphics, AMissingDeviceFolderMeansNoGpu) {
    TempDir dev;
    EXPECT_EQ(choose_graphics(dev.path() / "absent", [](const char*) { return nullptr; }),
              Graphics::Software);
}
#endif
