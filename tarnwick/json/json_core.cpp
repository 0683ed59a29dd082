// Hooks, node creation, lookups and the tree edits of the JSON library.
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "json_internal.h"

static_assert(sizeof(cJSON) == 72, "the node record is 72 bytes");

namespace tarn::json {

// Every node, key and text of the library is allocated and released through this pair, which
// starts as the C heap. cJSON_InitHooks can swap it, so memory must be freed through the same pair
// that allocated it.
Hooks g_hooks = {std::malloc, std::free};

// Allocates one node through the hook and zeroes every byte, so the new node has type 0, no links
// and no strings; returns null when the allocation fails.
cJSON *NewItem() {
    auto *node = static_cast<cJSON *>(g_hooks.allocate(sizeof(cJSON)));
    if (node != nullptr) {
        std::memset(node, 0, sizeof(cJSON));
    }
    return node;
}

// Copies exactly length bytes and adds a terminator, so zero bytes inside the range are copied
// too. For example ("abc", 2) allocates 3 bytes holding "ab". Null text or a failed allocation
// gives null.
char *CopyText(const char *text, std::size_t length) {
    if (text == nullptr) {
        return nullptr;
    }
    auto *copy = static_cast<char *>(g_hooks.allocate(length + 1));
    if (copy != nullptr) {
        std::memcpy(copy, text, length);
        copy[length] = '\0';
    }
    return copy;
}

char *CopyText(const char *text) {
    return text == nullptr ? nullptr : CopyText(text, std::strlen(text));
}

// NaN gives 0, values at or past either int limit (infinities included) clamp to that limit, and
// anything else truncates toward zero: 3.9 gives 3, -3.9 gives -3, 1e12 gives INT_MAX.
int SaturateToInt(double number) {
    if (std::isnan(number)) {
        return 0;
    }
    if (number >= INT_MAX) {
        return INT_MAX;
    }
    if (number <= static_cast<double>(INT_MIN)) {
        return INT_MIN;
    }
    return static_cast<int>(number);
}

// Relative tolerance of one epsilon scaled by the larger magnitude. For 1.0 and 1.0+DBL_EPSILON
// the tolerance is just above DBL_EPSILON, so they compare equal. For 0 and any nonzero value the
// tolerance is smaller than the difference, so zero only equals zero.
bool CompareDouble(double a, double b) {
    const double larger = std::fabs(a) > std::fabs(b) ? std::fabs(a) : std::fabs(b);
    return std::fabs(a - b) <= larger * DBL_EPSILON;
}

// A stored nonzero length wins; zero falls back to strlen, so valuestring must be non-null and
// terminated in that case.
std::size_t RawLength(const cJSON *item) {
    return item->valuelength != 0 ? item->valuelength : std::strlen(item->valuestring);
}

// Folds only the ASCII letters A–Z; bytes above 127 are unchanged and no locale is consulted.
static int AsciiLower(unsigned char c) {
    return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c;
}

// Walks both texts while their folded bytes match; reaching a terminator there means both ended
// together. "Key" vs "kEY" is true; "ab" vs "abc" stops at '\0' against 'c' and is false.
static bool EqualIgnoringCase(const char *a, const char *b) {
    if (a == b) {
        return true;
    }
    for (; AsciiLower(static_cast<unsigned char>(*a)) == AsciiLower(static_cast<unsigned char>(*b));
         ++a, ++b) {
        if (*a == '\0') {
            return true;
        }
    }
    return false;
}

// Linear search in child order, so with duplicate keys the earliest member is returned. A null
// object or name gives null.
cJSON *GetObjectItem(const cJSON *object, const char *name, bool caseSensitive) {
    if (object == nullptr || name == nullptr) {
        return nullptr;
    }
    // A member without a key ends the search, as the published library does.
    for (cJSON *member = object->child; member != nullptr && member->string != nullptr;
         member = member->next) {
        const bool same =
            caseSensitive ? std::strcmp(name, member->string) == 0 : EqualIgnoringCase(name, member->string);
        if (same) {
            return member;
        }
    }
    return nullptr;
}

} // namespace tarn::json

using namespace tarn::json;

