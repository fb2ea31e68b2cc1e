#include "tembry/start/entry.hpp"

#include "tembry/start/install.hpp"
#include "tembry/start/reports/report_failure.hpp"
#include "tembry/start/uninstall/uninstall.hpp"
#include "tembry/start/worker/launcher_worker.hpp"

#include "tembry/core/text.hpp"
#include "tembry/core/uninterrupted_steps.hpp"
#include "tembry/edition/edition.hpp"
#include "tembry/edition/layout.hpp"
#include "tembry/http/http_client.hpp"
#include "tembry/http/system_proxy_route.hpp"
#include "tembry/platform/credential_store.hpp"
#include "tembry/platform/environment.hpp"
#include "tembry/platform/files.hpp"
#include "tembry/platform/message_box.hpp"
#include "tembry/platform/process.hpp"
#include "tembry/platform/program.hpp"
#include "tembry/release/smart_app_control.hpp"
#include "tembry/sign-in/service.hpp"
#include "tembry/start/launcher_config.hpp"
#include "tembry/start/uninstall/uninstall_window.hpp"
#include "tembry/start/window/error_window.hpp"
#include "tembry/start/window/launcher_window.hpp"

#include "required_folder.hpp"

namespace tembry {
namespace {

using std::filesystem::path;

Result<path> local_app_data() {
    return required_folder(platform::KnownFolder::local_app_data);
}

// The installed launcher's road: the leftover removal, the window with its worker (sign-in, update
// check, download and activation), then the client started and waited for, to its exit code.
Result<int> run_installed(const path& launcher_folder, const platform::NativeArguments& arguments,
                          const WorkerBody& worker) {
    if (auto removed = remove_leftover_launchers(launcher_folder); !removed) {
        return fail(std::move(removed.error()));
    }
    auto local = local_app_data();
    if (!local) {
        return fail(std::move(local.error()));
    }
    auto feed = read_release_feed(launcher_folder);
    if (!feed) {
        return fail(std::move(feed.error()));
    }
    LauncherConfig config{
        .install_folder = launcher_folder,
        .data_folder = data_folder_of(*local),
        .feed_address = *feed,
        .sign_in_service = find_sign_in_service(*feed),
    };
    if (config.sign_in_service) {
        // The worker reads the stored sign-in first; the store gets ready while the window opens.
        platform::prepare_credential_store();
    }
    auto launch = run_window(std::move(config), worker);
    if (!launch) {
        return fail(std::move(launch.error()));
    }
    if (!*launch) {
        // Closed before the worker was done: it may be inside a download's TLS transfer, which the
        // exit handlers and static destructors of an ordinary exit would tear down under it. Once a
        // replacement of the launcher program, if under way, has finished, the process ends at
        // once instead.
        uninterrupted_steps().end_all();
        platform::end_process(0);
    }
    auto version = read_current(launcher_folder);
    if (!version) {
        return fail(std::move(version.error()));
    }
    auto run = run_client(launcher_folder, *version, arguments);
    if (!run) {
        return fail(std::move(run.error()));
    }
    if (is_crash_exit_code(run->exit_code)) {
        const auto client = client_program(launcher_folder, *version);
        const std::string text = crash_text(client, run->exit_code, run->error_output);
        platform::show_error_box(edition.display_name, report_failure(launcher_folder, text));
    }
    return run->exit_code;
}

Result<int> run(const platform::NativeArguments& arguments, const WorkerBody& worker,
                const UninstallDialog& uninstall_dialog) {
    auto program = with_context(platform::running_program_path(), "locate the running program");
    if (!program) {
        return fail(std::move(program.error()));
    }
    if (!program->has_parent_path() || program->parent_path() == *program) {
        return fail(path_text(*program) + " has no folder");
    }
    const path launcher_folder = program->parent_path();

    if (is_uninstall_request(arguments)) {
        // Wherever the program runs from: the uninstall removes the folder that holds it.
        return run_uninstall(launcher_folder, *program, uninstall_dialog);
    }
    auto installed = runs_from_install_folder(launcher_folder);
    if (!installed) {
        return fail(std::move(installed.error()));
    }
    if (!*installed) {
        // The program's own file name plays no part: any copy outside the install folder installs.
        if (auto done = install_on_this_pc(*program, arguments); !done) {
            return fail(std::move(done.error()));
        }
        return 0;
    }
    return run_installed(launcher_folder, arguments, worker);
}

}  // namespace

bool is_uninstall_request(const platform::NativeArguments& arguments) {
    static const platform::NativeString uninstall = path("--uninstall").native();
    return arguments.size() == 1 && arguments.front() == uninstall;
}

Result<bool> runs_from_install_folder(const path& launcher_folder) {
    auto local = local_app_data();
    if (!local) {
        return fail(std::move(local.error()));
    }
    const path install_folder = install_folder_of(*local);
    auto canonical_install = platform::canonical_path(install_folder);
    if (!canonical_install) {
        if (is_not_found(canonical_install.error())) {
            return false;
        }
        return fail(
            std::move(canonical_install.error()).context("resolve " + path_text(install_folder)));
    }
    auto canonical_launcher = with_context(platform::canonical_path(launcher_folder),
                                           [&] { return "resolve " + path_text(launcher_folder); });
    if (!canonical_launcher) {
        return fail(std::move(canonical_launcher.error()));
    }
    return *canonical_install == *canonical_launcher;
}

Status remove_leftover_launchers(const path& launcher_folder) {
    auto names = with_context(platform::list_folder(launcher_folder),
                              [&] { return "list " + path_text(launcher_folder); });
    if (!names) {
        return fail(std::move(names.error()));
    }
    for (const auto& native_name : *names) {
        const path name(native_name);
        const auto text = path_utf8(name);
        if (!text || !is_old_launcher_name(*text)) {
            continue;
        }
        const path leftover = launcher_folder / name;
        // Refused while another launcher still runs from it: that is the answer, not a file
        // busy for a moment, so it is not waited for.
        auto removed = platform::remove_file_without_waiting(leftover);
        if (!removed) {
            const Error& e = removed.error();
            // Still open in another launcher, or not ours to remove: a later start tries again.
            if (is_not_found(e) || is_access_denied(e) || is_in_use(e)) {
                continue;
            }
            return fail(std::move(removed.error()).context("remove " + path_text(leftover)));
        }
    }
    return {};
}

// The tail of the client's error output that is kept: its last lines, even long ones.
constexpr std::size_t client_error_output_kept = 64 * 1024;

Result<ClientRun> run_client(const path& install_folder, std::string_view version,
                             const platform::NativeArguments& arguments) {
    const path client = client_program(install_folder, version);
    platform::ProcessSpec spec;
    spec.program = client;
    spec.pipe_error_output = true;
    spec.arguments.push_back(path("--release").native());
    spec.arguments.push_back(path(version).native());
    spec.arguments.insert(spec.arguments.end(), arguments.begin(), arguments.end());

    auto child = platform::start_process(spec);
    if (!child) {
        return fail(with_smart_app_control_hint(std::move(child.error()))
                        .context("start " + path_text(client)));
    }
    if (!child->has_error_output()) {
        return fail(path_text(client) + " has no error output");
    }
    // Only the last lines are ever shown, yet all of the output is read, so that the client never
    // blocks on a full pipe.
    auto output = with_context(child->read_error_output(client_error_output_kept),
                               [&] { return "read the error output of " + path_text(client); });
    if (!output) {
        return fail(std::move(output.error()));
    }
    auto code = with_context(child->wait(), [&] { return "wait for " + path_text(client); });
    if (!code) {
        return fail(std::move(code.error()));
    }
    return ClientRun{*code, std::move(*output)};
}

int run_launcher(const platform::NativeArguments& arguments) {
    return run_launcher(arguments, [](LauncherConfig config, std::shared_ptr<SharedState> state,
                                      CommandReceiver commands) {
        run_worker(std::move(config), std::move(state), std::move(commands));
    });
}

int run_launcher(const platform::NativeArguments& arguments, const WorkerBody& worker) {
    return run_launcher(arguments, worker, [](const std::shared_ptr<UninstallSession>& session) {
        return run_uninstall_window(session);
    });
}

int run_launcher(const platform::NativeArguments& arguments, const WorkerBody& worker,
                 const UninstallDialog& uninstall_dialog) {
    platform::set_error_box_window(&show_error_window);
    // Every request of the launcher (service calls, the archive, crash reports) takes the proxy
    // that the user's Internet settings give its URL.
    set_proxy_lookup(&system_proxy_route);
    auto code = run(arguments, worker, uninstall_dialog);
    if (!code) {
        platform::show_error_box(edition.display_name, code.error().to_string());
        return 1;
    }
    return *code;
}

}  // namespace tembry
