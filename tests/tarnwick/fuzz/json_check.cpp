// Checks shared by the JSON fuzz target and its corpus replay.
#include "json_check.h"

#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "tarnwick/cjson.h"

namespace tarn::test {

namespace {

// Counts blocks taken through the hooks and not yet freed. CheckJsonInput resets it before each
// run and reads it after.
long g_live = 0;

// Only allocations that succeed are counted, so a failed malloc adds nothing that could never be
// freed.
void *CountingMalloc(std::size_t size) {
    void *p = std::malloc(size);
    if (p != nullptr) {
        ++g_live;
    }
    return p;
}

// A null pointer is not counted, which keeps the tally balanced with CountingMalloc.
void CountingFree(void *p) {
    if (p != nullptr) {
        --g_live;
    }
    std::free(p);
}

// Frees printed text on every return path, so early failures leave no blocks behind to show up in
// the leak count.
struct Text {
    char *text = nullptr;
    ~Text() { cJSON_free(text); }
};

// Deletes the owned tree on every return path, for the same reason as Text.
struct Tree {
    cJSON *root = nullptr;
    ~Tree() { cJSON_Delete(root); }
};

// A non-finite number prints as null, so after a re-parse it must match a null node.
bool IsNullLike(const cJSON *node) {
    return cJSON_IsNull(node) || (cJSON_IsNumber(node) && !std::isfinite(node->valuedouble));
}

// Structural equality in member order; a non-finite number prints as null.
bool SameTree(const cJSON *a, const cJSON *b, bool &nonFinite) {
    if (IsNullLike(a) || IsNullLike(b)) {
        // Marks that a non-finite number was seen, so the caller skips cJSON_Compare, which would
        // find a number and a null unequal.
        nonFinite = nonFinite || cJSON_IsNumber(a) || cJSON_IsNumber(b);
        if (!(IsNullLike(a) && IsNullLike(b))) {
            return false;
        }
    } else if ((a->type & 0xFF) != (b->type & 0xFF)) {
        return false;
    }
    // Object members must have equal keys. Array elements and the root have no key on either side.
    if ((a->string == nullptr) != (b->string == nullptr) ||
        (a->string != nullptr && std::strcmp(a->string, b->string) != 0)) {
        return false;
    }
    switch (a->type & 0xFF) {
    case cJSON_Number:
        if (std::isfinite(a->valuedouble)) {
            // Uses a relative tolerance of one DBL_EPSILON of the larger magnitude. Example: 1.0
            // and 1.0+DBL_EPSILON differ by DBL_EPSILON, which is within about 1.0×DBL_EPSILON, so
            // they are equal. 0 and 1e-300 differ by more than 1e-300×DBL_EPSILON, so they are
            // not.
            const double larger = std::fmax(std::fabs(a->valuedouble), std::fabs(b->valuedouble));
            return std::fabs(a->valuedouble - b->valuedouble) <= larger * DBL_EPSILON;
        }
        // Both sides are null-like here, which was already checked above.
        return true;
    case cJSON_String:
        return std::strcmp(a->valuestring, b->valuestring) == 0;
    case cJSON_Array:
    case cJSON_Object: {
        const cJSON *x = a->child;
        const cJSON *y = b->child;
        // Walks both child lists in step, in order. The check after the loop makes an extra
        // element on either side count as a difference.
        for (; x != nullptr && y != nullptr; x = x->next, y = y->next) {
            if (!SameTree(x, y, nonFinite)) {
                return false;
            }
        }
        return x == nullptr && y == nullptr;
    }
    // Null, true and false carry no value beyond their kind, which already matched.
    default:
        return true;
    }
}

// Compares each object member's key with every later key in the same object, and recurses into all
// children, including array elements.
bool HasRepeatedKeys(const cJSON *node) {
    for (const cJSON *child = node->child; child != nullptr; child = child->next) {
        if (cJSON_IsObject(node)) {
            for (const cJSON *later = child->next; later != nullptr; later = later->next) {
                if (std::strcmp(child->string, later->string) == 0) {
                    return true;
                }
            }
        }
        if (HasRepeatedKeys(child)) {
            return true;
        }
    }
    return false;
}

std::string CheckPrintedForms(cJSON *tree) {
    Text formatted;
    Text plain;
    std::size_t formattedLength = 0;
    std::size_t plainLength = 0;
    formatted.text = cJSON_Print(tree, &formattedLength);
    plain.text = cJSON_PrintUnformatted(tree, &plainLength);
    if (formatted.text == nullptr || plain.text == nullptr) {
        return "a parsed tree did not print";
    }
    if (formattedLength != std::strlen(formatted.text) || plainLength != std::strlen(plain.text)) {
        return "printed length differs from the text";
    }

    // Checks each printed form separately: each must parse again and match the original.
    for (const Text *printed : {&formatted, &plain}) {
        Tree again;
        // Requiring the text to end at its terminator makes trailing content after the printed
        // JSON a parse failure.
        again.root = cJSON_ParseWithOpts(printed->text, nullptr, 1);
        if (again.root == nullptr) {
            return std::string("printed text does not parse: ") + printed->text;
        }
        bool nonFinite = false;
        if (!SameTree(tree, again.root, nonFinite)) {
            return std::string("re-parsed tree differs: ") + printed->text;
        }
        // cJSON_Compare looks members up by key, so repeated keys make it unequal by design.
        if (!nonFinite && !HasRepeatedKeys(tree) && !cJSON_Compare(tree, again.root, 1)) {
            return "cJSON_Compare disagrees after a round trip";
        }
    }

    // Formatting adds blanks outside strings only.
    std::string minified(formatted.text);
    // Minify works in place and can only shorten the text. strcmp reads up to its new terminator.
    cJSON_Minify(minified.data());
    if (std::strcmp(minified.c_str(), plain.text) != 0) {
        return "minified formatted text differs from the unformatted one";
    }

    // Preallocated buffers around the needed size: too small fails, enough succeeds, same text.
    for (const bool format : {true, false}) {
        const char *expected = format ? formatted.text : plain.text;
        const std::size_t length = format ? formattedLength : plainLength;
        // Tries sizes from three below the text length to six above it. Example with length 10:
        // sizes 7 to 10 must fail, because there is no room for the terminator. Size 11 may go
        // either way. Sizes 12 to 16 must succeed and match all 11 bytes.
        const std::size_t first = length > 3 ? length - 3 : 0;
        for (std::size_t size = first; size <= length + 6; ++size) {
            std::vector<char> buffer(size);
            const bool ok = cJSON_PrintPreallocated(tree, buffer.data(), static_cast<int>(size), format) != 0;
            // Comparing length+1 bytes also checks the terminator.
            if (ok && (size <= length || std::memcmp(buffer.data(), expected, length + 1) != 0)) {
                return "preallocated print wrote a wrong or oversized text";
            }
            if (!ok && size >= length + 2) {
                return "preallocated print failed with room to spare";
            }
        }
        // The buffered printer grows its buffer as needed, so any starting size, from 0 up to more
        // than enough, must give the same text.
        for (const std::size_t prebuffer : {std::size_t{0}, std::size_t{1}, length / 2, length + 1}) {
            Text buffered;
            buffered.text = cJSON_PrintBuffered(tree, static_cast<int>(prebuffer), format);
            if (buffered.text == nullptr || std::strcmp(buffered.text, expected) != 0) {
                return "buffered print differs";
            }
        }
    }

    Tree copy;
    copy.root = cJSON_Duplicate(tree, 1);
    Text copyText;
    copyText.text = cJSON_PrintUnformatted(copy.root, nullptr);
    if (copyText.text == nullptr || std::strcmp(copyText.text, plain.text) != 0) {
        return "duplicate prints differently";
    }
    Tree shallow;
    shallow.root = cJSON_Duplicate(tree, 0);
    // A non-recursive duplicate keeps no children, even when the original has some.
    if (shallow.root == nullptr || shallow.root->child != nullptr) {
        return "shallow duplicate is wrong";
    }
    return std::string();
}

std::string CheckMinify(const std::uint8_t *data, std::size_t size) {
    // As text: up to the first zero byte.
    std::string text(reinterpret_cast<const char *>(data), size);
    // Cuts the text at the first zero byte, as a C string would.
    text.resize(std::strlen(text.c_str()));
    Tree whole;
    whole.root = cJSON_ParseWithOpts(text.c_str(), nullptr, 1);
    std::string minified = text;
    // Minify runs before the parse result is looked at, so input that does not parse still goes
    // through it.
    cJSON_Minify(minified.data());
    minified.resize(std::strlen(minified.c_str()));
    // Input that is not valid JSON has no tree to compare, and passes.
    if (whole.root == nullptr) {
        return std::string();
    }
    Tree again;
    again.root = cJSON_ParseWithOpts(minified.c_str(), nullptr, 1);
    bool nonFinite = false;
    if (again.root == nullptr || !SameTree(whole.root, again.root, nonFinite)) {
        return "minified text parses differently";
    }
    return std::string();
}

std::string Check(const std::uint8_t *data, std::size_t size) {
    // Exact-size copy without terminator: any read past the end is caught by the sanitizer.
    std::unique_ptr<char[]> exact(new char[size]);
    // The copy is skipped for empty input, where data may be null.
    if (size > 0) {
        std::memcpy(exact.get(), data, size);
    }
    Tree tree;
    tree.root = cJSON_ParseWithLength(exact.get(), size);
    if (tree.root == nullptr) {
        const char *error = cJSON_GetErrorPtr();
        // For non-empty input, the error position must point inside the input. Empty input has no
        // position to check.
        if (size > 0 && (error < exact.get() || error >= exact.get() + size)) {
            return "error position outside the input";
        }
    } else {
        std::string failure = CheckPrintedForms(tree.root);
        if (!failure.empty()) {
            return failure;
        }
    }
    // Works from the original bytes, because it builds its own terminated string.
    return CheckMinify(data, size);
}

} // namespace

std::string CheckJsonInput(const std::uint8_t *data, std::size_t size) {
    // The hooks are installed before the counter is reset, and the default ones come back after
    // the run.
    cJSON_Hooks hooks = {CountingMalloc, CountingFree};
    cJSON_InitHooks(&hooks);
    g_live = 0;
    std::string failure = Check(data, size);
    // Leaks are reported only when every property held, so the first failure is the one returned.
    if (failure.empty() && g_live != 0) {
        failure = "allocations left behind: " + std::to_string(g_live);
    }
    cJSON_InitHooks(nullptr);
    return failure;
}

} // namespace tarn::test
