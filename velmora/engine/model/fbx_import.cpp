// FBX files are parsed by our helper process velmora_fbx_import, never in this process: assimp
// cannot be trusted with a hostile file (it crashes on some), so a crash, a run-away or a
// hang there ends the helper and the load fails with a reason.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "engine/model/fbx_gltf_import.h"
#include "engine/model/model_record.h"
#include "engine/support/file_bytes.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VELMORA_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define VELMORA_SANITIZED 1
#endif
#endif

namespace velmora::engine {
namespace {

constexpr const char *kHelperName = "velmora_fbx_import";
constexpr rlim_t kHelperCpuSeconds = 300;
constexpr auto kHelperWallTime = std::chrono::seconds(600);
// Room for assimp on large files; a file that wants more fails in the helper. The record it hands
// back is held to the same budget.
constexpr rlim_t kHelperAddressSpace = rlim_t{8} << 30;
constexpr std::size_t kMaxRecordBytes = kHelperAddressSpace;

// Beside the running program, or one folder up (the test programs live in bin/tests).
std::string findHelper() {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return kHelperName;
    for (const fs::path &dir : {exe.parent_path(), exe.parent_path().parent_path()}) {
        const fs::path candidate = dir / kHelperName;
        if (fs::is_regular_file(candidate, ec)) return candidate.string();
    }
    return (exe.parent_path() / kHelperName).string();
}

bool fail(std::string *reason, std::string text) {
    if (reason) *reason = std::move(text);
    return false;
}

// Between fork and exec only async-signal-safe calls.
[[noreturn]] void runHelper(const char *helper, const char *path, int out) {
    if (::dup2(out, STDOUT_FILENO) < 0) ::_exit(127);
    const rlimit none{0, 0};
    ::setrlimit(RLIMIT_CORE, &none);
    const rlimit cpu{kHelperCpuSeconds, kHelperCpuSeconds + 5};
    ::setrlimit(RLIMIT_CPU, &cpu);
#ifndef VELMORA_SANITIZED // sanitizers reserve far more address space than they use
    const rlimit memory{kHelperAddressSpace, kHelperAddressSpace};
    ::setrlimit(RLIMIT_AS, &memory);
#endif
    char *const argv[] = {const_cast<char *>(helper), const_cast<char *>(path), nullptr};
    ::execv(helper, argv);
    ::_exit(127);
}

std::string describeEnd(int status) {
    if (WIFSIGNALED(status)) {
        const int sig = WTERMSIG(status);
        if (sig == SIGXCPU)
            return "the FBX import used more than " + std::to_string(kHelperCpuSeconds) +
                   " s of processor time";
        const char *name = ::strsignal(sig);
        return "the FBX importer crashed on this file (signal " + std::to_string(sig) +
               (name ? std::string(", ") + name : std::string()) + ")";
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 127) return "the FBX importer could not be started";
    return "the FBX importer failed (exit status " +
           std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1) + ")";
}

// Runs the helper on `path` and reads its record into the model as it comes. Null with `reason`
// set when it could not run, died, ran out of time, gave no model or was cancelled.
std::unique_ptr<objzModel> runImport(const std::string &path, const std::atomic<bool> *cancel,
                                     std::string *reason) {
    const std::string helper = findHelper();
    if (::access(helper.c_str(), X_OK) != 0) {
        fail(reason, "the FBX importer '" + helper + "' is missing");
        return nullptr;
    }
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        fail(reason, std::string("cannot start the FBX importer: ") + std::strerror(errno));
        return nullptr;
    }
    const pid_t pid = ::fork();
    if (pid == 0) runHelper(helper.c_str(), path.c_str(), fds[1]);
    ::close(fds[1]);
    if (pid < 0) {
        ::close(fds[0]);
        fail(reason, std::string("cannot start the FBX importer: ") + std::strerror(errno));
        return nullptr;
    }
    const auto deadline = std::chrono::steady_clock::now() + kHelperWallTime;
    std::string stop;
    bool ended = false;
    // Whatever the helper writes, until it closes its end; -1 once `stop` says why not.
    const RecordSource source = [&](char *buffer, std::size_t size) -> std::ptrdiff_t {
        while (stop.empty()) {
            if (cancel && cancel->load()) {
                stop = "the load was cancelled";
                break;
            }
            if (std::chrono::steady_clock::now() >= deadline) {
                stop = "the FBX import took longer than " +
                       std::to_string(
                           std::chrono::duration_cast<std::chrono::seconds>(kHelperWallTime).count()) +
                       " s";
                break;
            }
            pollfd p{fds[0], POLLIN, 0};
            const int ready = ::poll(&p, 1, 100);
            if (ready < 0 && errno != EINTR) {
                stop = std::string("cannot read the FBX importer: ") + std::strerror(errno);
                break;
            }
            if (ready <= 0) continue;
            const ssize_t n = ::read(fds[0], buffer, size);
            if (n < 0 && errno == EINTR) continue;
            ended = n <= 0; // the helper has closed its end
            return n < 0 ? 0 : n;
        }
        return -1;
    };
    std::string why;
    auto model = readModelRecord(source, kMaxRecordBytes, why);
    ::close(fds[0]);
    // A record cut short by the helper's end is its crash; one refused while it runs ends it.
    const bool killed = !stop.empty() || (!model && !ended);
    if (killed) ::kill(pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!stop.empty())
        why = stop;
    else if (!killed && (!WIFEXITED(status) || WEXITSTATUS(status) != 0))
        why = describeEnd(status);
    else if (model)
        return model;
    fail(reason, why);
    return nullptr;
}

} // namespace

std::unique_ptr<objzModel> loadFbxModel(const std::string &path, const std::string & /*folder*/,
                                        std::string *reason, const std::atomic<bool> *cancel) {
    // Checked here: the helper would wait forever opening a FIFO.
    RegularFile file;
    std::string why;
    if (!file.open(path, kModelFileLimit, why)) {
        fail(reason, why);
        return nullptr;
    }
    return runImport(path, cancel, reason);
}

} // namespace velmora::engine
