#ifndef TARNWICK_CJSON_H
#define TARNWICK_CJSON_H

/*
 * JSON parser, tree and printer (cJSON 1.7.14 interface) with three differences:
 *  - the node carries `valuelength`, the byte length of a raw node's text;
 *  - cJSON_Print and cJSON_PrintUnformatted report the printed length;
 *  - cJSON_CreateRaw_length makes a raw node from a counted text.
 * No reallocation function is ever used: a growing print buffer is always copied.
 */

#include <stddef.h>

#include "tarnwick/export.h"

#ifdef __cplusplus
extern "C" {
#endif

#define CJSON_VERSION_MAJOR 1
#define CJSON_VERSION_MINOR 7
#define CJSON_VERSION_PATCH 14

/* Deepest nesting of arrays and objects that parse, print, duplicate and compare accept. */
#define CJSON_NESTING_LIMIT 1000

#define cJSON_Invalid (0)
#define cJSON_False (1 << 0)
#define cJSON_True (1 << 1)
#define cJSON_NULL (1 << 2)
#define cJSON_Number (1 << 3)
#define cJSON_String (1 << 4)
#define cJSON_Array (1 << 5)
#define cJSON_Object (1 << 6)
#define cJSON_Raw (1 << 7)
#define cJSON_IsReference 256
#define cJSON_StringIsConst 512

/* One node, 72 bytes on 64-bit targets. */
typedef struct cJSON {
    struct cJSON *next;  /* next sibling */
    struct cJSON *prev;  /* previous sibling; the first child's prev is the last child */
    struct cJSON *child; /* first child of an array or object */
    int type;
    char *valuestring; /* text of a string or raw node */
    int valueint;      /* number saturated to the int range (0 for NaN) */
    double valuedouble;
    size_t valuelength; /* bytes of a raw node's text without the terminator; 0 elsewhere */
    char *string;       /* key of an object member */
} cJSON;

typedef struct cJSON_Hooks {
    void *(*malloc_fn)(size_t sz);
    void (*free_fn)(void *ptr);
} cJSON_Hooks;

typedef int cJSON_bool;

TARNWICK_API const char *cJSON_Version(void);
/* Null hooks, or null members, select malloc and free. Process-wide; set before use. */
TARNWICK_API void cJSON_InitHooks(cJSON_Hooks *hooks);

TARNWICK_API cJSON *cJSON_Parse(const char *value);
TARNWICK_API cJSON *cJSON_ParseWithLength(const char *value, size_t buffer_length);
TARNWICK_API cJSON *cJSON_ParseWithOpts(const char *value, const char **return_parse_end,
                                        cJSON_bool require_null_terminated);
TARNWICK_API cJSON *cJSON_ParseWithLengthOpts(const char *value, size_t buffer_length,
                                              const char **return_parse_end,
                                              cJSON_bool require_null_terminated);

/* Text allocated with the hooks (release with cJSON_free); the length before the terminator is
 * stored through `length` when it is not null. */
TARNWICK_API char *cJSON_Print(const cJSON *item, size_t *length);
TARNWICK_API char *cJSON_PrintUnformatted(const cJSON *item, size_t *length);
TARNWICK_API char *cJSON_PrintBuffered(const cJSON *item, int prebuffer, cJSON_bool fmt);
/* Allow 5 bytes more than the text needs: the printer reserves room for terminators. */
TARNWICK_API cJSON_bool cJSON_PrintPreallocated(cJSON *item, char *buffer, const int length,
                                                const cJSON_bool format);
TARNWICK_API void cJSON_Delete(cJSON *item);

TARNWICK_API int cJSON_GetArraySize(const cJSON *array);
TARNWICK_API cJSON *cJSON_GetArrayItem(const cJSON *array, int index);
TARNWICK_API cJSON *cJSON_GetObjectItem(const cJSON *const object, const char *const string);
TARNWICK_API cJSON *cJSON_GetObjectItemCaseSensitive(const cJSON *const object, const char *const string);
TARNWICK_API cJSON_bool cJSON_HasObjectItem(const cJSON *object, const char *string);
/* Where the last failed parse of the calling thread stopped. */
TARNWICK_API const char *cJSON_GetErrorPtr(void);

TARNWICK_API char *cJSON_GetStringValue(const cJSON *const item);
TARNWICK_API double cJSON_GetNumberValue(const cJSON *const item);

TARNWICK_API cJSON_bool cJSON_IsInvalid(const cJSON *const item);
TARNWICK_API cJSON_bool cJSON_IsFalse(const cJSON *const item);
TARNWICK_API cJSON_bool cJSON_IsTrue(const cJSON *const item);
TARNWICK_API cJSON_bool cJSON_IsBool(const cJSON *const item);
TARNWICK_API cJSON_bool cJSON_IsNull(const cJSON *const item);
TARNWICK_API cJSON_bool cJSON_IsNumber(const cJSON *const item);
TARNWICK_API cJSON_bool cJSON_IsString(const cJSON *const item);
TARNWICK_API cJSON_bool cJSON_IsArray(const cJSON *const item);
TARNWICK_API cJSON_bool cJSON_IsObject(const cJSON *const item);
TARNWICK_API cJSON_bool cJSON_IsRaw(const cJSON *const item);

TARNWICK_API cJSON *cJSON_CreateNull(void);
TARNWICK_API cJSON *cJSON_CreateTrue(void);
TARNWICK_API cJSON *cJSON_CreateFalse(void);
TARNWICK_API cJSON *cJSON_CreateBool(cJSON_bool boolean);
TARNWICK_API cJSON *cJSON_CreateNumber(double num);
TARNWICK_API cJSON *cJSON_CreateString(const char *string);
TARNWICK_API cJSON *cJSON_CreateRaw(const char *raw);
/* Raw node holding `length` bytes of `raw` (zero bytes included); lengths from INT_MAX up fail. */
TARNWICK_API cJSON *cJSON_CreateRaw_length(size_t length, const char *raw);
TARNWICK_API cJSON *cJSON_CreateArray(void);
TARNWICK_API cJSON *cJSON_CreateObject(void);
TARNWICK_API cJSON *cJSON_CreateStringReference(const char *string);
TARNWICK_API cJSON *cJSON_CreateObjectReference(const cJSON *child);
TARNWICK_API cJSON *cJSON_CreateArrayReference(const cJSON *child);
TARNWICK_API cJSON *cJSON_CreateIntArray(const int *numbers, int count);
TARNWICK_API cJSON *cJSON_CreateFloatArray(const float *numbers, int count);
TARNWICK_API cJSON *cJSON_CreateDoubleArray(const double *numbers, int count);
TARNWICK_API cJSON *cJSON_CreateStringArray(const char *const *strings, int count);

/* Adding fails (false) when the item would end up inside itself. */
TARNWICK_API cJSON_bool cJSON_AddItemToArray(cJSON *array, cJSON *item);
TARNWICK_API cJSON_bool cJSON_AddItemToObject(cJSON *object, const char *string, cJSON *item);
TARNWICK_API cJSON_bool cJSON_AddItemToObjectCS(cJSON *object, const char *string, cJSON *item);
TARNWICK_API cJSON_bool cJSON_AddItemReferenceToArray(cJSON *array, cJSON *item);
TARNWICK_API cJSON_bool cJSON_AddItemReferenceToObject(cJSON *object, const char *string, cJSON *item);
TARNWICK_API cJSON_bool cJSON_InsertItemInArray(cJSON *array, int which, cJSON *newitem);

TARNWICK_API cJSON *cJSON_AddNullToObject(cJSON *const object, const char *const name);
TARNWICK_API cJSON *cJSON_AddTrueToObject(cJSON *const object, const char *const name);
TARNWICK_API cJSON *cJSON_AddFalseToObject(cJSON *const object, const char *const name);
TARNWICK_API cJSON *cJSON_AddBoolToObject(cJSON *const object, const char *const name,
                                          const cJSON_bool boolean);
TARNWICK_API cJSON *cJSON_AddNumberToObject(cJSON *const object, const char *const name, const double number);
TARNWICK_API cJSON *cJSON_AddStringToObject(cJSON *const object, const char *const name,
                                            const char *const string);
TARNWICK_API cJSON *cJSON_AddRawToObject(cJSON *const object, const char *const name, const char *const raw);
TARNWICK_API cJSON *cJSON_AddObjectToObject(cJSON *const object, const char *const name);
TARNWICK_API cJSON *cJSON_AddArrayToObject(cJSON *const object, const char *const name);

TARNWICK_API cJSON *cJSON_DetachItemViaPointer(cJSON *parent, cJSON *const item);
TARNWICK_API cJSON *cJSON_DetachItemFromArray(cJSON *array, int which);
TARNWICK_API void cJSON_DeleteItemFromArray(cJSON *array, int which);
TARNWICK_API cJSON *cJSON_DetachItemFromObject(cJSON *object, const char *string);
TARNWICK_API cJSON *cJSON_DetachItemFromObjectCaseSensitive(cJSON *object, const char *string);
TARNWICK_API void cJSON_DeleteItemFromObject(cJSON *object, const char *string);
TARNWICK_API void cJSON_DeleteItemFromObjectCaseSensitive(cJSON *object, const char *string);
TARNWICK_API cJSON_bool cJSON_ReplaceItemViaPointer(cJSON *const parent, cJSON *const item,
                                                    cJSON *replacement);
TARNWICK_API cJSON_bool cJSON_ReplaceItemInArray(cJSON *array, int which, cJSON *newitem);
TARNWICK_API cJSON_bool cJSON_ReplaceItemInObject(cJSON *object, const char *string, cJSON *newitem);
TARNWICK_API cJSON_bool cJSON_ReplaceItemInObjectCaseSensitive(cJSON *object, const char *string,
                                                               cJSON *newitem);

TARNWICK_API cJSON *cJSON_Duplicate(const cJSON *item, cJSON_bool recurse);
TARNWICK_API cJSON_bool cJSON_Compare(const cJSON *const a, const cJSON *const b,
                                      const cJSON_bool case_sensitive);
/* Removes blanks and comments in place. */
TARNWICK_API void cJSON_Minify(char *json);

TARNWICK_API double cJSON_SetNumberHelper(cJSON *object, double number);
TARNWICK_API char *cJSON_SetValuestring(cJSON *object, const char *valuestring);

TARNWICK_API void *cJSON_malloc(size_t size);
TARNWICK_API void cJSON_free(void *object);

#define cJSON_SetIntValue(object, number)                                                                    \
    ((object) ? (object)->valueint = (object)->valuedouble = (number) : (number))
#define cJSON_SetNumberValue(object, number)                                                                 \
    ((object != NULL) ? cJSON_SetNumberHelper(object, (double)number) : (number))
#define cJSON_ArrayForEach(element, array)                                                                   \
    for (element = (array != NULL) ? (array)->child : NULL; element != NULL; element = element->next)

#ifdef __cplusplus
}
#endif

#endif
