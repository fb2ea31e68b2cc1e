// The launcher window and the error box in a real window on a private virtual display: every page
// drawn once and kept as a PNG under the build tree (scripts/screenshots), and the window's road
// from opening to closing.
#include <gtest/gtest.h>

#include <GLFW/glfw3.h>
#include <stdlib.h>
#ifdef _WIN32
#define GLFW_EXPOSE_NATIVE_WIN32
#include <GLFW/glfw3native.h>

#include "tembry/platform/screen_reader.hpp"
#include "ui_automation.hpp"
#undef near  // a relic of 16-bit Windows, and the name of a helper below
#endif

#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <sstream>
#include <thread>

#include "tembry/platform/system_fonts.hpp"
#include "tembry/start/window/error_window.hpp"
#include "tembry/start/window/launcher_window.hpp"
#include "tembry/test/gui.hpp"
#include "tembry/test/support.hpp"
#include "tembry/theme/application_icon.hpp"
#include "tembry/theme/theme.hpp"

namespace tembry {
namespace {

using namespace std::chrono_literals;

struct NamedPhase {
    std::string name;
    LauncherPhase phase;
};

std::vector<NamedPhase> every_page() {
    const auto now = std::chrono::steady_clock::now();
    return {
        {"checking", phase::Checking{}},
        {"sign-in", phase::SignIn{}},
        {"sign-in-message",
         phase::SignIn{"Tembry Developer needs the Scripter role; someone does not have it."}},
        {"waiting",
         phase::WaitingForBrowser{
             "https://discord.com/oauth2/authorize?response_type=code&client_id=1000000000000000001"
             "&scope=identify&state=Yw3Q8iVx0o5y6Mj3r7kqZ2yK8bX1oQ9sV4tNcLpEaHu&redirect_uri=http%"
             "3A%2F%2F127.0.0.1%3A53682%2Fcallback&code_challenge="
             "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM"
             "&code_challenge_method=S256",
             std::nullopt}},
        {"waiting-browser-error",
         phase::WaitingForBrowser{"https://discord.com/oauth2/authorize?client_id=1",
                                  "open the browser: xdg-open: not found"}},
        {"downloading", phase::Downloading{"2025.07.01.090000", now - 4s, 12'345'678, 85'000'000}},
        {"installing", phase::Installing{"2025.07.01.090000"}},
        // A user name beyond the theme's fonts, drawn from the system's, and the same path with
        // replacement marks in its place, which it must not look like.
        {"failed-han-name",
         phase::Failed{
             "remove C:\\Users\\王小明\\AppData\\Local\\Programs\\tembry-developer: in use"}},
        {"failed-replacement-marks",
         phase::Failed{
             "remove C:\\Users\\\uFFFD\uFFFD\uFFFD\\AppData\\Local\\Programs\\tembry-developer: in "
             "use"}},
        {"failed",
         phase::Failed{"read update index https://127.0.0.1:47613/v1/developer/manifest: connect: "
                       "Connection refused (os error 111)"}},
    };
}

bool near(const std::uint8_t* p, theme::Colour c, int tolerance) {
    return std::abs(p[0] - c.r) <= tolerance && std::abs(p[1] - c.g) <= tolerance &&
           std::abs(p[2] - c.b) <= tolerance;
}

int count_near(const FramePixels& pixels, theme::Colour c, int tolerance) {
    int n = 0;
    for (std::size_t i = 0; i + 3 < pixels.rgba.size(); i += 4) {
        n += near(&pixels.rgba[i], c, tolerance) ? 1 : 0;
    }
    return n;
}

// Shared between the test, its worker thread and the window's frame hook; the worker may still be
// returning when the test ends.
struct PageTour {
    std::mutex mutex;
    std::condition_variable captured;
    std::vector<NamedPhase> pages = every_page();
    std::size_t next = 0;
    std::vector<FramePixels> shots;
};

class LauncherWindow : public ::testing::Test {
  protected:
    void SetUp() override {
#ifdef _WIN32
        // Under Wine a display would also make every message box wait for a click, so only the
        // window smoke run of scripts/build-windows --test gives one.
        if (std::getenv("TEMBRY_TEST_WINDOW_DISPLAY") == nullptr) {
            GTEST_SKIP() << "Wine without a display cannot open the launcher window";
        }
#else
        test::virtual_display();
#endif
    }

