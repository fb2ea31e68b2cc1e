// A FUSE file system for tests that forgets, on a power cut, whatever was not made durable.
//   forgetting-fs MOUNTPOINT [fuse options]   (runs in the foreground, single-threaded)
//
// The files live in memory. Besides the live state it keeps the durable state under a strict
// model: a file's contents become durable when the file is flushed (fsync), and a truncation,
// by ftruncate or by opening with O_TRUNC, is a change of its contents like a write; a name
// created, renamed or removed becomes durable when its folder is flushed (fsync of the folder),
// together with every earlier change of that folder. A rename between two folders is durable as a
// whole once either folder is flushed (the rule "either"), or only once both are (the rule
// "both", where a folder's flush leaves such a rename open, and with it no order between it and
// the folder's later changes). Nothing else is durable. Modes and times are not modelled (they
// survive a cut as they are).
//
// It is driven through the file `.forgetting-fs` at its root. Writing a command to it:
//   sync          makes everything durable and starts counting operations from 0
//   stop-after K  lets K more changing operations through; the next one kills the process that
//                 makes it (SIGKILL) and fails, as does every later one until the cut
//   cut SEED      the power cut: the live state becomes the durable state, where every choice
//                 the model leaves open is taken from SEED (each rename, creation or removal not
//                 yet durable has happened or not; a file not flushed keeps its flushed contents
//                 and some first part of its later writes); counting starts from 0 again
//   renames either|both
//                 the rule for a rename between two folders (either by default)
//   kill-when-exists PATH
//                 the process making the first changing operation once PATH (from the root)
//                 exists is killed (SIGKILL) and that operation fails; later ones go through: a
//                 killed run, not a power cut
//   fail-folder-flush K
//                 the folder flush after the next K ones fails with EIO (and changes nothing)
// Reading it gives "operations N\nstopped 0|1\nlog KINDS\n": the changing operations since the
// last sync or cut, one letter each in order: c create, m mkdir, w write, t truncate,
// r rename, u unlink, d rmdir, f flush of a file, F flush of a folder, a attributes.
#define FUSE_USE_VERSION 31

#include <fuse.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Id = std::uint64_t;
constexpr Id root_id = 1;
constexpr const char* control_name = "/.forgetting-fs";
// The handle of the open control file; libfuse passes no path for operations on open files.
constexpr std::uint64_t control_handle = ~std::uint64_t{0};

// A change to a file's contents not yet flushed.
struct Change {
    bool truncate = false;
    std::uint64_t offset = 0;  // the new size for a truncation
    std::string bytes;
};

struct Node {
    bool folder = false;
    mode_t mode = 0;
    timespec modified{};
    std::string contents;
    std::string durable_contents;
    std::vector<Change> unflushed;
    std::map<std::string, Id> children;
    std::map<std::string, Id> durable_children;
};

// A change of names not yet durable. A creation has no source, a removal no target.
struct NameChange {
    std::optional<std::pair<Id, std::string>> from;
    std::optional<std::pair<Id, std::string>> to;
    Id node = 0;
    bool durable = false;
    // Which of its folders were flushed since the change (the rule "both" waits for the two).
    bool from_flushed = false;
    bool to_flushed = false;

    bool touches(Id folder) const {
        return (from && from->first == folder) || (to && to->first == folder);
    }
    bool between_folders() const { return from && to && from->first != to->first; }
    bool flushed_everywhere() const { return (!from || from_flushed) && (!to || to_flushed); }
};

struct State {
    std::map<Id, Node> nodes;
    Id next_id = root_id + 1;
    std::vector<NameChange> pending;
    std::string log;
    std::optional<std::uint64_t> stop_after;
    bool stopped = false;
    std::string control_text;
    bool renames_need_both_folders = false;
    std::optional<std::string> kill_when_exists;
    std::optional<std::uint64_t> fail_folder_flush;
} state;

timespec now() {
    timespec t{};
    clock_gettime(CLOCK_REALTIME, &t);
    return t;
}

void apply(const NameChange& change) {
    if (change.from) {
        auto& names = state.nodes[change.from->first].durable_children;
        const auto found = names.find(change.from->second);
        if (found != names.end() && found->second == change.node) {
            names.erase(found);
        }
    }
    if (change.to) {
        state.nodes[change.to->first].durable_children[change.to->second] = change.node;
    }
}

// Whether `earlier` must be durable before `change` is. Under the rule "both" a rename between two
// folders keeps no order with the other changes of those folders, except those of the node it
// moved: a name cannot be taken from a place the node never reached.
bool comes_first(const NameChange& earlier, const NameChange& change) {
    const bool same_folder = (change.from && earlier.touches(change.from->first)) ||
                             (change.to && earlier.touches(change.to->first));
    if (!same_folder) {
        return false;
    }
    return !state.renames_need_both_folders || !earlier.between_folders() ||
           earlier.node == change.node;
}

