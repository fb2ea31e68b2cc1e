#include "gui_window.hpp"

#include <GLFW/glfw3.h>
#include <backends/imgui_impl_glfw.h>
#include <backends/imgui_impl_opengl3.h>
#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>

#include "native_handle.hpp"
#include "tembry/core/text.hpp"
#include "tembry/theme/application_icon.hpp"
#include "tembry/theme/theme.hpp"

namespace tembry {
namespace {

// The window system reports failures through a callback; the last description is kept for the
// error value of the call that failed.
std::mutex last_error_mutex;
std::string last_error;

void on_error(int /*code*/, const char* description) {
    std::lock_guard lock(last_error_mutex);
    last_error =
        description != nullptr ? std::string(trim(description)) : "unknown window system error";
}

Error window_system_error(std::string_view fallback) {
    std::lock_guard lock(last_error_mutex);
    return Error::message(last_error.empty() ? std::string(fallback) : last_error);
}

std::vector<theme::IconImage> icon_images() {
    std::vector<theme::IconImage> images;
    for (const int size : theme::application_icon_sizes) {
        images.push_back(theme::application_icon(size));
    }
    return images;
}

void set_icon(GLFWwindow* window, std::vector<theme::IconImage>& images) {
    std::vector<GLFWimage> glfw_images;
    for (auto& image : images) {
        glfw_images.push_back(GLFWimage{image.size, image.size, image.rgba.data()});
    }
    glfwSetWindowIcon(window, static_cast<int>(glfw_images.size()), glfw_images.data());
}

}  // namespace

Result<GuiWindow> GuiWindow::open(const std::string& title, const std::string& role, float width,
                                  float height,
                                  const std::function<float(float scale)>& measure_height) {
    {
        std::lock_guard lock(last_error_mutex);
        last_error.clear();
    }
    glfwSetErrorCallback(&on_error);
    if (glfwInit() != GLFW_TRUE) {
        return fail(window_system_error("the window system cannot start"));
    }

    // The window takes the scale of the monitor it opens on; the fonts are rasterised for it.
    float scale_x = 1, scale_y = 1;
    if (GLFWmonitor* monitor = glfwGetPrimaryMonitor()) {
        glfwGetMonitorContentScale(monitor, &scale_x, &scale_y);
    }
    const float scale = std::max(1.0f, scale_x);
    ImGuiContext* context = ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;  // nothing about the window is remembered on disk
    io.LogFilename = nullptr;
    theme::install_fonts(*context, scale);
    theme::apply_style(ImGui::GetStyle(), scale);
    // Rasterising the fonts (and drawing the icon) and creating the window with its OpenGL
    // context are the slow steps of opening; they run side by side. The main thread makes no
    // toolkit call until the fonts are done, so the toolkit is used by one thread at a time.
    // The renderer takes the fonts as 32-bit pixels, which the atlas keeps once made.
    std::vector<theme::IconImage> icon;
    const auto rasterise = [atlas = io.Fonts, &icon] {
        unsigned char* pixels = nullptr;
        int atlas_width = 0, atlas_height = 0;
        atlas->GetTexDataAsRGBA32(&pixels, &atlas_width, &atlas_height);
        icon = icon_images();
    };
    std::thread fonts;
    if (measure_height) {
        rasterise();
        height = measure_height(scale);
    } else {
        try {
            fonts = std::thread(rasterise);
        } catch (const std::system_error&) {
            rasterise();  // no thread to spare: one after the other
        }
    }
    const auto join_fonts = [&fonts] {
        if (fonts.joinable()) {
            fonts.join();
        }
    };

    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 0);
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    glfwWindowHint(GLFW_RESIZABLE, GLFW_FALSE);
    glfwWindowHint(GLFW_SCALE_TO_MONITOR, GLFW_TRUE);
    glfwWindowHintString(GLFW_X11_CLASS_NAME, title.c_str());
    glfwWindowHintString(GLFW_X11_INSTANCE_NAME, role.c_str());
    GLFWwindow* window = glfwCreateWindow(static_cast<int>(width), static_cast<int>(height),
                                          title.c_str(), nullptr, nullptr);
    if (window == nullptr) {
        Error error = window_system_error("the window cannot be created");
        join_fonts();
        ImGui::DestroyContext(context);
        glfwTerminate();
        return fail(std::move(error));
    }
    glfwMakeContextCurrent(window);
    // Frames are paced by the loop itself, the same with or without a vertical blank to wait for.
    glfwSwapInterval(0);
    join_fonts();
    set_icon(window, icon);
    ImGui_ImplGlfw_InitForOpenGL(window, true);
    ImGui_ImplOpenGL3_Init("#version 130");
    glfwSetWindowUserPointer(window, nullptr);
    glfwSetKeyCallback(window, &GuiWindow::on_key);
    glfwSetWindowContentScaleCallback(window, &GuiWindow::on_content_scale);
    return GuiWindow(window, context, scale, width, height,
                     platform::connect_screen_reader(native_handle(window)));
}