    LauncherConfig config() const {
        return LauncherConfig{scratch.path(), scratch / "data", "https://127.0.0.1:47613",
                              std::nullopt};
    }

    test::ScratchFolder scratch;
};

TEST_F(LauncherWindow, DrawsEveryPageAndLaunchesOnDone) {
    auto tour = std::make_shared<PageTour>();
    const WorkerBody worker = [tour](LauncherConfig, std::shared_ptr<SharedState> state,
                                     CommandReceiver) {
        for (std::size_t i = 0; i < tour->pages.size(); ++i) {
            set_phase(*state, tour->pages[i].phase);
            std::unique_lock lock(tour->mutex);
            if (!tour->captured.wait_for(lock, 20s, [&] { return tour->next > i; })) {
                break;
            }
        }
        set_phase(*state, phase::Done{});
    };
    const LauncherFrameHook hook = [tour](const LauncherPhase& drawn, const page::AccessibleTree&,
                                          const ReadPixels& read) {
        std::lock_guard lock(tour->mutex);
        if (tour->next < tour->pages.size() && drawn == tour->pages[tour->next].phase) {
            tour->shots.push_back(read());
            ++tour->next;
            tour->captured.notify_all();
        }
        return false;
    };

    auto launched = run_window(config(), worker, hook);
    ASSERT_TRUE(launched) << launched.error().to_string();
    EXPECT_TRUE(*launched);

    std::lock_guard lock(tour->mutex);
    ASSERT_EQ(tour->shots.size(), tour->pages.size());
    for (std::size_t i = 0; i < tour->shots.size(); ++i) {
        const FramePixels& shot = tour->shots[i];
        const std::string& name = tour->pages[i].name;
        test::write_png(test::screenshots_folder() / ("launcher-" + name + ".png"), shot.width,
                        shot.height, shot.rgba);
        EXPECT_EQ(shot.width, 480) << name;
        EXPECT_EQ(shot.height, 300) << name;
        // The panel fills the window in the background colour, and the page is drawn on it.
        EXPECT_TRUE(near(shot.rgba.data(), theme::colour::background, 0)) << name;
        EXPECT_GT(count_near(shot, theme::colour::text, 40), 50) << name;
    }
    // The primary button's accent outline, and the error colour of "Stopped".
    EXPECT_GT(count_near(tour->shots[1], theme::colour::accent, 8), 100);
    EXPECT_GT(count_near(tour->shots.back(), theme::colour::error, 8), 5);
    const auto shot_of = [&](std::string_view name) {
        for (std::size_t i = 0; i < tour->pages.size(); ++i) {
            if (tour->pages[i].name == name) {
                return tour->shots[i].rgba;
            }
        }
        return std::vector<std::uint8_t>{};
    };
    // Wine has none of the Windows fonts for Han characters; the Linux test machine has one.
    if (!platform::fonts_for_characters(U"王小明").empty()) {
        EXPECT_NE(shot_of("failed-han-name"), shot_of("failed-replacement-marks"));
    }
}

TEST_F(LauncherWindow, ClosedByTheUserDuringADownloadLaunchesNothing) {
    const WorkerBody worker = [](LauncherConfig, std::shared_ptr<SharedState> state,
                                 CommandReceiver commands) {
        set_phase(*state, phase::Downloading{"v", std::chrono::steady_clock::now(), 1, 10});
        commands.receive();  // until the window is gone
    };
    int frames = 0;
    const LauncherFrameHook close_on_download =
        [&](const LauncherPhase& drawn, const page::AccessibleTree&, const ReadPixels&) {
            ++frames;
            return std::holds_alternative<phase::Downloading>(drawn);
        };
    auto launched = run_window(config(), worker, close_on_download);
    ASSERT_TRUE(launched) << launched.error().to_string();
    EXPECT_FALSE(*launched);
    EXPECT_GE(frames, 1);
}

TEST_F(LauncherWindow, AnInvalidChoiceFileStopsBeforeTheWindowOpens) {
    test::write_file(scratch / "crash-reports", "On");
    bool drawn = false;
    auto launched = run_window(
        config(), [](LauncherConfig, std::shared_ptr<SharedState>, CommandReceiver) {},
        [&](const LauncherPhase&, const page::AccessibleTree&, const ReadPixels&) {
            return drawn = true;
        });
    ASSERT_FALSE(launched);
    EXPECT_EQ(
        launched.error().to_string(),
        "crash report choice " + (scratch / "crash-reports").string() + " holds On, not on or off");
    EXPECT_FALSE(drawn);
}

// The X display is a POSIX matter: on Windows the window system is always there.
#ifndef _WIN32
// The user's keys as the window system delivers them (xdotool, from the worker's thread): Tab and
// Shift+Tab move a ring in the accent colour over the check box and the button, Space ticks the
// focused check box and Enter presses the focused button, which signs in with the choice saved.
TEST_F(LauncherWindow, TabMovesARingOverTheControlsAndTheirKeysActivateThem) {
    const WorkerBody worker = [](LauncherConfig, std::shared_ptr<SharedState> state,
                                 CommandReceiver commands) {
        set_phase(*state, phase::SignIn{});
        std::system(
            "xdotool search --sync --onlyvisible --classname '^tembry-launcher$' key --window %@ "
            "Tab space Tab shift+Tab Tab Return >/dev/null 2>&1");
        if (commands.receive() == WindowCommand::SignIn) {
            set_phase(*state, phase::Done{});
        }
    };
    const auto started = std::chrono::steady_clock::now();
    std::vector<std::string> focus;  // the focused control of each frame, repeats left out
    bool ringed = false, unringed = true;
    const LauncherFrameHook hook = [&](const LauncherPhase& drawn,
                                       const page::AccessibleTree& accessible,
                                       const ReadPixels& read) {
        if (!std::holds_alternative<phase::SignIn>(drawn)) {
            return false;
        }
        std::string name = "none";
        std::optional<page::AccessibleNode> box;
        for (const auto& node : accessible.nodes) {
            if (node.focused) {
                name = node.name + (node.checked ? (*node.checked ? " [x]" : " [ ]") : "");
            }
            if (node.role == page::Role::checkbox) {
                box = node;
            }
        }
        if (focus.empty() || focus.back() != name) {
            focus.push_back(name);
            // The ring lies just left of the check box while it has the focus, and only then.
            const FramePixels shot = read();
            int accent = 0;
            for (int y = static_cast<int>(box->top); y < static_cast<int>(box->bottom); ++y) {
                for (int x = static_cast<int>(box->left) - 4; x < static_cast<int>(box->left);
                     ++x) {
                    accent += near(&shot.rgba[(static_cast<std::size_t>(y) * shot.width + x) * 4],
                                   theme::colour::accent, 24);
                }
            }
            if (box->focused) {
                ringed = accent > 4;
                test::write_png(test::screenshots_folder() / "launcher-sign-in-focus.png",
                                shot.width, shot.height, shot.rgba);
            } else {
                unringed = unringed && accent == 0;
            }
        }
        return std::chrono::steady_clock::now() - started > 30s;
    };
    auto launched = run_window(config(), worker, hook);
    ASSERT_TRUE(launched) << launched.error().to_string();
    EXPECT_TRUE(*launched);
    EXPECT_EQ(focus, (std::vector<std::string>{
                         "none", "Send crash and error reports [ ]",
                         "Send crash and error reports [x]", "Sign in with Discord",
                         "Send crash and error reports [x]", "Sign in with Discord"}));
    EXPECT_TRUE(ringed);
    EXPECT_TRUE(unringed);
    EXPECT_EQ(test::read_file(scratch / "crash-reports"), "on");
}

// The window system reports a new scale when the window moves to another monitor: the frame that
// follows is drawn at the new size, with its text and buttons twice as large.
TEST_F(LauncherWindow, ANewScaleResizesTheWindowAndItsPageInTheNextFrame) {
    const WorkerBody worker = [](LauncherConfig, std::shared_ptr<SharedState> state,
                                 CommandReceiver commands) {
        set_phase(*state, phase::SignIn{});
        commands.receive();  // until the window is gone
    };
    std::vector<std::pair<FramePixels, page::AccessibleTree>> frames;
    const LauncherFrameHook hook = [&](const LauncherPhase& drawn,
                                       const page::AccessibleTree& accessible,
                                       const ReadPixels& read) {
        if (!std::holds_alternative<phase::SignIn>(drawn)) {
            return false;
        }
        frames.emplace_back(read(), accessible);
        if (frames.size() == 1) {
            // The window's own callback, as the window system calls it.
            GLFWwindow* window = glfwGetCurrentContext();
            const GLFWwindowcontentscalefun callback =
                glfwSetWindowContentScaleCallback(window, nullptr);
            glfwSetWindowContentScaleCallback(window, callback);
            callback(window, 2.0f, 2.0f);
        }
        return frames.size() == 2;
    };
    auto launched = run_window(config(), worker, hook);
    ASSERT_TRUE(launched) << launched.error().to_string();
    ASSERT_EQ(frames.size(), 2u);
    const auto& [before, before_tree] = frames[0];
    const auto& [after, after_tree] = frames[1];
    EXPECT_EQ(before.width, 480);
    EXPECT_EQ(after.width, 960);
    EXPECT_EQ(after.height, 600);
    test::write_png(test::screenshots_folder() / "launcher-sign-in-scale-2.png", after.width,
                    after.height, after.rgba);
    ASSERT_EQ(before_tree.nodes.size(), after_tree.nodes.size());
    const auto& button = before_tree.nodes.back();
    const auto& large = after_tree.nodes.back();
    EXPECT_EQ(large.name, "Sign in with Discord");
    EXPECT_NEAR(large.right, 2 * button.right, 2);
    EXPECT_NEAR(large.bottom - large.top, 2 * (button.bottom - button.top), 2);
    EXPECT_NEAR(large.right - large.left, 2 * (button.right - button.left), 4);
}

TEST_F(LauncherWindow, NoDisplayIsAWindowSystemError) {
    const std::string display = test::virtual_display();
    ::setenv("DISPLAY", "", 1);
    auto launched =
        run_window(config(), [](LauncherConfig, std::shared_ptr<SharedState>, CommandReceiver) {});
    ::setenv("DISPLAY", display.c_str(), 1);
    ASSERT_FALSE(launched);
    EXPECT_TRUE(launched.error().to_string().starts_with("run the launcher window: "))
        << launched.error().to_string();

    // The error box falls back to standard error alone and returns at once.
    ::setenv("DISPLAY", "", 1);
    show_error_window("Tembry Developer", "text");
    ::setenv("DISPLAY", display.c_str(), 1);
}

#endif

#ifdef _WIN32
// What a screen reader meets on Windows: the window answers WM_GETOBJECT with its UI Automation
// provider, which a second process walks through Wine's UI Automation client on every page the
// test shows (names, live settings, the keyboard focus, help texts and the key that presses a
// button); and the provider's elements, driven through their interfaces in the window's own
// process for what Wine's client cannot do (toggle states, invoking), move the focus, tick the
// check box, press "Sign in", see "Cancel" appear and read the whole error of the failure page.
namespace uia = platform::uia;

std::string utf8(const wchar_t* wide) {
    if (wide == nullptr) {
        return {};
    }
    const int size = ::WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(std::max(size, 1)) - 1, '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, wide, -1, out.data(), size, nullptr, nullptr);
    return out;
}

// An element of the provider's tree as one line, "type|name" with its toggle state or value.
std::string element_line(IRawElementProviderSimple* element) {
    VARIANT v{};
    std::string line;
    if (SUCCEEDED(element->GetPropertyValue(uia::control_type_property, &v)) && v.vt == VT_I4) {
        line = std::to_string(v.lVal);
    }
    ::VariantClear(&v);
    if (SUCCEEDED(element->GetPropertyValue(uia::name_property, &v)) && v.vt == VT_BSTR) {
        line += "|" + utf8(v.bstrVal);
    }
    ::VariantClear(&v);
    IUnknown* pattern = nullptr;
    if (SUCCEEDED(element->GetPatternProvider(uia::toggle_pattern, &pattern)) && pattern) {
        IToggleProvider* toggle = nullptr;
        uia::ToggleState state = uia::ToggleState_Indeterminate;
        if (SUCCEEDED(pattern->QueryInterface(__uuidof(IToggleProvider),
                                              reinterpret_cast<void**>(&toggle)))) {
            toggle->get_ToggleState(&state);
            toggle->Release();
        }
        line += state == uia::ToggleState_On ? "|on" : "|off";
        pattern->Release();
    }
    return line;
}

// The root's children, each with its line; released when the list goes.
struct Children {
    explicit Children(IRawElementProviderSimple* root) {
        IRawElementProviderFragment* fragment = nullptr;
        root->QueryInterface(__uuidof(IRawElementProviderFragment),
                             reinterpret_cast<void**>(&fragment));
        IRawElementProviderFragment* child = nullptr;
        if (fragment != nullptr) {
            fragment->Navigate(NavigateDirection_FirstChild, &child);
            fragment->Release();
        }
        while (child != nullptr) {
            IRawElementProviderSimple* simple = nullptr;
            child->QueryInterface(__uuidof(IRawElementProviderSimple),
                                  reinterpret_cast<void**>(&simple));
            lines.push_back(element_line(simple));
            elements.push_back(simple);
            IRawElementProviderFragment* next = nullptr;
            child->Navigate(NavigateDirection_NextSibling, &next);
            child->Release();
            child = next;
        }
    }
    ~Children() {
        for (auto* e : elements) {
            e->Release();
        }
    }
    // The element named `name`, or null.
    IRawElementProviderSimple* named(std::string_view name) const {
        for (std::size_t i = 0; i < lines.size(); ++i) {
            const std::size_t start = lines[i].find('|') + 1;
            if (lines[i].substr(start, lines[i].find('|', start) - start) == name) {
                return elements[i];
            }
        }
        return nullptr;
    }
    // Moves the keyboard focus to the element named `name`, as a screen reader's "move here".
    bool focus(std::string_view name) const {
        IRawElementProviderSimple* element = named(name);
        IRawElementProviderFragment* fragment = nullptr;
        if (element == nullptr ||
            FAILED(element->QueryInterface(__uuidof(IRawElementProviderFragment),
                                           reinterpret_cast<void**>(&fragment)))) {
            return false;
        }
        const HRESULT hr = fragment->SetFocus();
        fragment->Release();
        return SUCCEEDED(hr);
    }
    // Calls the pattern of the element named `name`: Invoke or Toggle.
    bool act(std::string_view name) {
        for (std::size_t i = 0; i < lines.size(); ++i) {
            const std::size_t start = lines[i].find('|') + 1;
            if (lines[i].substr(start, lines[i].find('|', start) - start) != name) {
                continue;
            }
            IUnknown* pattern = nullptr;
            HRESULT hr = E_FAIL;
            if (SUCCEEDED(elements[i]->GetPatternProvider(uia::invoke_pattern, &pattern)) &&
                pattern) {
                IInvokeProvider* invoke = nullptr;
                pattern->QueryInterface(__uuidof(IInvokeProvider),
                                        reinterpret_cast<void**>(&invoke));
                hr = invoke->Invoke();
                invoke->Release();
            } else if (SUCCEEDED(elements[i]->GetPatternProvider(uia::toggle_pattern, &pattern)) &&
                       pattern) {
                IToggleProvider* toggle = nullptr;
                pattern->QueryInterface(__uuidof(IToggleProvider),
                                        reinterpret_cast<void**>(&toggle));
                hr = toggle->Toggle();
                toggle->Release();
            }
            if (pattern) {
                pattern->Release();
            }
            return SUCCEEDED(hr);
        }
        return false;
    }
    std::vector<std::string> lines;
    std::vector<IRawElementProviderSimple*> elements;
};

// Wine's UI Automation client, which reaches the window as a screen reader does.
struct UiaClient {
    using Node = void*;
    HRESULT(WINAPI* node_from_handle)(HWND, Node*) = nullptr;
    HRESULT(WINAPI* property)(Node, PROPERTYID, VARIANT*) = nullptr;
    BOOL(WINAPI* release)(Node) = nullptr;