// Makes one change durable, after every earlier change that must come first.
void make_durable(std::size_t index) {
    auto& change = state.pending[index];
    if (change.durable) {
        return;
    }
    change.durable = true;
    for (std::size_t earlier = 0; earlier < index; ++earlier) {
        const auto& other = state.pending[earlier];
        if (!other.durable && comes_first(other, state.pending[index])) {
            make_durable(earlier);
        }
    }
    apply(state.pending[index]);
}

void flush_contents(Node& node) {
    node.durable_contents = node.contents;
    node.unflushed.clear();
}

void apply_change(std::string& contents, const Change& change) {
    if (change.truncate) {
        contents.resize(change.offset, '\0');
        return;
    }
    if (contents.size() < change.offset + change.bytes.size()) {
        contents.resize(change.offset + change.bytes.size(), '\0');
    }
    contents.replace(change.offset, change.bytes.size(), change.bytes);
}

// The live state becomes the durable one; nodes no name reaches are dropped.
void restart_from_durable() {
    state.pending.clear();
    std::set<Id> reached;
    std::vector<Id> todo{root_id};
    while (!todo.empty()) {
        const Id id = todo.back();
        todo.pop_back();
        if (!reached.insert(id).second) {
            continue;
        }
        auto& node = state.nodes[id];
        node.children = node.durable_children;
        node.contents = node.durable_contents;
        node.unflushed.clear();
        for (const auto& [name, child] : node.children) {
            todo.push_back(child);
        }
    }
    std::erase_if(state.nodes, [&](const auto& entry) { return !reached.contains(entry.first); });
    state.log.clear();
    state.stop_after.reset();
    state.stopped = false;
    state.kill_when_exists.reset();
    state.fail_folder_flush.reset();
}

void sync_all() {
    for (std::size_t i = 0; i < state.pending.size(); ++i) {
        make_durable(i);
    }
    for (auto& [id, node] : state.nodes) {
        flush_contents(node);
    }
    restart_from_durable();
}

void cut(std::uint64_t seed) {
    std::mt19937_64 random(seed);
    for (std::size_t i = 0; i < state.pending.size(); ++i) {
        if (!state.pending[i].durable && random() % 2 == 0) {
            make_durable(i);
        }
    }
    for (auto& [id, node] : state.nodes) {
        if (!node.unflushed.empty()) {
            const std::size_t kept = random() % (node.unflushed.size() + 1);
            for (std::size_t i = 0; i < kept; ++i) {
                apply_change(node.durable_contents, node.unflushed[i]);
            }
        }
    }
    restart_from_durable();
}

void run_command(const std::string& text) {
    std::istringstream in(text);
    std::string word;
    in >> word;
    std::uint64_t number = 0;
    if (word == "sync") {
        sync_all();
    } else if (word == "stop-after" && in >> number) {
        state.stop_after = state.log.size() + number;
    } else if (word == "cut" && in >> number) {
        cut(number);
    } else if (word == "renames" && in >> word) {
        state.renames_need_both_folders = word == "both";
    } else if (word == "kill-when-exists" && in >> word) {
        state.kill_when_exists = word;
    } else if (word == "fail-folder-flush" && in >> number) {
        state.fail_folder_flush = number;
    }
}

std::string control_status() {
    return "operations " + std::to_string(state.log.size()) + "\nstopped " +
           (state.stopped ? "1" : "0") + "\nlog " + state.log + "\n";
}

void kill_caller() {
    if (const auto* context = fuse_get_context(); context != nullptr && context->pid > 0) {
        ::kill(context->pid, SIGKILL);
    }
}

std::optional<Id> find(const char* path);

// Counts a changing operation; false when the power is already off (or goes off with it), or when
// the process making it is killed.
bool may_change(char kind) {
    if (!state.stopped && state.stop_after && state.log.size() >= *state.stop_after) {
        state.stopped = true;
        kill_caller();
    }
    if (state.stopped) {
        return false;
    }
    if (state.kill_when_exists && find(state.kill_when_exists->c_str())) {
        state.kill_when_exists.reset();
        kill_caller();
        return false;
    }
    state.log += kind;
    return true;
}