namespace {

cJSON *NewTyped(int type) {
    cJSON *item = NewItem();
    if (item != nullptr) {
        item->type = type;
    }
    return item;
}

// The first child's prev is kept pointing at the last sibling, so that link usually gives the tail
// in one step. The code walks the list only when prev is null or points at a node that still has a
// next. Example: children A,B,C with A->prev == C and C->next null return C at once.
cJSON *ListTail(cJSON *first) {
    cJSON *last = first->prev;
    if (last == nullptr || last->next != nullptr) {
        for (last = first; last->next != nullptr; last = last->next) {
        }
    }
    return last;
}

// True when `target` lies in the tree below `start` (children and their siblings).
bool Reaches(const cJSON *start, const cJSON *target) {
    // Depth-first walk with an explicit stack instead of recursion: on descending into a child,
    // the node's next sibling is pushed to resume later. The start node's own siblings are
    // searched too. push_back may throw std::bad_alloc, which the caller catches.
    std::vector<const cJSON *> pending;
    const cJSON *node = start;
    for (;;) {
        while (node != nullptr) {
            if (node == target) {
                return true;
            }
            if (node->child != nullptr) {
                if (node->next != nullptr) {
                    pending.push_back(node->next);
                }
                node = node->child;
            } else {
                node = node->next;
            }
        }
        if (pending.empty()) {
            return false;
        }
        node = pending.back();
        pending.pop_back();
    }
}

// An item may join the children of `parent` unless the tree would then contain itself: that
// happens when the item is the parent, or reaches the parent or any of its children.
bool CanAttach(cJSON *parent, const cJSON *item) {
    if (parent == item) {
        return false;
    }
    // Only one node is searched for: the parent's last child, or the parent itself when it has no
    // children. With children A,B under P, an item whose subtree holds B is refused.
    const cJSON *target = parent->child != nullptr ? ListTail(parent->child) : parent;
    if (item == target) {
        return false;
    }
    // An allocation failure during the walk counts as refusal, so the add and replace functions
    // return failure instead of letting an exception cross the C interface.
    try {
        return !Reaches(item->child, target);
    } catch (const std::bad_alloc &) {
        return false;
    }
}

// Keeps the list shape the rest of the file relies on: the last child's next is null and the first
// child's prev points at the last child. A lone child points back at itself. Adding A then B gives
// A.next=B, B.prev=A and A.prev=B. No checks are made here; callers must have run CanAttach where
// needed.
void AppendChild(cJSON *parent, cJSON *item) {
    cJSON *first = parent->child;
    if (first == nullptr) {
        parent->child = item;
        item->prev = item;
        item->next = nullptr;
        return;
    }
    cJSON *last = ListTail(first);
    last->next = item;
    item->prev = last;
    item->next = nullptr;
    first->prev = item;
}

// Fails on null or on a cycle, and the caller then still owns the item. An existing key on the
// item is kept.
bool AddItemToArray(cJSON *array, cJSON *item) {
    if (array == nullptr || item == nullptr || !CanAttach(array, item)) {
        return false;
    }
    AppendChild(array, item);
    return true;
}

// A constant key stores the caller's pointer and sets StringIsConst, so cJSON_Delete never frees
// it and the text must outlive the item. Otherwise the key is copied and the flag cleared. The
// copy is made first, so a failed allocation leaves the item untouched.
bool AddItemToObject(cJSON *object, const char *key, cJSON *item, bool constantKey) {
    if (object == nullptr || key == nullptr || item == nullptr || !CanAttach(object, item)) {
        return false;
    }
    char *newKey = nullptr;
    int newType = 0;
    if (constantKey) {
        newKey = const_cast<char *>(key);
        newType = item->type | cJSON_StringIsConst;
    } else {
        newKey = CopyText(key);
        if (newKey == nullptr) {
            return false;
        }
        newType = item->type & ~cJSON_StringIsConst;
    }
    // Only a key the item owns is released, and only once the new key is secured.
    if ((item->type & cJSON_StringIsConst) == 0 && item->string != nullptr) {
        g_hooks.deallocate(item->string);
    }
    item->string = newKey;
    item->type = newType;
    AppendChild(object, item);
    return true;
}

// Shallow copy of the whole node, marked IsReference so that cJSON_Delete frees neither its value
// text nor its children. Those stay owned by the original. The key and sibling links are cleared
// so the copy can be attached anywhere.
cJSON *CreateReference(const cJSON *item) {
    if (item == nullptr) {
        return nullptr;
    }
    cJSON *reference = NewItem();
    if (reference == nullptr) {
        return nullptr;
    }
    std::memcpy(reference, item, sizeof(cJSON));
    reference->string = nullptr;
    reference->type |= cJSON_IsReference;
    reference->next = nullptr;
    reference->prev = nullptr;
    return reference;
}

// Walks index steps from the first child; an index past the end gives null, e.g. index 2 on [a,b].
cJSON *GetArrayItem(const cJSON *array, std::size_t index) {
    if (array == nullptr) {
        return nullptr;
    }
    cJSON *item = array->child;
    for (; item != nullptr && index > 0; --index) {
        item = item->next;
    }
    return item;
}

// If the make function returns null or the add is refused, the item is deleted here, so these
// helpers never leak; cJSON_Delete(nullptr) does nothing.
template <class Make> cJSON *AddToObject(cJSON *object, const char *name, Make make) {
    cJSON *item = make();
    if (AddItemToObject(object, name, item, false)) {
        return item;
    }
    cJSON_Delete(item);
    return nullptr;
}

// A negative count or null values give null, and a count of 0 gives an empty array. Elements are
// fresh nodes, so AppendChild is used without the cycle check. Any element that fails to build
// deletes the partial array.
template <class T, class Make> cJSON *CreateArrayOf(const T *values, int count, Make make) {
    if (count < 0 || values == nullptr) {
        return nullptr;
    }
    cJSON *array = cJSON_CreateArray();
    for (int i = 0; array != nullptr && i < count; ++i) {
        cJSON *item = make(values[i]);
        if (item == nullptr) {
            cJSON_Delete(array);
            return nullptr;
        }
        AppendChild(array, item);
    }
    return array;
}

// The replacement gets a copy of the caller's key before the lookup, so the stored key takes the
// caller's spelling even when the match was case-insensitive. If no member matches, the call
// returns 0 and the replacement stays the caller's, keeping its new key.
bool ReplaceInObject(cJSON *object, const char *key, cJSON *replacement, bool caseSensitive) {
    if (replacement == nullptr || key == nullptr) {
        return false;
    }
    char *newKey = CopyText(key);
    if (newKey == nullptr) {
        return false;
    }
    if ((replacement->type & cJSON_StringIsConst) == 0 && replacement->string != nullptr) {
        g_hooks.deallocate(replacement->string);
    }
    replacement->string = newKey;
    replacement->type &= ~cJSON_StringIsConst;
    return cJSON_ReplaceItemViaPointer(object, GetObjectItem(object, key, caseSensitive), replacement) != 0;
}

} // namespace

