// Shared pieces of the JSON library: allocation hooks, node allocation and small text helpers.
#pragma once

#include <cstddef>

#include "tarnwick/cjson.h"

namespace tarn::json {

struct Hooks {
    void *(*allocate)(std::size_t size);
    void (*deallocate)(void *pointer);
};

// Process-wide, like the rest of the public hook interface.
extern Hooks g_hooks;

// Zero-filled node, or null when memory runs out.
cJSON *NewItem();
// Copy of `length` bytes plus a terminator, or null.
char *CopyText(const char *text, std::size_t length);
// Copy of a zero-terminated text, or null (also for a null text).
char *CopyText(const char *text);

// Saturates a double into valueint's range; NaN gives 0.
int SaturateToInt(double number);
// Equal within the relative epsilon of the larger magnitude.
bool CompareDouble(double a, double b);

// Byte length of a raw node's text: valuelength, or the text's own length when that is 0.
std::size_t RawLength(const cJSON *item);

// Nodes whose children the tree walks into.
inline bool HasNesting(const cJSON *item) {
    const int type = item->type & 0xFF;
    return type == cJSON_Array || type == cJSON_Object || item->child != nullptr;
}

cJSON *GetObjectItem(const cJSON *object, const char *name, bool caseSensitive);

} // namespace tarn::json