std::optional<Id> find(const char* path) {
    Id id = root_id;
    std::istringstream parts(path);
    std::string part;
    while (std::getline(parts, part, '/')) {
        if (part.empty()) {
            continue;
        }
        const auto& node = state.nodes[id];
        const auto child = node.children.find(part);
        if (!node.folder || child == node.children.end()) {
            return std::nullopt;
        }
        id = child->second;
    }
    return id;
}

// The folder holding `path` and the last part of it.
std::optional<std::pair<Id, std::string>> parent_of(const char* path) {
    std::string text(path);
    const auto slash = text.rfind('/');
    if (slash == std::string::npos || slash + 1 == text.size()) {
        return std::nullopt;
    }
    const auto folder = find(text.substr(0, slash).c_str());
    if (!folder || !state.nodes[*folder].folder) {
        return std::nullopt;
    }
    return std::pair{*folder, text.substr(slash + 1)};
}

Node* node_of(const char* path, const fuse_file_info* info);

bool is_control(const char* path, const fuse_file_info* info = nullptr) {
    return (info != nullptr && info->fh == control_handle) ||
           (path != nullptr && std::strcmp(path, control_name) == 0);
}

std::optional<Id> id_of(const char* path, const fuse_file_info* info) {
    if (info != nullptr && info->fh != 0) {
        if (!state.nodes.contains(info->fh)) {
            return std::nullopt;
        }
        return info->fh;
    }
    if (path == nullptr) {
        return std::nullopt;
    }
    return find(path);
}

Node* node_of(const char* path, const fuse_file_info* info) {
    const auto id = id_of(path, info);
    return id ? &state.nodes[*id] : nullptr;
}

void* fs_init(fuse_conn_info*, fuse_config* config) {
    // Every look-up comes here: a cut changes the tree behind the kernel's back.
    config->entry_timeout = 0;
    config->attr_timeout = 0;
    config->negative_timeout = 0;
    config->hard_remove = 1;
    config->nullpath_ok = 1;
    config->direct_io = 1;
    return nullptr;
}

int fs_getattr(const char* path, struct stat* st, fuse_file_info* info) {
    std::memset(st, 0, sizeof *st);
    if (is_control(path, info)) {
        st->st_mode = S_IFREG | 0666;
        st->st_nlink = 1;
        st->st_size = static_cast<off_t>(control_status().size());
        return 0;
    }
    const Node* node = node_of(path, info);
    if (node == nullptr) {
        return -ENOENT;
    }
    st->st_mode = node->mode;
    st->st_nlink = node->folder ? 2 : 1;
    st->st_size = static_cast<off_t>(node->contents.size());
    st->st_mtim = node->modified;
    st->st_ctim = node->modified;
    st->st_atim = node->modified;
    st->st_uid = getuid();
    st->st_gid = getgid();
    return 0;
}

int fs_readdir(const char* path, void* buffer, fuse_fill_dir_t fill, off_t, fuse_file_info* info,
               fuse_readdir_flags) {
    const Node* node = node_of(path, info);
    if (node == nullptr || !node->folder) {
        return -ENOTDIR;
    }
    fill(buffer, ".", nullptr, 0, fuse_fill_dir_flags{});
    fill(buffer, "..", nullptr, 0, fuse_fill_dir_flags{});
    for (const auto& [name, child] : node->children) {
        fill(buffer, name.c_str(), nullptr, 0, fuse_fill_dir_flags{});
    }
    return 0;
}

int fs_opendir(const char* path, fuse_file_info* info) {
    const auto id = find(path);
    if (!id || !state.nodes[*id].folder) {
        return -ENOENT;
    }
    info->fh = *id;
    return 0;
}

// Opening with O_TRUNC empties the file: a change of its contents that a cut may forget.
int truncate_on_open(Id id, const fuse_file_info* info) {
    auto& node = state.nodes[id];
    if ((info->flags & O_TRUNC) == 0 || node.folder) {
        return 0;
    }
    if (!may_change('t')) {
        return -EIO;
    }
    Change change{.truncate = true, .offset = 0, .bytes = {}};
    apply_change(node.contents, change);
    node.unflushed.push_back(std::move(change));
    node.modified = now();
    return 0;
}

int fs_open(const char* path, fuse_file_info* info) {
    if (is_control(path)) {
        info->fh = control_handle;
        state.control_text = control_status();
        return 0;
    }
    const auto id = find(path);
    if (!id) {
        return -ENOENT;
    }
    if (const int truncated = truncate_on_open(*id, info); truncated != 0) {
        return truncated;
    }
    info->fh = *id;
    return 0;
}

Id add_node(bool folder, mode_t mode) {
    const Id id = state.next_id++;
    auto& node = state.nodes[id];
    node.folder = folder;
    node.mode = (folder ? S_IFDIR : S_IFREG) | (mode & 07777);
    node.modified = now();
    return id;
}

