// Whole-tree operations of the JSON library: duplicate, compare, minify.
#include <cstring>

#include "json_internal.h"

using namespace tarn::json;

namespace {

// `nesting` counts the arrays and objects entered so far, as the parser counts them.
cJSON *Duplicate(const cJSON *item, bool recurse, std::size_t nesting) {
    // A null item gives a null copy, and every later failure also ends in null after deleting the
    // partial copy, so a caller never gets a half-built tree.
    if (item == nullptr) {
        return nullptr;
    }
    cJSON *copy = NewItem();
    if (copy == nullptr) {
        return nullptr;
    }
    // The copy owns its own text and children, so the reference flag is dropped. The const-key
    // flag stays, matching the shared key pointer set below.
    copy->type = item->type & ~cJSON_IsReference;
    copy->valueint = item->valueint;
    copy->valuedouble = item->valuedouble;
    copy->valuelength = item->valuelength;
    if (item->valuestring != nullptr) {
        // A Raw value is copied with the length RawLength reports; every other string is copied by
        // CopyText alone.
        copy->valuestring = (item->type & 0xFF) == cJSON_Raw ? CopyText(item->valuestring, RawLength(item))
                                                             : CopyText(item->valuestring);
        if (copy->valuestring == nullptr) {
            cJSON_Delete(copy);
            return nullptr;
        }
    }
    if (item->string != nullptr) {
        // A key flagged as const is shared, not copied, because the copy keeps that flag.
        copy->string = (item->type & cJSON_StringIsConst) != 0 ? item->string : CopyText(item->string);
        if (copy->string == nullptr) {
            cJSON_Delete(copy);
            return nullptr;
        }
    }
    if (!recurse) {
        return copy;
    }
    // Checked only when recursing. The top item has nesting 0 and its children 1, so an item for
    // which HasNesting holds at CJSON_NESTING_LIMIT levels down makes the whole duplicate fail.
    if (HasNesting(item) && nesting >= CJSON_NESTING_LIMIT) {
        cJSON_Delete(copy);
        return nullptr;
    }
    cJSON *last = nullptr;
    // Children are copied in order into a doubly linked list. A failed child copy deletes the copy
    // together with the children linked so far.
    for (const cJSON *child = item->child; child != nullptr; child = child->next) {
        cJSON *childCopy = Duplicate(child, true, nesting + 1);
        if (childCopy == nullptr) {
            cJSON_Delete(copy);
            return nullptr;
        }
        if (last == nullptr) {
            copy->child = childCopy;
        } else {
            last->next = childCopy;
            childCopy->prev = last;
        }
        last = childCopy;
    }
    // The first child's prev points at the last child, following cJSON's list convention that the
    // head's prev is the tail.
    if (copy->child != nullptr) {
        copy->child->prev = last;
    }
    return copy;
}

bool Compare(const cJSON *a, const cJSON *b, bool caseSensitive, std::size_t nesting) {
    // Only the low byte holds the type, so flag bits such as a reference or a const key never make
    // two items differ.
    if (a == nullptr || b == nullptr || (a->type & 0xFF) != (b->type & 0xFF)) {
        return false;
    }
    const int type = a->type & 0xFF;
    // An unknown type compares unequal, even to itself.
    switch (type) {
    case cJSON_False:
    case cJSON_True:
    case cJSON_NULL:
    case cJSON_Number:
    case cJSON_String:
    case cJSON_Raw:
    case cJSON_Array:
    case cJSON_Object:
        break;
    default:
        return false;
    }
    if (a == b) {
        return true;
    }
    switch (type) {
    case cJSON_False:
    case cJSON_True:
    case cJSON_NULL:
        return true;
    case cJSON_Number:
        return CompareDouble(a->valuedouble, b->valuedouble);
    case cJSON_String:
    case cJSON_Raw:
        // Values compare byte for byte whatever caseSensitive says, since that flag only affects
        // key lookup. A null value string on either side is never equal, even when both are null.
        return a->valuestring != nullptr && b->valuestring != nullptr &&
               std::strcmp(a->valuestring, b->valuestring) == 0;
    default:
        break;
    }
    // Containers at the nesting limit compare unequal rather than being descended.
    if (nesting >= CJSON_NESTING_LIMIT) {
        return false;
    }
    if (type == cJSON_Array) {
        const cJSON *x = a->child;
        const cJSON *y = b->child;
        for (; x != nullptr && y != nullptr; x = x->next, y = y->next) {
            if (!Compare(x, y, caseSensitive, nesting + 1)) {
                return false;
            }
        }
        // Both lists ending together means equal lengths. For [1,2] against [1,2,3], y is left on
        // 3, so x == y is false.
        return x == y;
    }
    for (const cJSON *x = a->child; x != nullptr; x = x->next) {
        // Members are matched by key, using the given case rule, not by position, so member order
        // does not matter.
        const cJSON *y = GetObjectItem(b, x->string, caseSensitive);
        if (y == nullptr || !Compare(x, y, caseSensitive, nesting + 1)) {
            return false;
        }
    }
    // The other way round, so that a subset does not compare equal. A member of b that is the
    // first with its key was compared above already; only later duplicates need a look.
    for (const cJSON *y = b->child; y != nullptr; y = y->next) {
        const cJSON *x = GetObjectItem(a, y->string, caseSensitive);
        if (x == nullptr) {
            return false;
        }
        if (GetObjectItem(b, y->string, caseSensitive) != y && !Compare(y, x, caseSensitive, nesting + 1)) {
            return false;
        }
    }
    return true;
}

} // namespace

extern "C" {

cJSON *cJSON_Duplicate(const cJSON *item, cJSON_bool recurse) {
    return Duplicate(item, recurse != 0, 0);
}

cJSON_bool cJSON_Compare(const cJSON *const a, const cJSON *const b, const cJSON_bool case_sensitive) {
    return Compare(a, b, case_sensitive != 0, 0) ? 1 : 0;
}

void cJSON_Minify(char *json) {
    if (json == nullptr) {
        return;
    }
    // Writing happens in place behind the read pointer. Each step writes no more than it reads, so
    // into never passes json.
    char *into = json;
    while (*json != '\0') {
        switch (*json) {
        case ' ':
        case '\t':
        case '\r':
        case '\n':
            ++json;
            break;
        case '/':
            // A line comment stops before its newline, which the next round drops as whitespace.
            if (json[1] == '/') {
                json += 2;
                while (*json != '\0' && *json != '\n') {
                    ++json;
                }
            } else if (json[1] == '*') {
                json += 2;
                while (*json != '\0' && !(json[0] == '*' && json[1] == '/')) {
                    ++json;
                }
                // An unterminated block comment swallows the rest of the text.
                if (*json != '\0') {
                    json += 2;
                }
            } else {
                ++json;
            }
            break;
        case '"':
            // Strings are copied whole; an escape carries its next character along.
            *into++ = *json++;
            while (*json != '\0' && *json != '"') {
                // The json[1] check keeps a trailing backslash from stepping past the terminator.
                // For "a\"b" the backslash and quote are copied together, so the escaped quote
                // does not end the string.
                if (*json == '\\' && json[1] != '\0') {
                    *into++ = *json++;
                }
                *into++ = *json++;
            }
            // An unterminated string ends at the terminator without a closing quote.
            if (*json == '"') {
                *into++ = *json++;
            }
            break;
        default:
            *into++ = *json++;
            break;
        }
    }
    *into = '\0';
}

} // extern "C"
