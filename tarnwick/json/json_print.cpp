// Printer of the JSON library. The work buffer grows by allocate-copy-release (no reallocation).
#include <array>
#include <climits>
#include <cstring>

#include "json_internal.h"
#include "json_number.h"

using namespace tarn::json;

namespace {

// Starting size of Print's work buffer; Grow sizes up from here.
constexpr std::size_t kFirstBufferSize = 256;

// Output cursor. `buffer` holds `length` bytes, `offset` is where the next write goes, `depth`
// counts the containers open at the moment, `noalloc` marks a caller's buffer that is never
// replaced, and `format` selects the indented layout.
struct PrintBuffer {
    unsigned char *buffer;
    std::size_t length;
    std::size_t offset;
    std::size_t depth;
    bool noalloc;
    bool format;
};

// Grows the buffer for Ensure, or fails.
unsigned char *Grow(PrintBuffer &p, std::size_t needed) {
    // Once a failed allocation has dropped the buffer, every later request fails.
    if (p.buffer == nullptr) {
        return nullptr;
    }
    if (p.length > 0 && p.offset >= p.length) {
        return nullptr;
    }
    // Requests beyond INT_MAX fail before the addition below could overflow.
    if (needed > static_cast<std::size_t>(INT_MAX)) {
        return nullptr;
    }
    // Adds the bytes already written and one for the terminator: offset 250 needing 10 makes 261.
    needed += p.offset + 1;
    if (needed <= p.length) {
        return p.buffer + p.offset;
    }
    if (p.noalloc) {
        return nullptr;
    }
    std::size_t newSize = 0;
    // Up to INT_MAX / 2 the new size is twice the need, so 261 becomes 522; above that it is
    // capped at INT_MAX.
    if (needed > static_cast<std::size_t>(INT_MAX / 2)) {
        if (needed > static_cast<std::size_t>(INT_MAX)) {
            return nullptr;
        }
        newSize = static_cast<std::size_t>(INT_MAX);
    } else {
        newSize = needed * 2;
    }
    auto *grown = static_cast<unsigned char *>(g_hooks.allocate(newSize));
    if (grown == nullptr) {
        // If no larger block is available, the old one is released and the cursor cleared, so
        // later Ensure calls fail at once and no caller frees it a second time.
        g_hooks.deallocate(p.buffer);
        p.buffer = nullptr;
        p.length = 0;
        return nullptr;
    }
    // Copies the text and its terminator, capped at the old size.
    std::memcpy(grown, p.buffer, p.offset + 1 < p.length ? p.offset + 1 : p.length);
    g_hooks.deallocate(p.buffer);
    p.buffer = grown;
    p.length = newSize;
    return grown + p.offset;
}

// Room for `needed` more bytes and a terminator at the offset, or null.
inline unsigned char *Ensure(PrintBuffer &p, std::size_t needed) {
    // Fast path: offset < length - needed is offset + needed < length, written so that it cannot
    // wrap, and it leaves a byte past the needed ones for a terminator.
    if (p.buffer != nullptr && needed < p.length && p.offset < p.length - needed) {
        return p.buffer + p.offset;
    }
    return Grow(p, needed);
}

bool PrintLiteral(PrintBuffer &p, const char *text, std::size_t length) {
    unsigned char *out = Ensure(p, length + 1);
    if (out == nullptr) {
        return false;
    }
    // The terminator is copied too, but the offset skips only the text, so the next write
    // overwrites it.
    std::memcpy(out, text, length + 1);
    p.offset += length;
    return true;
}

[[gnu::always_inline]] inline bool PrintNumber(const cJSON *item, PrintBuffer &p) {
    // Straight into the work buffer when it has room for the formatter's widest writes; a
    // caller's preallocated buffer only ever receives the text and its terminator.
    if (!p.noalloc && p.buffer != nullptr && p.offset < p.length && p.length - p.offset > kNumberTextSize) {
        unsigned char *out = p.buffer + p.offset;
        const std::size_t length = FormatNumber(item->valuedouble, reinterpret_cast<char *>(out));
        out[length] = '\0';
        p.offset += length;
        return true;
    }
    // Otherwise the text is built on the stack first, so Ensure asks only for its exact length.
    char text[kNumberTextSize];
    const std::size_t length = FormatNumber(item->valuedouble, text);
    unsigned char *out = Ensure(p, length + 1);
    if (out == nullptr) {
        return false;
    }
    std::memcpy(out, text, length);
    out[length] = '\0';
    p.offset += length;
    return true;
}

// Bytes an escape adds to a character: one for the short escapes, five for \u00XX.
constexpr auto kEscapeExtra = [] {
    std::array<unsigned char, 256> extra{};
    for (int c = 0; c < 32; ++c) {
        extra[c] = 5;
    }
    for (const unsigned char c : {'"', '\\', '\b', '\f', '\n', '\r', '\t'}) {
        extra[c] = 1;
    }
    return extra;
}();

bool PrintStringPtr(const unsigned char *input, PrintBuffer &p) {
    if (input == nullptr) {
        return PrintLiteral(p, "\"\"", 2);
    }
    // The first pass sizes the output so that one Ensure covers the whole string: a tab counts one
    // extra byte and byte 0x01 counts five.
    std::size_t escapes = 0;
    const unsigned char *in = input;
    for (; *in != '\0'; ++in) {
        escapes += kEscapeExtra[*in];
    }
    const std::size_t inputLength = static_cast<std::size_t>(in - input);
    const std::size_t outputLength = inputLength + escapes;
    unsigned char *out = Ensure(p, outputLength + 2 + 1);
    if (out == nullptr) {
        return false;
    }
    *out++ = '"';
    if (escapes == 0) {
        std::memcpy(out, input, inputLength);
        out += inputLength;
    } else {
        static const char kHex[] = "0123456789abcdef";
        for (in = input; *in != '\0'; ++in) {
            const unsigned char c = *in;
            // Bytes from 0x80 up, such as UTF-8 sequences, pass through unescaped.
            if (c > 31 && c != '"' && c != '\\') {
                *out++ = c;
                continue;
            }
            *out++ = '\\';
            switch (c) {
            case '\\':
                *out++ = '\\';
                break;
            case '"':
                *out++ = '"';
                break;
            case '\b':
                *out++ = 'b';
                break;
            case '\f':
                *out++ = 'f';
                break;
            case '\n':
                *out++ = 'n';
                break;
            case '\r':
                *out++ = 'r';
                break;
            case '\t':
                *out++ = 't';
                break;
            default:
                *out++ = 'u';
                *out++ = '0';
                *out++ = '0';
                *out++ = static_cast<unsigned char>(kHex[c >> 4]);
                *out++ = static_cast<unsigned char>(kHex[c & 0xF]);
                break;
            }
        }
    }
    *out++ = '"';
    *out = '\0';
    // The offset lands on the closing terminator.
    p.offset += outputLength + 2;
    return true;
}

// Every printer leaves the offset at the terminator of what it wrote. The dispatch is inlined into
// the containers' loops, which stay calls of their own: a scalar element costs no call frame.
[[gnu::always_inline]] inline bool PrintValue(const cJSON *item, PrintBuffer &p, bool asMember);

[[gnu::noinline]] bool PrintArray(const cJSON *item, PrintBuffer &p) {
    // Depth is limited as in the parser, which bounds the recursion through PrintValue.
    if (p.depth >= CJSON_NESTING_LIMIT) {
        return false;
    }
    unsigned char *out = Ensure(p, 1);
    if (out == nullptr) {
        return false;
    }
    *out = '[';
    ++p.offset;
    ++p.depth;
    for (const cJSON *element = item->child; element != nullptr; element = element->next) {
        if (!PrintValue(element, p, false)) {
            return false;
        }
        if (element->next != nullptr) {
            // Elements are separated by ", " when formatting and by "," otherwise; arrays never
            // break lines.
            const std::size_t length = p.format ? 2 : 1;
            out = Ensure(p, length + 1);
            if (out == nullptr) {
                return false;
            }
            *out++ = ',';
            if (p.format) {
                *out++ = ' ';
            }
            *out = '\0';
            p.offset += length;
        }
    }
    out = Ensure(p, 2);
    if (out == nullptr) {
        return false;
    }
    *out++ = ']';
    *out = '\0';
    ++p.offset;
    --p.depth;
    return true;
}

[[gnu::noinline]] bool PrintObject(const cJSON *item, PrintBuffer &p) {
    if (p.depth >= CJSON_NESTING_LIMIT) {
        return false;
    }
    std::size_t length = p.format ? 2 : 1;
    unsigned char *out = Ensure(p, length + 1);
    if (out == nullptr) {
        return false;
    }
    *out++ = '{';
    // Depth rises before the members are written, so they are indented one tab deeper than the
    // braces.
    ++p.depth;
    if (p.format) {
        *out++ = '\n';
    }
    p.offset += length;

    for (const cJSON *member = item->child; member != nullptr; member = member->next) {
        if (p.format) {
            // One tab per open container: a member of the top object gets one tab, a member of an
            // object nested in it two.
            out = Ensure(p, p.depth);
            if (out == nullptr) {
                return false;
            }
            std::memset(out, '\t', p.depth);
            p.offset += p.depth;
        }
        // A member without a key prints as "".
        if (!PrintStringPtr(reinterpret_cast<const unsigned char *>(member->string), p)) {
            return false;
        }

        length = p.format ? 2 : 1;
        // Nothing is terminated here, because the value is written straight after the colon and
        // ends with its own terminator.
        out = Ensure(p, length);
        if (out == nullptr) {
            return false;
        }
        *out++ = ':';
        if (p.format) {
            *out++ = '\t';
        }
        p.offset += length;

        if (!PrintValue(member, p, true)) {
            return false;
        }

        // A comma goes only between members, and a newline after each member when formatting.
        length = (p.format ? 1u : 0u) + (member->next != nullptr ? 1u : 0u);
        out = Ensure(p, length + 1);
        if (out == nullptr) {
            return false;
        }
        if (member->next != nullptr) {
            *out++ = ',';
        }
        if (p.format) {
            *out++ = '\n';
        }
        *out = '\0';
        p.offset += length;
    }

    // The closing line gets depth - 1 tabs, the brace and a terminator. Formatted {"a":1} at the
    // top becomes "{", newline, tab, "a":, tab, 1, newline, "}".
    out = Ensure(p, p.format ? p.depth + 1 : 2);
    if (out == nullptr) {
        return false;
    }
    if (p.format) {
        std::memset(out, '\t', p.depth - 1);
        out += p.depth - 1;
    }
    *out++ = '}';
    *out = '\0';
    p.offset += (p.format ? p.depth - 1 : 0) + 1;
    --p.depth;
    return true;
}

// A raw value is copied with its terminator. As an object member the output continues after
// its full length (zero bytes inside stay); elsewhere at the first zero, as after other values.
bool PrintRaw(const cJSON *item, PrintBuffer &p, bool asMember) {
    if (item->valuestring == nullptr) {
        return false;
    }
    const std::size_t length = RawLength(item);
    unsigned char *out = Ensure(p, length + 1);
    if (out == nullptr) {
        return false;
    }
    std::memcpy(out, item->valuestring, length);
    out[length] = '\0';
    // Example: valuelength 3 over the bytes '1', zero, '2'. As a member the offset grows by 3;
    // elsewhere it grows by 1 and the next write covers the rest.
    p.offset += asMember ? length : std::strlen(reinterpret_cast<const char *>(out));
    return true;
}

[[gnu::always_inline]] inline bool PrintValue(const cJSON *item, PrintBuffer &p, bool asMember) {
    if (item == nullptr) {
        return false;
    }
    // Only the low eight bits choose the printer, so flag bits above them are ignored; any other
    // type fails the whole print.
    switch (item->type & 0xFF) {
    case cJSON_NULL:
        return PrintLiteral(p, "null", 4);
    case cJSON_False:
        return PrintLiteral(p, "false", 5);
    case cJSON_True:
        return PrintLiteral(p, "true", 4);
    case cJSON_Number:
        return PrintNumber(item, p);
    case cJSON_Raw:
        return PrintRaw(item, p, asMember);
    case cJSON_String:
        return PrintStringPtr(reinterpret_cast<const unsigned char *>(item->valuestring), p);
    case cJSON_Array:
        return PrintArray(item, p);
    case cJSON_Object:
        return PrintObject(item, p);
    default:
        return false;
    }
}

char *Print(const cJSON *item, bool format, size_t *length) {
    PrintBuffer p = {};
    p.buffer = static_cast<unsigned char *>(g_hooks.allocate(kFirstBufferSize));
    p.length = kFirstBufferSize;
    p.format = format;
    char *printed = nullptr;
    if (p.buffer != nullptr && PrintValue(item, p, false)) {
        // offset + 1 bytes hold the text and its terminator; the length reported excludes the
        // terminator.
        printed = static_cast<char *>(g_hooks.allocate(p.offset + 1));
        if (printed != nullptr) {
            std::memcpy(printed, p.buffer, p.offset < p.length ? p.offset + 1 : p.length);
            printed[p.offset] = '\0';
            if (length != nullptr) {
                *length = p.offset;
            }
        }
    }
    // The work buffer is released on every path unless Grow already released it.
    if (p.buffer != nullptr) {
        g_hooks.deallocate(p.buffer);
    }
    return printed;
}

} // namespace