int fs_create(const char* path, mode_t mode, fuse_file_info* info) {
    const auto place = parent_of(path);
    if (!place) {
        return -ENOENT;
    }
    auto& children = state.nodes[place->first].children;
    if (const auto existing = children.find(place->second); existing != children.end()) {
        if ((info->flags & O_EXCL) != 0) {
            return -EEXIST;
        }
        if (const int truncated = truncate_on_open(existing->second, info); truncated != 0) {
            return truncated;
        }
        info->fh = existing->second;
        return 0;
    }
    if (!may_change('c')) {
        return -EIO;
    }
    const Id id = add_node(false, mode);
    state.nodes[place->first].children[place->second] = id;
    state.pending.push_back({.from = std::nullopt, .to = *place, .node = id, .durable = false});
    info->fh = id;
    return 0;
}

int fs_mkdir(const char* path, mode_t mode) {
    const auto place = parent_of(path);
    if (!place) {
        return -ENOENT;
    }
    if (state.nodes[place->first].children.contains(place->second)) {
        return -EEXIST;
    }
    if (!may_change('m')) {
        return -EIO;
    }
    const Id id = add_node(true, mode);
    state.nodes[place->first].children[place->second] = id;
    state.pending.push_back({.from = std::nullopt, .to = *place, .node = id, .durable = false});
    return 0;
}

int fs_read(const char* path, char* buffer, size_t size, off_t offset, fuse_file_info* info) {
    const std::string* contents = nullptr;
    if (is_control(path, info)) {
        contents = &state.control_text;
    } else if (const Node* node = node_of(path, info); node != nullptr) {
        contents = &node->contents;
    } else {
        return -EBADF;
    }
    const auto start = static_cast<std::size_t>(offset);
    if (start >= contents->size()) {
        return 0;
    }
    const std::size_t count = std::min(size, contents->size() - start);
    std::memcpy(buffer, contents->data() + start, count);
    return static_cast<int>(count);
}

int fs_write(const char* path, const char* buffer, size_t size, off_t offset,
             fuse_file_info* info) {
    if (is_control(path, info)) {
        run_command(std::string(buffer, size));
        return static_cast<int>(size);
    }
    Node* node = node_of(path, info);
    if (node == nullptr) {
        return -EBADF;
    }
    if (!may_change('w')) {
        return -EIO;
    }
    Change change{.truncate = false,
                  .offset = static_cast<std::uint64_t>(offset),
                  .bytes = std::string(buffer, size)};
    apply_change(node->contents, change);
    node->unflushed.push_back(std::move(change));
    node->modified = now();
    return static_cast<int>(size);
}

int fs_truncate(const char* path, off_t size, fuse_file_info* info) {
    if (is_control(path, info)) {
        return 0;
    }
    Node* node = node_of(path, info);
    if (node == nullptr) {
        return -ENOENT;
    }
    if (!may_change('t')) {
        return -EIO;
    }
    Change change{.truncate = true, .offset = static_cast<std::uint64_t>(size), .bytes = {}};
    apply_change(node->contents, change);
    node->unflushed.push_back(std::move(change));
    node->modified = now();
    return 0;
}

int fs_unlink_or_rmdir(const char* path, bool folder) {
    const auto place = parent_of(path);
    if (!place) {
        return -ENOENT;
    }
    auto& children = state.nodes[place->first].children;
    const auto found = children.find(place->second);
    if (found == children.end()) {
        return -ENOENT;
    }
    const Node& node = state.nodes[found->second];
    if (node.folder != folder) {
        return folder ? -ENOTDIR : -EISDIR;
    }
    if (folder && !node.children.empty()) {
        return -ENOTEMPTY;
    }
    if (!may_change(folder ? 'd' : 'u')) {
        return -EIO;
    }
    state.pending.push_back(
        {.from = *place, .to = std::nullopt, .node = found->second, .durable = false});
    children.erase(found);
    return 0;
}

int fs_unlink(const char* path) {
    return fs_unlink_or_rmdir(path, false);
}

int fs_rmdir(const char* path) {
    return fs_unlink_or_rmdir(path, true);
}

