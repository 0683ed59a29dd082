// velmora_fbx_import FILE: reads one FBX file with assimp and writes the model record (or why
// there is none) to standard output. Run by the program as a separate process, under limits,
// so that a file that makes the library crash or run away ends this process only.

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <exception>
#include <new>
#include <string>
#include <string_view>

#include "engine/model/model_record.h"
#include "fbx_scene.h"

namespace velmora::engine {
namespace {

bool writeAll(std::string_view bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(STDOUT_FILENO, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace
} // namespace velmora::engine

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: velmora_fbx_import FILE\n");
        return 2;
    }
    // The model goes out in pieces as it is encoded: a large one is never held twice.
    std::string failure;
    try {
        std::string reason;
        const auto model = velmora::engine::importFbxScene(argv[1], reason);
        if (model) return velmora::engine::writeModelRecord(*model, velmora::engine::writeAll) ? 0 : 1;
        failure = velmora::engine::encodeFailureRecord(reason);
    } catch (const std::bad_alloc &) {
        failure = velmora::engine::encodeFailureRecord("out of memory");
    } catch (const std::exception &e) {
        failure = velmora::engine::encodeFailureRecord(e.what());
    }
    return velmora::engine::writeAll(failure) ? 0 : 1;
}
