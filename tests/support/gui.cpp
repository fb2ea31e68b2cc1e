#include "tembry/test/gui.hpp"

#include <imgui.h>

#include <stdexcept>

#include "tembry/theme/theme.hpp"

#ifndef _WIN32
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stb_image_write.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;
#else
#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STBIW_WINDOWS_UTF8
#include <stb_image_write.h>
#endif

namespace tembry::test {

#ifndef _WIN32
namespace {

class Xvfb {
  public:
    Xvfb() {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) {
            throw std::runtime_error("pipe for Xvfb");
        }
        // The server picks a free display number itself and writes it to the pipe once it
        // accepts clients, which makes parallel tests safe.
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        // Without -noreset the server resets whenever its last client leaves, and refuses the
        // next one for that moment.
        const char* argv[] = {"Xvfb",         "-displayfd", "3",   "-screen",  "0",
                              "1280x1024x24", "-nolisten",  "tcp", "-noreset", nullptr};
        const int err =
            posix_spawnp(&pid_, "Xvfb", &actions, nullptr, const_cast<char* const*>(argv), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        if (err != 0) {
            ::close(fds[0]);
            throw std::runtime_error("cannot start Xvfb (scripts/install-deps installs it)");
        }
        std::string number;
        char c;
        while (::read(fds[0], &c, 1) == 1 && c != '\n') {
            number += c;
        }
        ::close(fds[0]);
        if (number.empty()) {
            throw std::runtime_error("Xvfb did not start");
        }
        name_ = ":" + number;
        ::setenv("DISPLAY", name_.c_str(), 1);
        ::unsetenv("WAYLAND_DISPLAY");
    }

    ~Xvfb() {
        ::kill(pid_, SIGTERM);
        int status;
        ::waitpid(pid_, &status, 0);
    }

    const std::string& name() const { return name_; }

  private:
    pid_t pid_ = -1;
    std::string name_;
};

}  // namespace

const std::string& virtual_display() {
    static const Xvfb server;
    // Mesa's software OpenGL driver keeps allocations in its own statics, and the window system
    // unloads it when the last window goes; the leak checker of sanitizer builds then reports
    // them. Keeping the driver loaded keeps them reachable.
    static void* const driver =
        ::dlopen("/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so", RTLD_NOW | RTLD_NODELETE);
    (void)driver;
    return server.name();
}

#else
// A Windows program cannot start the build machine's X server: the window tests of the Windows
// build run only when scripts/build-windows gives them a display.
const std::string& virtual_display() {
    throw std::runtime_error("no private X server for Windows programs");
}
#endif

void write_png(const std::filesystem::path& path, int width, int height,
               const std::vector<std::uint8_t>& rgba) {
    std::filesystem::create_directories(path.parent_path());
    const auto utf8 = path.u8string();
    const std::string name(utf8.begin(), utf8.end());
    if (stbi_write_png(name.c_str(), width, height, 4, rgba.data(), width * 4) == 0) {
        throw std::runtime_error("cannot write " + path.string());
    }
}

std::filesystem::path screenshots_folder() {
    return TEMBRY_TEST_SCREENSHOTS_FOLDER;
}

HeadlessGui::HeadlessGui() : context_(ImGui::CreateContext()) {
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.LogFilename = nullptr;
    io.DisplaySize = ImVec2(theme::size::window_width, theme::size::window_height);
    io.DeltaTime = 1.0f / 60.0f;
    for (int key = 0; key < ImGuiKey_COUNT; ++key) {
        io.KeyMap[key] = key;
    }
    theme::install_fonts(*context_);
    theme::apply_style(ImGui::GetStyle());
    unsigned char* pixels;
    int width, height;
    io.Fonts->GetTexDataAsAlpha8(&pixels, &width, &height);
}

HeadlessGui::~HeadlessGui() {
    ImGui::DestroyContext(context_);
}

void HeadlessGui::begin_frame(int key, float x, float y, bool button_down) {
    ImGui::SetCurrentContext(context_);
    ImGuiIO& io = ImGui::GetIO();
    for (bool& down : io.KeysDown) {
        down = false;
    }
    if (key >= 0) {
        io.KeysDown[key] = true;
    }
    io.KeyShift = shift_;
    io.MousePos = ImVec2(x, y);
    io.MouseDown[0] = button_down;
    ImGui::NewFrame();
}

void HeadlessGui::end_frame() {
    ImGui::Render();
}

bool HeadlessGui::add_glyphs(std::u32string_view characters) {
    if (!theme::add_glyphs(*context_, theme::FontFamily::proportional, characters)) {
        return false;
    }
    ImGui::SetCurrentContext(context_);
    unsigned char* pixels;
    int width, height;
    ImGui::GetIO().Fonts->GetTexDataAsAlpha8(&pixels, &width, &height);
    return true;
}

}  // namespace tembry::test