int fs_rename(const char* from, const char* to, unsigned int flags) {
    if ((flags & ~static_cast<unsigned>(RENAME_NOREPLACE)) != 0) {
        return -EINVAL;
    }
    const auto source = parent_of(from);
    const auto target = parent_of(to);
    if (!source || !target) {
        return -ENOENT;
    }
    auto& source_names = state.nodes[source->first].children;
    const auto moved = source_names.find(source->second);
    if (moved == source_names.end()) {
        return -ENOENT;
    }
    const Id id = moved->second;
    auto& target_names = state.nodes[target->first].children;
    if (const auto existing = target_names.find(target->second); existing != target_names.end()) {
        if (existing->second == id) {
            return 0;
        }
        if ((flags & RENAME_NOREPLACE) != 0) {
            return -EEXIST;
        }
        const Node& replaced = state.nodes[existing->second];
        if (replaced.folder != state.nodes[id].folder) {
            return replaced.folder ? -EISDIR : -ENOTDIR;
        }
        if (replaced.folder && !replaced.children.empty()) {
            return -ENOTEMPTY;
        }
    }
    if (!may_change('r')) {
        return -EIO;
    }
    state.nodes[source->first].children.erase(source->second);
    state.nodes[target->first].children[target->second] = id;
    state.pending.push_back({.from = *source, .to = *target, .node = id, .durable = false});
    return 0;
}

int fs_fsync(const char* path, int, fuse_file_info* info) {
    Node* node = node_of(path, info);
    if (node == nullptr) {
        return -EBADF;
    }
    if (!may_change('f')) {
        return -EIO;
    }
    flush_contents(*node);
    return 0;
}

int fs_fsyncdir(const char* path, int, fuse_file_info* info) {
    const auto id = id_of(path, info);
    if (!id || !state.nodes[*id].folder) {
        return -EBADF;
    }
    if (!may_change('F')) {
        return -EIO;
    }
    if (state.fail_folder_flush) {
        if (*state.fail_folder_flush == 0) {
            state.fail_folder_flush.reset();
            return -EIO;
        }
        --*state.fail_folder_flush;
    }
    for (auto& change : state.pending) {
        if (change.from && change.from->first == *id) {
            change.from_flushed = true;
        }
        if (change.to && change.to->first == *id) {
            change.to_flushed = true;
        }
    }
    for (std::size_t i = 0; i < state.pending.size(); ++i) {
        const auto& change = state.pending[i];
        if (change.touches(*id) &&
            (!state.renames_need_both_folders || change.flushed_everywhere())) {
            make_durable(i);
        }
    }
    return 0;
}

int fs_chmod(const char* path, mode_t mode, fuse_file_info* info) {
    Node* node = node_of(path, info);
    if (node == nullptr) {
        return -ENOENT;
    }
    if (!may_change('a')) {
        return -EIO;
    }
    node->mode = (node->mode & S_IFMT) | (mode & 07777);
    return 0;
}

int fs_chown(const char*, uid_t, gid_t, fuse_file_info*) {
    return 0;
}

int fs_utimens(const char* path, const timespec times[2], fuse_file_info* info) {
    if (is_control(path, info)) {
        return 0;
    }
    Node* node = node_of(path, info);
    if (node == nullptr) {
        return -ENOENT;
    }
    if (!may_change('a')) {
        return -EIO;
    }
    node->modified = times[1].tv_nsec == UTIME_NOW ? now() : times[1];
    return 0;
}

int fs_statfs(const char*, struct statvfs* st) {
    std::memset(st, 0, sizeof *st);
    st->f_bsize = st->f_frsize = 4096;
    st->f_blocks = st->f_bfree = st->f_bavail = 1u << 24;
    st->f_files = st->f_ffree = 1u << 20;
    st->f_namemax = 255;
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // A test that dies leaves no mount behind: libfuse unmounts on SIGTERM before it exits.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    auto& root = state.nodes[root_id];
    root.folder = true;
    root.mode = S_IFDIR | 0755;
    root.modified = now();

    fuse_operations operations{};
    operations.init = fs_init;
    operations.getattr = fs_getattr;
    operations.readdir = fs_readdir;
    operations.opendir = fs_opendir;
    operations.open = fs_open;
    operations.create = fs_create;
    operations.mkdir = fs_mkdir;
    operations.read = fs_read;
    operations.write = fs_write;
    operations.truncate = fs_truncate;
    operations.unlink = fs_unlink;
    operations.rmdir = fs_rmdir;
    operations.rename = fs_rename;
    operations.fsync = fs_fsync;
    operations.fsyncdir = fs_fsyncdir;
    operations.chmod = fs_chmod;
    operations.chown = fs_chown;
    operations.utimens = fs_utimens;
    operations.statfs = fs_statfs;

    std::vector<char*> arguments(argv, argv + argc);
    std::string foreground = "-f";
    std::string single = "-s";
    arguments.push_back(foreground.data());
    arguments.push_back(single.data());
    return fuse_main(static_cast<int>(arguments.size()), arguments.data(), &operations, nullptr);
}