extern "C" {

const char *cJSON_Version(void) {
    return "1.7.14";
}

// Resets to malloc and free first, so a null argument restores the defaults and a null member
// keeps the default for that function only.
void cJSON_InitHooks(cJSON_Hooks *hooks) {
    g_hooks.allocate = std::malloc;
    g_hooks.deallocate = std::free;
    if (hooks == nullptr) {
        return;
    }
    if (hooks->malloc_fn != nullptr) {
        g_hooks.allocate = hooks->malloc_fn;
    }
    if (hooks->free_fn != nullptr) {
        g_hooks.deallocate = hooks->free_fn;
    }
}

void *cJSON_malloc(size_t size) {
    return g_hooks.allocate(size);
}

void cJSON_free(void *object) {
    g_hooks.deallocate(object);
}

// Iterative, so that a deep tree cannot exhaust the stack: the children of a node are spliced
// in front of its remaining siblings.
void cJSON_Delete(cJSON *item) {
    while (item != nullptr) {
        cJSON *next = item->next;
        // Reference nodes are skipped here because their children are borrowed. For other nodes,
        // the child list's tail is linked to the remaining siblings so the same loop frees them
        // next. A with children X,Y followed by B is freed in the order A, X, Y, B.
        if ((item->type & cJSON_IsReference) == 0 && item->child != nullptr) {
            cJSON *last = item->child;
            while (last->next != nullptr) {
                last = last->next;
            }
            last->next = next;
            next = item->child;
        }
        if ((item->type & cJSON_IsReference) == 0 && item->valuestring != nullptr) {
            g_hooks.deallocate(item->valuestring);
        }
        // A constant key belongs to the caller and is not freed.
        if ((item->type & cJSON_StringIsConst) == 0 && item->string != nullptr) {
            g_hooks.deallocate(item->string);
        }
        g_hooks.deallocate(item);
        item = next;
    }
}

// Counts with size_t and converts to int at the end.
int cJSON_GetArraySize(const cJSON *array) {
    if (array == nullptr) {
        return 0;
    }
    std::size_t size = 0;
    for (const cJSON *child = array->child; child != nullptr; child = child->next) {
        ++size;
    }
    return static_cast<int>(size);
}

cJSON *cJSON_GetArrayItem(const cJSON *array, int index) {
    return index < 0 ? nullptr : GetArrayItem(array, static_cast<std::size_t>(index));
}

// Matches keys without regard to ASCII case; the CaseSensitive variant below uses strcmp.
cJSON *cJSON_GetObjectItem(const cJSON *const object, const char *const string) {
    return GetObjectItem(object, string, false);
}

cJSON *cJSON_GetObjectItemCaseSensitive(const cJSON *const object, const char *const string) {
    return GetObjectItem(object, string, true);
}

cJSON_bool cJSON_HasObjectItem(const cJSON *object, const char *string) {
    return cJSON_GetObjectItem(object, string) != nullptr ? 1 : 0;
}

char *cJSON_GetStringValue(const cJSON *const item) {
    return cJSON_IsString(item) ? item->valuestring : nullptr;
}

// A non-number or null item gives NaN, so callers must test with isnan rather than compare.
double cJSON_GetNumberValue(const cJSON *const item) {
    return cJSON_IsNumber(item) ? item->valuedouble : NAN;
}

// Only the low 8 bits of type are compared exactly, so any bits set above them do not change the
// result.
#define TARN_IS_TYPE(name, mask)                                                                             \
    cJSON_bool name(const cJSON *const item) {                                                               \
        return item != nullptr && (item->type & 0xFF) == (mask) ? 1 : 0;                                     \
    }
TARN_IS_TYPE(cJSON_IsInvalid, cJSON_Invalid)
TARN_IS_TYPE(cJSON_IsFalse, cJSON_False)
TARN_IS_TYPE(cJSON_IsTrue, cJSON_True)
TARN_IS_TYPE(cJSON_IsNull, cJSON_NULL)
TARN_IS_TYPE(cJSON_IsNumber, cJSON_Number)
TARN_IS_TYPE(cJSON_IsString, cJSON_String)
TARN_IS_TYPE(cJSON_IsArray, cJSON_Array)
TARN_IS_TYPE(cJSON_IsObject, cJSON_Object)
TARN_IS_TYPE(cJSON_IsRaw, cJSON_Raw)
#undef TARN_IS_TYPE

cJSON_bool cJSON_IsBool(const cJSON *const item) {
    // Unlike the exact tests above, any overlap with either mask counts.
    return item != nullptr && (item->type & (cJSON_True | cJSON_False)) != 0 ? 1 : 0;
}

cJSON *cJSON_CreateNull(void) {
    return NewTyped(cJSON_NULL);
}

cJSON *cJSON_CreateTrue(void) {
    return NewTyped(cJSON_True);
}

cJSON *cJSON_CreateFalse(void) {
    return NewTyped(cJSON_False);
}

cJSON *cJSON_CreateBool(cJSON_bool boolean) {
    return NewTyped(boolean ? cJSON_True : cJSON_False);
}

// valueint is the saturated copy: 7.9 stores 7, 2.5e10 stores INT_MAX.
cJSON *cJSON_CreateNumber(double num) {
    cJSON *item = NewTyped(cJSON_Number);
    if (item != nullptr) {
        item->valuedouble = num;
        item->valueint = SaturateToInt(num);
    }
    return item;
}

// A null string fails the copy, so the half-built node is deleted and null returned.
cJSON *cJSON_CreateString(const char *string) {
    cJSON *item = NewTyped(cJSON_String);
    if (item != nullptr) {
        item->valuestring = CopyText(string);
        if (item->valuestring == nullptr) {
            cJSON_Delete(item);
            return nullptr;
        }
    }
    return item;
}

cJSON *cJSON_CreateRaw(const char *raw) {
    return raw == nullptr ? nullptr : cJSON_CreateRaw_length(std::strlen(raw), raw);
}

// Copies exactly length bytes, so raw need not end there. Lengths of INT_MAX or more are refused.
// A zero length stores 0, and RawLength then measures the empty copy with strlen.
cJSON *cJSON_CreateRaw_length(size_t length, const char *raw) {
    if (raw == nullptr || length >= static_cast<size_t>(INT_MAX)) {
        return nullptr;
    }
    cJSON *item = NewTyped(cJSON_Raw);
    if (item != nullptr) {
        item->valuelength = length;
        item->valuestring = CopyText(raw, length);
        if (item->valuestring == nullptr) {
            cJSON_Delete(item);
            return nullptr;
        }
    }
    return item;
}

cJSON *cJSON_CreateArray(void) {
    return NewTyped(cJSON_Array);
}

cJSON *cJSON_CreateObject(void) {
    return NewTyped(cJSON_Object);
}

// The text is neither copied nor freed by cJSON_Delete; it must outlive the node.
cJSON *cJSON_CreateStringReference(const char *string) {
    cJSON *item = NewTyped(cJSON_String | cJSON_IsReference);
    if (item != nullptr) {
        item->valuestring = const_cast<char *>(string);
    }
    return item;
}

// The child list is borrowed: cJSON_Delete skips the children of reference nodes.
cJSON *cJSON_CreateObjectReference(const cJSON *child) {
    cJSON *item = NewTyped(cJSON_Object | cJSON_IsReference);
    if (item != nullptr) {
        item->child = const_cast<cJSON *>(child);
    }
    return item;
}

cJSON *cJSON_CreateArrayReference(const cJSON *child) {
    cJSON *item = NewTyped(cJSON_Array | cJSON_IsReference);
    if (item != nullptr) {
        item->child = const_cast<cJSON *>(child);
    }
    return item;
}

cJSON *cJSON_CreateIntArray(const int *numbers, int count) {
    return CreateArrayOf(numbers, count, [](int n) { return cJSON_CreateNumber(n); });
}

cJSON *cJSON_CreateFloatArray(const float *numbers, int count) {
    return CreateArrayOf(numbers, count, [](float n) { return cJSON_CreateNumber(static_cast<double>(n)); });
}

cJSON *cJSON_CreateDoubleArray(const double *numbers, int count) {
    return CreateArrayOf(numbers, count, [](double n) { return cJSON_CreateNumber(n); });
}

cJSON *cJSON_CreateStringArray(const char *const *strings, int count) {
    return CreateArrayOf(strings, count, [](const char *s) { return cJSON_CreateString(s); });
}

cJSON_bool cJSON_AddItemToArray(cJSON *array, cJSON *item) {
    return AddItemToArray(array, item) ? 1 : 0;
}

cJSON_bool cJSON_AddItemToObject(cJSON *object, const char *string, cJSON *item) {
    return AddItemToObject(object, string, item, false) ? 1 : 0;
}

// The key is stored as given and flagged constant, so it must outlive the item.
cJSON_bool cJSON_AddItemToObjectCS(cJSON *object, const char *string, cJSON *item) {
    return AddItemToObject(object, string, item, true) ? 1 : 0;
}

// A null item makes CreateReference return null; the add then fails and deleting null does
// nothing. On failure only the reference is freed, never the original.
cJSON_bool cJSON_AddItemReferenceToArray(cJSON *array, cJSON *item) {
    if (array == nullptr) {
        return 0;
    }
    cJSON *reference = CreateReference(item);
    if (AddItemToArray(array, reference)) {
        return 1;
    }
    cJSON_Delete(reference);
    return 0;
}

cJSON_bool cJSON_AddItemReferenceToObject(cJSON *object, const char *string, cJSON *item) {
    if (object == nullptr || string == nullptr) {
        return 0;
    }
    cJSON *reference = CreateReference(item);
    if (AddItemToObject(object, string, reference, false)) {
        return 1;
    }
    cJSON_Delete(reference);
    return 0;
}

// Inserts before the item now at that index; an index past the end appends instead.
cJSON_bool cJSON_InsertItemInArray(cJSON *array, int which, cJSON *newitem) {
    if (which < 0 || array == nullptr || newitem == nullptr) {
        return 0;
    }
    cJSON *after = GetArrayItem(array, static_cast<std::size_t>(which));
    if (after == nullptr) {
        return AddItemToArray(array, newitem) ? 1 : 0;
    }
    // Refuses a cycle, and a found item that is not the head yet has no prev link.
    if (!CanAttach(array, newitem) || (after != array->child && after->prev == nullptr)) {
        return 0;
    }
    // At the head, the new item takes the old head's prev, the tail, which keeps the first-child
    // invariant. Inserting N at 0 in [A,B] gives N.prev=B, A.prev=N, child=N.
    newitem->next = after;
    newitem->prev = after->prev;
    after->prev = newitem;
    if (after == array->child) {
        array->child = newitem;
    } else {
        newitem->prev->next = newitem;
    }
    return 1;
}

cJSON *cJSON_AddNullToObject(cJSON *const object, const char *const name) {
    return AddToObject(object, name, [] { return cJSON_CreateNull(); });
}

cJSON *cJSON_AddTrueToObject(cJSON *const object, const char *const name) {
    return AddToObject(object, name, [] { return cJSON_CreateTrue(); });
}

cJSON *cJSON_AddFalseToObject(cJSON *const object, const char *const name) {
    return AddToObject(object, name, [] { return cJSON_CreateFalse(); });
}

cJSON *cJSON_AddBoolToObject(cJSON *const object, const char *const name, const cJSON_bool boolean) {
    return AddToObject(object, name, [boolean] { return cJSON_CreateBool(boolean); });
}

cJSON *cJSON_AddNumberToObject(cJSON *const object, const char *const name, const double number) {
    return AddToObject(object, name, [number] { return cJSON_CreateNumber(number); });
}

cJSON *cJSON_AddStringToObject(cJSON *const object, const char *const name, const char *const string) {
    return AddToObject(object, name, [string] { return cJSON_CreateString(string); });
}

cJSON *cJSON_AddRawToObject(cJSON *const object, const char *const name, const char *const raw) {
    return AddToObject(object, name, [raw] { return cJSON_CreateRaw(raw); });
}

cJSON *cJSON_AddObjectToObject(cJSON *const object, const char *const name) {
    return AddToObject(object, name, [] { return cJSON_CreateObject(); });
}

cJSON *cJSON_AddArrayToObject(cJSON *const object, const char *const name) {
    return AddToObject(object, name, [] { return cJSON_CreateArray(); });
}

// The item must be a child of parent. Beyond the prev link this is not checked.
cJSON *cJSON_DetachItemViaPointer(cJSON *parent, cJSON *const item) {
    if (parent == nullptr || item == nullptr || parent->child == nullptr ||
        (item != parent->child && item->prev == nullptr)) {
        return nullptr;
    }
    if (item != parent->child) {
        item->prev->next = item->next;
    }
    // When the head is removed this hands the tail pointer to the new head: detaching A from
    // [A,B,C] sets B.prev=C.
    if (item->next != nullptr) {
        item->next->prev = item->prev;
    }
    // Removing a non-head tail moves the head's prev back: detaching C from [A,B,C] sets A.prev=B.
    // A lone child leaves parent->child null.
    if (item == parent->child) {
        parent->child = item->next;
    } else if (item->next == nullptr) {
        parent->child->prev = item->prev;
    }
    // The detached item keeps its key and subtree and now belongs to the caller.
    item->prev = nullptr;
    item->next = nullptr;
    return item;
}

cJSON *cJSON_DetachItemFromArray(cJSON *array, int which) {
    if (which < 0) {
        return nullptr;
    }
    return cJSON_DetachItemViaPointer(array, GetArrayItem(array, static_cast<std::size_t>(which)));
}

// An out-of-range index detaches nothing, so nothing is deleted.
void cJSON_DeleteItemFromArray(cJSON *array, int which) {
    cJSON_Delete(cJSON_DetachItemFromArray(array, which));
}

cJSON *cJSON_DetachItemFromObject(cJSON *object, const char *string) {
    return cJSON_DetachItemViaPointer(object, GetObjectItem(object, string, false));
}

cJSON *cJSON_DetachItemFromObjectCaseSensitive(cJSON *object, const char *string) {
    return cJSON_DetachItemViaPointer(object, GetObjectItem(object, string, true));
}

void cJSON_DeleteItemFromObject(cJSON *object, const char *string) {
    cJSON_Delete(cJSON_DetachItemFromObject(object, string));
}

void cJSON_DeleteItemFromObjectCaseSensitive(cJSON *object, const char *string) {
    cJSON_Delete(cJSON_DetachItemFromObjectCaseSensitive(object, string));
}

cJSON_bool cJSON_ReplaceItemViaPointer(cJSON *const parent, cJSON *const item, cJSON *replacement) {
    if (parent == nullptr || replacement == nullptr || item == nullptr || parent->child == nullptr) {
        return 0;
    }
    // Replacing an item with itself reports success and changes nothing.
    if (replacement == item) {
        return 1;
    }
    if (!CanAttach(parent, replacement) || (item != parent->child && item->prev == nullptr)) {
        return 0;
    }
    replacement->next = item->next;
    replacement->prev = item->prev;
    if (replacement->next != nullptr) {
        replacement->next->prev = replacement;
    }
    if (parent->child == item) {
        // A head with no following sibling is the only child, so the replacement's prev points to
        // itself. Otherwise it keeps the inherited tail pointer.
        if (item->prev == item || item->next == nullptr) {
            replacement->prev = replacement;
        }
        parent->child = replacement;
    } else {
        replacement->prev->next = replacement;
        // Replacing the tail updates the head's back-link to the new tail.
        if (replacement->next == nullptr) {
            parent->child->prev = replacement;
        }
    }
    // Links are cleared first because cJSON_Delete follows next and would otherwise free the
    // following siblings.
    item->next = nullptr;
    item->prev = nullptr;
    cJSON_Delete(item);
    return 1;
}

// When the index is out of range the lookup gives null, the call returns 0 and newitem stays the
// caller's.
cJSON_bool cJSON_ReplaceItemInArray(cJSON *array, int which, cJSON *newitem) {
    if (which < 0) {
        return 0;
    }
    return cJSON_ReplaceItemViaPointer(array, GetArrayItem(array, static_cast<std::size_t>(which)), newitem);
}

cJSON_bool cJSON_ReplaceItemInObject(cJSON *object, const char *string, cJSON *newitem) {
    return ReplaceInObject(object, string, newitem, false) ? 1 : 0;
}

cJSON_bool cJSON_ReplaceItemInObjectCaseSensitive(cJSON *object, const char *string, cJSON *newitem) {
    return ReplaceInObject(object, string, newitem, true) ? 1 : 0;
}

// Checks neither null nor type; writes both number fields, e.g. 1e12 stores valueint INT_MAX.
double cJSON_SetNumberHelper(cJSON *object, double number) {
    object->valueint = SaturateToInt(number);
    object->valuedouble = number;
    return number;
}

char *cJSON_SetValuestring(cJSON *object, const char *valuestring) {
    if (object == nullptr || valuestring == nullptr || (object->type & cJSON_String) == 0 ||
        (object->type & cJSON_IsReference) != 0) {
        return nullptr;
    }
    const std::size_t length = std::strlen(valuestring);
    // Capacity is judged by the current text's strlen, not by the allocation. "hello" to "hi"
    // overwrites in place and returns the same pointer; "longer" allocates a copy and frees the
    // old text. If that copy fails, null is returned and the old text stays.
    if (object->valuestring != nullptr && length <= std::strlen(object->valuestring)) {
        // The new text may lie inside the old one.
        std::memmove(object->valuestring, valuestring, length + 1);
        return object->valuestring;
    }
    char *copy = CopyText(valuestring, length);
    if (copy == nullptr) {
        return nullptr;
    }
    if (object->valuestring != nullptr) {
        g_hooks.deallocate(object->valuestring);
    }
    object->valuestring = copy;
    return copy;
}

} // extern "C"