GuiWindow::GuiWindow(GuiWindow&& other) noexcept
    : window_(std::exchange(other.window_, nullptr)),
      context_(std::exchange(other.context_, nullptr)),
      scale_(other.scale_),
      width_(other.width_),
      height_(other.height_),
      new_scale_(other.new_scale_),
      reader_(std::move(other.reader_)),
      keys_(std::move(other.keys_)),
      sought_(std::move(other.sought_)) {}

GuiWindow::~GuiWindow() {
    if (window_ == nullptr) {
        return;
    }
    reader_.reset();  // screen readers let go of the window before it goes
    ImGui::SetCurrentContext(context_);
    ImGui_ImplOpenGL3_Shutdown();
    ImGui_ImplGlfw_Shutdown();
    ImGui::DestroyContext(context_);
    glfwDestroyWindow(window_);
    glfwTerminate();
}

void GuiWindow::wake() {
    glfwPostEmptyEvent();
}

void GuiWindow::on_key(GLFWwindow* window, int key, int scancode, int action, int mods) {
    auto* self = static_cast<GuiWindow*>(glfwGetWindowUserPointer(window));
    if (self != nullptr) {
        self->keys_.push_back({key, scancode, action, mods});
    }
}

void GuiWindow::on_content_scale(GLFWwindow* window, float x, float /*y*/) {
    auto* self = static_cast<GuiWindow*>(glfwGetWindowUserPointer(window));
    if (self != nullptr) {
        self->new_scale_ = std::max(1.0f, x);
        glfwPostEmptyEvent();  // the next frame comes at once, at the new scale
    }
}

// The window moved to a monitor of another scale (or the user changed the monitor's scale): the
// fonts are rasterised again for it and the window takes its size in points at the new scale, all
// before the frame that follows, so that no frame shows blurred or clipped text. Glyphs added from
// the system's fonts are looked up again as the page needs them.
void GuiWindow::apply_scale() {
    const float scale = *std::exchange(new_scale_, std::nullopt);
    if (scale == scale_) {
        return;
    }
    scale_ = scale;
    theme::install_fonts(*context_, scale);
    theme::apply_style(ImGui::GetStyle(), scale);
    sought_.clear();
    ImGui_ImplOpenGL3_DestroyFontsTexture();
    ImGui_ImplOpenGL3_CreateFontsTexture();
    glfwSetWindowSize(window_, static_cast<int>(std::lround(width_ * scale)),
                      static_cast<int>(std::lround(height_ * scale)));
}

bool GuiWindow::apply_key_events() {
    std::set<int> changed;
    while (!keys_.empty()) {
        const KeyEvent e = keys_.front();
        if (e.action != GLFW_REPEAT && changed.contains(e.key)) {
            return true;  // the rest waits for the next frame
        }
        ImGui_ImplGlfw_KeyCallback(window_, e.key, e.scancode, e.action, e.mods);
        if (e.action != GLFW_REPEAT) {
            changed.insert(e.key);
        }
        keys_.pop_front();
    }
    return false;
}