    UiaClient() {
        HMODULE core = ::LoadLibraryW(L"uiautomationcore.dll");
        node_from_handle = reinterpret_cast<decltype(node_from_handle)>(
            reinterpret_cast<void*>(::GetProcAddress(core, "UiaNodeFromHandle")));
        property = reinterpret_cast<decltype(property)>(
            reinterpret_cast<void*>(::GetProcAddress(core, "UiaGetPropertyValue")));
        release = reinterpret_cast<decltype(release)>(
            reinterpret_cast<void*>(::GetProcAddress(core, "UiaNodeRelease")));
    }

    std::string window_name(HWND window) const {
        Node node = nullptr;
        if (node_from_handle == nullptr || FAILED(node_from_handle(window, &node))) {
            return "no node";
        }
        VARIANT v{};
        std::string name = "no name";
        if (SUCCEEDED(property(node, uia::name_property, &v)) && v.vt == VT_BSTR) {
            name = utf8(v.bstrVal);
        }
        ::VariantClear(&v);
        release(node);
        return name;
    }
};

// A screen reader in a second process (tembry-uia-walk) walking the window as it stands. Started
// from the frame hook, it runs while the window waits for events, which answers its requests as
// it answers a screen reader's, and wakes the window when it is done.
class SecondProcessWalk {
  public:
    ~SecondProcessWalk() {
        if (thread_.joinable()) {
            thread_.join();
        }
    }

