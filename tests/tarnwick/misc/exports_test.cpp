// The shared library as a host sees it: loaded by path, every export found by its name.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "c_host.h"

namespace fs = std::filesystem;

namespace {

// The names a host must find: the JSON calls under plain C names, then C++ symbols under their
// mangled names, where _Z10GetVersionPc is GetVersion(char *).
const char *const kExports[] = {
    "cJSON_Version", "cJSON_InitHooks", "cJSON_malloc", "cJSON_free", "cJSON_Parse", "cJSON_ParseWithLength",
    "cJSON_ParseWithOpts", "cJSON_ParseWithLengthOpts", "cJSON_GetErrorPtr", "cJSON_Minify", "cJSON_Print",
    "cJSON_PrintUnformatted", "cJSON_PrintBuffered", "cJSON_PrintPreallocated", "cJSON_GetArraySize",
    "cJSON_GetArrayItem", "cJSON_GetObjectItem", "cJSON_GetObjectItemCaseSensitive", "cJSON_HasObjectItem",
    "cJSON_GetStringValue", "cJSON_GetNumberValue", "cJSON_IsInvalid", "cJSON_IsFalse", "cJSON_IsTrue",
    "cJSON_IsBool", "cJSON_IsNull", "cJSON_IsNumber", "cJSON_IsString", "cJSON_IsArray", "cJSON_IsObject",
    "cJSON_IsRaw", "cJSON_CreateNull", "cJSON_CreateTrue", "cJSON_CreateFalse", "cJSON_CreateBool",
    "cJSON_CreateNumber", "cJSON_CreateString", "cJSON_CreateRaw", "cJSON_CreateRaw_length",
    "cJSON_CreateArray", "cJSON_CreateObject", "cJSON_CreateStringReference", "cJSON_CreateObjectReference",
    "cJSON_CreateArrayReference", "cJSON_CreateIntArray", "cJSON_CreateFloatArray", "cJSON_CreateDoubleArray",
    "cJSON_CreateStringArray", "cJSON_AddItemToArray", "cJSON_AddItemToObject", "cJSON_AddItemToObjectCS",
    "cJSON_AddItemReferenceToArray", "cJSON_AddItemReferenceToObject", "cJSON_InsertItemInArray",
    "cJSON_AddNullToObject", "cJSON_AddTrueToObject", "cJSON_AddFalseToObject", "cJSON_AddBoolToObject",
    "cJSON_AddNumberToObject", "cJSON_AddStringToObject", "cJSON_AddRawToObject", "cJSON_AddObjectToObject",
    "cJSON_AddArrayToObject", "cJSON_DetachItemViaPointer", "cJSON_DetachItemFromArray",
    "cJSON_DeleteItemFromArray", "cJSON_DetachItemFromObject", "cJSON_DetachItemFromObjectCaseSensitive",
    "cJSON_DeleteItemFromObject", "cJSON_DeleteItemFromObjectCaseSensitive", "cJSON_ReplaceItemViaPointer",
    "cJSON_ReplaceItemInArray", "cJSON_ReplaceItemInObject", "cJSON_ReplaceItemInObjectCaseSensitive",
    "cJSON_SetNumberHelper", "cJSON_SetValuestring", "cJSON_Delete", "cJSON_Duplicate", "cJSON_Compare",
    // small exports, the version under both names
    "GetVersion", "_Z10GetVersionPc", "GetCurrentPath", "Test", "nTarn",
    // server and singleton with their virtual tables and statics
    "_ZN9SingletonI10TarnServerE8instanceEv", "_ZN9SingletonI10TarnServerE7destroyEv",
    "_ZN9SingletonI10TarnServerE9_instanceE", "_ZN9SingletonI10TarnServerE6_mutexE",
    "_ZTV9SingletonI10TarnServerE", "_ZTV10TarnServer", "_ZN10TarnServer3RunEv",
    "_ZN10TarnServer11SetStopFlagEv", "_ZN10TarnServer4StopEv",
    // log
    "_ZN4CLog11GetInstanceEv", "_ZN4CLog4LogfEPKcz", "_ZN4CLogD1Ev"};

// RTLD_LOCAL keeps the library's symbols out of the global scope, so each lookup has to go through
// this handle; the destructor closes only a handle that did open.
struct Library {
    void *handle = dlopen(TARNWICK_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ~Library() {
        if (handle != nullptr) {
            dlclose(handle);
        }
    }
};

// EXPECT_NE rather than ASSERT_NE, so a single run reports every missing name, each streamed with
// its failure.
TEST(Exports, EveryNamedExportResolves) {
    Library library;
    ASSERT_NE(library.handle, nullptr) << dlerror();
    for (const char *name : kExports) {
        EXPECT_NE(dlsym(library.handle, name), nullptr) << name;
    }
    // Both names of the version export are one function.
    EXPECT_EQ(dlsym(library.handle, "GetVersion"), dlsym(library.handle, "_Z10GetVersionPc"));
    // Internal helpers stay hidden.
    EXPECT_EQ(dlsym(library.handle, "_ZN4tarn4json7NewItemEv"), nullptr);
}

TEST(Exports, SmallExports) {
    Library library;
    ASSERT_NE(library.handle, nullptr) << dlerror();
    auto getVersion = reinterpret_cast<void (*)(char *)>(dlsym(library.handle, "GetVersion"));
    // Filling with '#' lets the check see that "1.0.0" and its terminator take six bytes and the
    // last two stay untouched; the null call then has to return without writing.
    char buffer[8];
    std::memset(buffer, '#', sizeof(buffer));
    getVersion(buffer);
    EXPECT_EQ(std::memcmp(buffer, "1.0.0\0##", 8), 0);
    getVersion(nullptr);

    auto getCurrentPath = reinterpret_cast<const char *(*)()>(dlsym(library.handle, "GetCurrentPath"));
    // The expected text is the folder of the running executable, found through /proc/self/exe,
    // with a trailing slash.
    const std::string expected = fs::read_symlink("/proc/self/exe").parent_path().string() + "/";
    EXPECT_EQ(std::string(getCurrentPath()), expected);

    reinterpret_cast<void (*)()>(dlsym(library.handle, "Test"))();
    // nTarn is a data export: dlsym gives its address, and its value starts at 0.
    EXPECT_EQ(*static_cast<int *>(dlsym(library.handle, "nTarn")), 0);
}

TEST(Exports, PlainCHostUsesJsonServerAndLog) {
    const fs::path previous = fs::current_path();
    // The host's log records go to a daily file in the current folder, so the run gets an empty
    // temporary folder of its own.
    std::string pattern = (fs::temp_directory_path() / "tarnwick-host-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    fs::current_path(pattern);

    // RunCHost returns nullptr on success and otherwise text naming what failed.
    const char *failure = RunCHost(TARNWICK_LIBRARY);
    EXPECT_EQ(failure, nullptr) << failure;

    // One daily file with the two records.
    std::string log;
    // Every file in the folder is read and joined, so the check does not depend on which date
    // names the file.
    for (const auto &entry : fs::directory_iterator(pattern)) {
        std::ifstream in(entry.path());
        std::stringstream text;
        text << in.rdbuf();
        log += text.str();
    }
    // Only the text after the time prefix is matched, because the records carry the real clock's
    // time.
    EXPECT_NE(log.find(" from C 1\n"), std::string::npos) << log;
    EXPECT_NE(log.find(" from C again\n"), std::string::npos) << log;
    // The old current folder is restored before the temporary one is removed.
    fs::current_path(previous);
    fs::remove_all(pattern);
}

} // namespace