bool GuiWindow::add_glyphs(std::u32string_view missing) {
    std::u32string fresh;
    for (const char32_t c : missing) {
        if (sought_.insert(c).second) {
            fresh.push_back(c);
        }
    }
    if (fresh.empty() || !theme::add_glyphs(*context_, theme::FontFamily::proportional, fresh)) {
        return false;
    }
    ImGui_ImplOpenGL3_DestroyFontsTexture();
    ImGui_ImplOpenGL3_CreateFontsTexture();
    return true;
}

FramePixels GuiWindow::read_pixels() const {
    FramePixels pixels;
    glfwGetFramebufferSize(window_, &pixels.width, &pixels.height);
    const auto row = static_cast<std::size_t>(pixels.width) * 4;
    std::vector<std::uint8_t> bottom_up(row * static_cast<std::size_t>(pixels.height));
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, pixels.width, pixels.height, GL_RGBA, GL_UNSIGNED_BYTE, bottom_up.data());
    pixels.rgba.resize(bottom_up.size());
    for (int y = 0; y < pixels.height; ++y) {
        std::copy_n(&bottom_up[row * static_cast<std::size_t>(pixels.height - 1 - y)], row,
                    &pixels.rgba[row * static_cast<std::size_t>(y)]);
    }
    return pixels;
}

void GuiWindow::run(const std::function<FrameResult()>& frame,
                    const std::function<bool(const ReadPixels&)>& after_frame) {
    glfwSetWindowUserPointer(window_, this);
    ImGui::SetCurrentContext(context_);
    const theme::Colour background = theme::colour::background;
    const ReadPixels read = [this] { return read_pixels(); };
    // After anything wakes the loop the toolkit may need one more frame to settle (a click is
    // seen on its release, hovering on the frame after the pointer moved).
    int frames_wanted = 1;
    bool animating = false;
    bool keep_open = false;
    bool first = true;
    while (glfwWindowShouldClose(window_) == GLFW_FALSE) {
        if (!first) {
            if (frames_wanted > 0 || !keys_.empty()) {
                glfwPollEvents();
            } else if (animating) {
                glfwWaitEventsTimeout(1.0 / 60.0);
                frames_wanted = 1;
            } else {
                glfwWaitEvents();
                frames_wanted = 2;
            }
            if (glfwWindowShouldClose(window_) == GLFW_TRUE) {
                if (!keep_open) {
                    break;
                }
                glfwSetWindowShouldClose(window_, GLFW_FALSE);
            }
        }
        if (apply_key_events()) {
            frames_wanted = std::max(frames_wanted, 2);
        }
        if (new_scale_) {
            apply_scale();
        }

        ImGui_ImplOpenGL3_NewFrame();
        ImGui_ImplGlfw_NewFrame();
        ImGui::NewFrame();
        const FrameResult result = frame();
        ImGui::Render();
        if (!result.missing_glyphs.empty() && add_glyphs(result.missing_glyphs)) {
            // This frame drew replacement marks; the next one, at once, has the glyphs.
            frames_wanted = std::max(frames_wanted, 1);
            continue;
        }

        reader_->update(result.accessible);

        int width = 0, height = 0;
        glfwGetFramebufferSize(window_, &width, &height);
        glViewport(0, 0, width, height);
        glClearColor(background.r / 255.0f, background.g / 255.0f, background.b / 255.0f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());

        const bool hook_closes = after_frame && after_frame(read);
        if (result.close || hook_closes) {
            glfwSetWindowShouldClose(window_, GLFW_TRUE);
        }
        if (first && !result.close) {
            glfwShowWindow(window_);
        }
        glfwSwapBuffers(window_);
        first = false;
        animating = result.animating;
        keep_open = result.keep_open;
        frames_wanted = std::max(0, frames_wanted - 1);
    }
    glfwSetWindowUserPointer(window_, nullptr);
}

}  // namespace tembry