    void start(HWND window, std::filesystem::path output) {
        if (thread_.joinable()) {
            thread_.join();
        }
        done_ = false;
        thread_ = std::thread([this, window, output] {
            std::wstring command =
                L"\"" + (test::programs_folder() / "tembry-uia-walk.exe").wstring() + L"\" " +
                std::to_wstring(reinterpret_cast<std::uintptr_t>(window)) + L" \"" +
                output.wstring() + L"\"";
            STARTUPINFOW startup{};
            startup.cb = sizeof startup;
            PROCESS_INFORMATION process{};
            std::vector<std::string> lines{"the walk did not start"};
            if (::CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW,
                                 nullptr, nullptr, &startup, &process)) {
                const bool ended = ::WaitForSingleObject(process.hProcess, 30'000) == WAIT_OBJECT_0;
                DWORD code = 1;
                if (!ended) {
                    ::TerminateProcess(process.hProcess, 1);
                }
                ::GetExitCodeProcess(process.hProcess, &code);
                ::CloseHandle(process.hThread);
                ::CloseHandle(process.hProcess);
                lines.clear();
                std::istringstream text(test::read_file(output));
                for (std::string line; std::getline(text, line);) {
                    lines.push_back(line);
                }
                if (!ended || code != 0) {
                    lines.push_back(ended ? "exit code " + std::to_string(code) : "timed out");
                }
            }
            {
                std::lock_guard lock(mutex_);
                lines_ = std::move(lines);
                done_ = true;
            }
            ::PostMessageW(window, WM_NULL, 0, 0);  // the next frame takes the result
        });
    }