extern "C" {

char *cJSON_Print(const cJSON *item, size_t *length) {
    return Print(item, true, length);
}

char *cJSON_PrintUnformatted(const cJSON *item, size_t *length) {
    return Print(item, false, length);
}

// prebuffer is only the starting size. The buffer grows as needed and is returned itself, so it
// may be larger than the text.
char *cJSON_PrintBuffered(const cJSON *item, int prebuffer, cJSON_bool fmt) {
    if (prebuffer < 0) {
        return nullptr;
    }
    PrintBuffer p = {};
    p.buffer = static_cast<unsigned char *>(g_hooks.allocate(static_cast<std::size_t>(prebuffer)));
    if (p.buffer == nullptr) {
        return nullptr;
    }
    p.length = static_cast<std::size_t>(prebuffer);
    p.format = fmt != 0;
    if (!PrintValue(item, p, false)) {
        // A failed Grow has already released the buffer and cleared it.
        if (p.buffer != nullptr) {
            g_hooks.deallocate(p.buffer);
        }
        return nullptr;
    }
    return reinterpret_cast<char *>(p.buffer);
}

// Prints into the caller's buffer without ever reallocating. Each write also reserves room for a
// terminator, and when the buffer runs short the call returns 0 and leaves partial output behind.
cJSON_bool cJSON_PrintPreallocated(cJSON *item, char *buffer, const int length, const cJSON_bool format) {
    if (length < 0 || buffer == nullptr) {
        return 0;
    }
    PrintBuffer p = {};
    p.buffer = reinterpret_cast<unsigned char *>(buffer);
    p.length = static_cast<std::size_t>(length);
    p.noalloc = true;
    p.format = format != 0;
    return PrintValue(item, p, false) ? 1 : 0;
}

} // extern "C"