    // What the walk read, one line a node, once it has ended.
    std::optional<std::vector<std::string>> result() {
        std::lock_guard lock(mutex_);
        if (!done_) {
            return std::nullopt;
        }
        return lines_;
    }

  private:
    std::mutex mutex_;
    bool done_ = false;
    std::vector<std::string> lines_;
    std::thread thread_;
};

TEST_F(LauncherWindow, AScreenReaderReadsAndDrivesTheWindowThroughUiAutomation) {
    const std::string details =
        "update Tembry Developer to version 2026.12.01.120000: " + std::string(600, 'x') +
        ": the end of the details";
    const WorkerBody worker = [details](LauncherConfig, std::shared_ptr<SharedState> state,
                                        CommandReceiver commands) {
        set_phase(*state, phase::SignIn{});
        if (commands.receive() != WindowCommand::SignIn) {
            return;
        }
        set_phase(*state, phase::WaitingForBrowser{"https://d/authorize", std::nullopt});
        if (commands.receive() != WindowCommand::Cancel) {
            return;
        }
        set_phase(*state, phase::Failed{details});
        if (commands.receive() == WindowCommand::TryAgain) {
            set_phase(*state, phase::Done{});
        }
    };
    const UiaClient client;
    LRESULT answer = 0;
    std::string client_name;
    bool active = true;  // the window was the active one whenever a walk began
    std::vector<std::vector<std::string>> pages;  // the provider's lines of each page read
    std::vector<std::vector<std::string>> walks;  // what the second process read of each page
    SecondProcessWalk walk;
    const auto started = std::chrono::steady_clock::now();
    constexpr std::size_t failed = 100;
    std::size_t step = 0;
    const LauncherFrameHook hook = [&](const LauncherPhase& drawn, const page::AccessibleTree&,
                                       const ReadPixels&) {
        HWND window = glfwGetWin32Window(glfwGetCurrentContext());
        auto* root = static_cast<IRawElementProviderSimple*>(platform::screen_reader_root(window));
        if (root == nullptr) {
            return true;
        }
        Children children(root);
        root->Release();
        const bool sign_in = std::holds_alternative<phase::SignIn>(drawn);
        const bool waiting = std::holds_alternative<phase::WaitingForBrowser>(drawn);
        const auto walked = [&] {
            auto lines = walk.result();
            if (lines) {
                walks.push_back(std::move(*lines));
            }
            return lines.has_value();
        };
        const auto next = [&](bool ok) { step = ok ? step + 1 : failed; };
        // A screen reader reads the active window; another program (the walk of the page before,
        // under Wine) may have taken the activation meanwhile.
        const auto start_walk = [&](const char* name) {
            ::SetForegroundWindow(window);
            active = active && ::GetForegroundWindow() == window;
            walk.start(window, scratch / name);
        };
        if (step == 0 && sign_in) {
            answer = ::SendMessageW(window, WM_GETOBJECT, 0, uia::root_object_id);
            client_name = client.window_name(window);
            ::SetForegroundWindow(window);  // a screen reader follows the active window
            pages.push_back(children.lines);
            next(children.focus("Send crash and error reports"));
        } else if (step == 1 && sign_in) {
            start_walk("sign-in.txt");
            next(true);
        } else if (step == 2 && sign_in && walked()) {
            next(children.act("Send crash and error reports"));
        } else if (step == 3 && sign_in) {
            pages.push_back(children.lines);  // the box ticked
            next(children.act("Sign in with Discord"));
        } else if (step == 4 && waiting) {
            pages.push_back(children.lines);
            next(children.focus("Cancel"));
        } else if (step == 5 && waiting) {
            start_walk("waiting.txt");
            next(true);
        } else if (step == 6 && waiting && walked()) {
            next(children.act("Cancel"));
        } else if (step == 7 && std::holds_alternative<phase::Failed>(drawn)) {
            pages.push_back(children.lines);
            start_walk("failed.txt");
            next(true);
        } else if (step == 8 && walked()) {
            next(children.act("Try again"));
        }
        return step == failed || std::chrono::steady_clock::now() - started > 120s;
    };
    auto launched = run_window(config(), worker, hook);
    ASSERT_TRUE(launched) << launched.error().to_string();
    EXPECT_TRUE(*launched);
    EXPECT_EQ(step, 9u);
    EXPECT_NE(answer, 0);
    EXPECT_EQ(client_name, "Tembry Developer");
    EXPECT_TRUE(active);

    // The provider in the window's own process: toggle states, and what invoking did.
    const std::string text = std::to_string(uia::text_type) + "|";
    const std::string button = std::to_string(uia::button_type) + "|";
    const std::string box = std::to_string(uia::check_box_type) + "|";
    ASSERT_EQ(pages.size(), 4u);
    EXPECT_EQ(pages[0].front(), text + "Tembry Developer");
    EXPECT_EQ(pages[0][1], text + "Sign in with Discord to start Tembry Developer");
    EXPECT_EQ(pages[0][3], box + "Send crash and error reports|off");
    EXPECT_EQ(pages[0].back(), button + "Sign in with Discord");
    EXPECT_EQ(pages[1][3], box + "Send crash and error reports|on");
    EXPECT_EQ(pages[2].back(), button + "Cancel");
    EXPECT_EQ(pages[3][1], text + "Stopped");
    EXPECT_EQ(pages[3][2], text + details);
    EXPECT_EQ(test::read_file(scratch / "crash-reports"), "on");

    // A second process, as a screen reader: the window, then each node in reading order.
    using Lines = std::vector<std::string>;
    ASSERT_EQ(walks.size(), 3u);
    ASSERT_EQ(walks[0].size(), 7u) << ::testing::PrintToString(walks[0]);
    EXPECT_EQ(Lines(walks[0].begin(), walks[0].begin() + 3),
              (Lines{"window|Tembry Developer", "text|Tembry Developer",
                     "text|Sign in with Discord to start Tembry Developer|live: polite"}));
    EXPECT_EQ(Lines(walks[0].begin() + 4, walks[0].end()),
              (Lines{"check box|Send crash and error reports|focused", walks[0][5],
                     "button|Sign in with Discord|key: Enter"}));
    EXPECT_EQ(walks[1], (Lines{"window|Tembry Developer", "text|Tembry Developer",
                               "progress bar|Waiting for the browser",
                               "text|Waiting for sign-in in your browser|live: polite",
                               "text|Check the Discord account named on the page before you click "
                               "Authorize. Gives up after 5 minutes.",
                               "button|Copy|help: Copies the sign-in link beside it",
                               "text|https://d/authorize", "button|Cancel|focused"}));
    EXPECT_EQ(walks[2], (Lines{"window|Tembry Developer", "text|Tembry Developer",
                               "text|Stopped|live: assertive", "text|" + details + "|live: polite",
                               "button|Copy details", "button|Try again|key: Enter"}));
}
#endif

TEST(ErrorWindow, ShowsTheTextWithAnOkButtonUntilDismissed) {
#ifdef _WIN32
    GTEST_SKIP() << "Wine without a display cannot open the error window";
#endif
    test::virtual_display();
    std::vector<FramePixels> shots;
    show_error_window("Tembry Developer",
                      "/home/someone/.local/share/Programs/tembry-developer/versions/"
                      "2025.06.30.142501/tembry-gui.exe stopped with exit code 101:\n\nthread "
                      "'main' panicked at src/main.rs:2:5:\nsomething went wrong",
                      [&](const ReadPixels& read) {
                          shots.push_back(read());
                          return true;
                      });
    ASSERT_EQ(shots.size(), 1u);
    test::write_png(test::screenshots_folder() / "error-box.png", shots[0].width, shots[0].height,
                    shots[0].rgba);
    EXPECT_EQ(shots[0].width, 480);
    EXPECT_GT(count_near(shots[0], theme::colour::accent, 8), 50);
}

TEST(ApplicationIcon, IsATileWithTheMarkAtEverySize) {
    for (const int size : theme::application_icon_sizes) {
        const theme::IconImage icon = theme::application_icon(size);
        ASSERT_EQ(icon.rgba.size(), static_cast<std::size_t>(size * size * 4));
#ifndef _WIN32
        test::write_png(test::screenshots_folder() / ("icon-" + std::to_string(size) + ".png"),
                        size, size, icon.rgba);
#endif
        const auto pixel = [&](float x, float y) {
            return &icon.rgba[(static_cast<std::size_t>(y * size) * size +
                               static_cast<std::size_t>(x * size)) *
                              4];
        };
        EXPECT_EQ(pixel(0, 0)[3], 0) << size;  // the corner outside the rounded tile
        EXPECT_TRUE(near(pixel(0.5f, 0.6f), theme::colour::accent, 2)) << size;
        EXPECT_TRUE(near(pixel(0.25f, 0.7f), theme::colour::primary_button_fill, 2)) << size;
        EXPECT_EQ(pixel(0.25f, 0.7f)[3], 255) << size;
    }
}

}  // namespace
}  // namespace tembry
