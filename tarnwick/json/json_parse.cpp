// Parser of the JSON library: bounded reads only, so a counted text needs no terminator.
#include <charconv>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <locale.h>

#include "json_internal.h"

using namespace tarn::json;

namespace {

// Read cursor over the input. `content` holds `length` bytes, `offset` is the next byte to read,
// and `depth` counts the arrays and objects open at the moment, checked against
// CJSON_NESTING_LIMIT.
struct ParseBuffer {
    const unsigned char *content;
    std::size_t length;
    std::size_t offset;
    std::size_t depth;
};

// Where the last failed parse stopped: the start of its input and a byte index into it, which
// cJSON_ParseWithLengthOpts keeps inside the input.
struct ParseError {
    const unsigned char *json;
    std::size_t position;
};

// Each thread sees the error of its own last parse.
thread_local ParseError t_error = {nullptr, 0};

// True when `size` whole bytes from the offset lie inside the input, as needed before comparing a
// literal.
bool CanRead(const ParseBuffer &b, std::size_t size) {
    return b.offset + size <= b.length;
}

// True when the byte `index` places after the offset exists; every single-byte peek goes through
// this, so a counted text without a terminator is never read past its end.
bool CanAccess(const ParseBuffer &b, std::size_t index) {
    return b.offset + index < b.length;
}

const unsigned char *At(const ParseBuffer &b) {
    return b.content + b.offset;
}

// Every byte up to 32 counts as whitespace, including control bytes and the zero terminator that
// cJSON_ParseWithOpts counts into the length.
void SkipWhitespace(ParseBuffer &b) {
    while (CanAccess(b, 0) && At(b)[0] <= 32) {
        ++b.offset;
    }
    // Reaching the end steps back onto the last byte, so the offset stays a valid index. For "1 "
    // plus its terminator (length 3) the offset ends at 2, on the zero that the
    // require_null_terminated check looks for.
    if (b.offset == b.length && b.length > 0) {
        --b.offset;
    }
}

// Declared ahead because ParseContainer and ParseValue call each other for nested values.
bool ParseValue(cJSON *item, ParseBuffer &b);

// Locale-independent fallback for values out of range (overflow to infinity, underflow to 0).
double ParseOutOfRange(const char *text) {
#ifdef _WIN32
    // Built once on first use, so strtod always reads with the C locale's '.' whatever the global
    // locale is.
    static const _locale_t cLocale = _create_locale(LC_ALL, "C");
    return _strtod_l(text, nullptr, cLocale);
#else
    // The POSIX counterpart, also built once; a null base makes newlocale create a fresh locale
    // object.
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return strtod_l(text, nullptr, cLocale);
#endif
}

bool ParseNumber(cJSON *item, ParseBuffer &b) {
    // At most 63 bytes of the number alphabet are copied into a terminated local text; copying
    // stops at the first other byte or at the end of the input.
    char text[64];
    std::size_t count = 0;
    for (; count < sizeof(text) - 1 && CanAccess(b, count); ++count) {
        const unsigned char c = At(b)[count];
        if (!((c >= '0' && c <= '9') || c == '+' || c == '-' || c == 'e' || c == 'E' || c == '.')) {
            break;
        }
        text[count] = static_cast<char>(c);
    }
    text[count] = '\0';

    double number = 0.0;
    // from_chars reads the longest valid prefix: for "1.5e+," it reads "1.5" and stops three bytes
    // in, so the "e+" stays in the input for the caller.
    const auto [end, ec] = std::from_chars(text, text + count, number);
    // Input with no digits, such as a lone "-", fails; an overflowing or underflowing value does
    // not.
    if (ec == std::errc::invalid_argument || end == text) {
        return false;
    }
    // On result_out_of_range from_chars leaves number untouched, so strtod supplies the value
    // instead: a signed infinity for 1e400, and a value at or near zero for 1e-400.
    if (ec == std::errc::result_out_of_range) {
        number = ParseOutOfRange(text);
    }
    item->valuedouble = number;
    item->valueint = SaturateToInt(number);
    item->type = cJSON_Number;
    // Only the bytes from_chars consumed are skipped, not the whole copied run.
    b.offset += static_cast<std::size_t>(end - text);
    return true;
}

// Reads exactly four hex digits of either case, most significant first, so "00e9" gives 0xE9. A
// non-hex byte clears ok, but the loop still runs to four, so callers must test ok rather than the
// value.
unsigned ParseHex4(const unsigned char *hex, bool &ok) {
    unsigned value = 0;
    for (int i = 0; i < 4; ++i) {
        const unsigned char c = hex[i];
        value <<= 4;
        if (c >= '0' && c <= '9') {
            value += c - '0';
        } else if (c >= 'A' && c <= 'F') {
            value += 10u + c - 'A';
        } else if (c >= 'a' && c <= 'f') {
            value += 10u + c - 'a';
        } else {
            ok = false;
        }
    }
    return value;
}

// Converts \uXXXX (with a following low surrogate when the first is a high one) to UTF-8.
// Returns the length of the escape in the input, 0 when it is invalid.
unsigned char Utf16ToUtf8(const unsigned char *sequence, const unsigned char *end, unsigned char *&output) {
    if (end - sequence < 6) {
        return 0;
    }
    bool ok = true;
    const unsigned first = ParseHex4(sequence + 2, ok);
    // A low surrogate is accepted only after a high one, so one standing first is rejected.
    if (!ok || (first >= 0xDC00 && first <= 0xDFFF)) {
        return 0;
    }
    unsigned long codepoint = first;
    unsigned char length = 6;
    if (first >= 0xD800 && first <= 0xDBFF) {
        const unsigned char *second = sequence + 6;
        if (end - second < 6 || second[0] != '\\' || second[1] != 'u') {
            return 0;
        }
        const unsigned low = ParseHex4(second + 2, ok);
        if (!ok || low < 0xDC00 || low > 0xDFFF) {
            return 0;
        }
        codepoint = 0x10000 + (((first & 0x3FFul) << 10) | (low & 0x3FFul));
        length = 12;
    }

    int bytes = 0;
    unsigned char firstMark = 0;
    if (codepoint < 0x80) {
        bytes = 1;
    } else if (codepoint < 0x800) {
        bytes = 2;
        firstMark = 0xC0;
    } else if (codepoint < 0x10000) {
        bytes = 3;
        firstMark = 0xE0;
    } else {
        bytes = 4;
        firstMark = 0xF0;
    }
    // Fills the continuation bytes from the last one back, each 10 followed by the low six bits.
    // For 0xE9 this writes 0xA9 and leaves 3, so the lead byte becomes 0xC3.
    for (int i = bytes - 1; i > 0; --i) {
        output[i] = static_cast<unsigned char>((codepoint | 0x80) & 0xBF);
        codepoint >>= 6;
    }
    output[0] = static_cast<unsigned char>(bytes > 1 ? (codepoint | firstMark) & 0xFF : codepoint & 0x7F);
    output += bytes;
    // Each escape writes fewer bytes than it reads (6 in, at most 3 out; 12 in, 4 out), which
    // keeps the output inside the allocation.
    return length;
}

// Parses a string at the offset into item->valuestring.
bool ParseString(cJSON *item, ParseBuffer &b) {
    const unsigned char *input = At(b) + 1;
    const unsigned char *inputEnd = At(b) + 1;
    unsigned char *output = nullptr;
    unsigned char *out = nullptr;

    if (At(b)[0] != '"') {
        goto fail;
    }
    {
        // This block scopes these variables so that the gotos to fail do not jump past their
        // initialisation, which C++ forbids.
        std::size_t skipped = 0;
        while (static_cast<std::size_t>(inputEnd - b.content) < b.length && *inputEnd != '"') {
            // A backslash and the byte after it are skipped together, so an escaped quote does not
            // end the string; a backslash as the last byte fails.
            if (inputEnd[0] == '\\') {
                if (static_cast<std::size_t>(inputEnd + 1 - b.content) >= b.length) {
                    goto fail;
                }
                ++skipped;
                ++inputEnd;
            }
            ++inputEnd;
        }
        if (static_cast<std::size_t>(inputEnd - b.content) >= b.length || *inputEnd != '"') {
            goto fail;
        }
        // This is an upper bound on the decoded size. For the content a\nb (4 bytes), inputEnd -
        // At(b) is 5 (the opening quote included) and one is skipped, giving 4, and 5 bytes are
        // allocated; decoding needs 3 plus the terminator.
        const std::size_t allocation = static_cast<std::size_t>(inputEnd - At(b)) - skipped;
        output = static_cast<unsigned char *>(g_hooks.allocate(allocation + 1));
        if (output == nullptr) {
            goto fail;
        }
    }

    out = output;
    while (input < inputEnd) {
        if (*input != '\\') {
            *out++ = *input++;
            continue;
        }
        unsigned char sequenceLength = 2;
        // Any byte after a backslash other than these escapes fails the string.
        switch (input[1]) {
        case 'b':
            *out++ = '\b';
            break;
        case 'f':
            *out++ = '\f';
            break;
        case 'n':
            *out++ = '\n';
            break;
        case 'r':
            *out++ = '\r';
            break;
        case 't':
            *out++ = '\t';
            break;
        case '"':
        case '\\':
        case '/':
            *out++ = input[1];
            break;
        case 'u':
            sequenceLength = Utf16ToUtf8(input, inputEnd, out);
            if (sequenceLength == 0) {
                goto fail;
            }
            break;
        default:
            goto fail;
        }
        input += sequenceLength;
    }
    *out = '\0';

    item->type = cJSON_String;
    item->valuestring = reinterpret_cast<char *>(output);
    // Success leaves the offset just past the closing quote.
    b.offset = static_cast<std::size_t>(inputEnd - b.content) + 1;
    return true;

fail:
    if (output != nullptr) {
        g_hooks.deallocate(output);
    }
    // The offset marks where decoding stopped and becomes the error position; if the scan itself
    // failed, that is one byte past the start.
    b.offset = static_cast<std::size_t>(input - b.content);
    return false;
}

// Shared walk of arrays and objects: `close` ends the container; members carry keys.
bool ParseContainer(cJSON *item, ParseBuffer &b, unsigned char close, bool members) {
    cJSON *head = nullptr;
    cJSON *current = nullptr;

    // Nesting deeper than CJSON_NESTING_LIMIT is refused, which bounds the recursion through
    // ParseValue.
    if (b.depth >= CJSON_NESTING_LIMIT) {
        return false;
    }
    ++b.depth;
    ++b.offset; // the opening bracket, checked by the caller
    SkipWhitespace(b);
    // An empty container goes straight to success with a null child.
    if (CanAccess(b, 0) && At(b)[0] == close) {
        goto success;
    }
    if (!CanAccess(b, 0)) {
        --b.offset;
        goto fail;
    }
    --b.offset; // back to the character before the first element
    do {
        // Each node is linked into the list before its value is parsed, so cJSON_Delete(head) on
        // failure also frees a half-filled node.
        cJSON *node = NewItem();
        if (node == nullptr) {
            goto fail;
        }
        if (head == nullptr) {
            head = current = node;
        } else {
            current->next = node;
            node->prev = current;
            current = node;
        }
        // Steps over the byte before each element: the opening bracket on the first round and the
        // comma after that.
        ++b.offset;
        SkipWhitespace(b);
        if (members) {
            if (!CanAccess(b, 0) || !ParseString(current, b)) {
                goto fail;
            }
            SkipWhitespace(b);
            // The key is moved from valuestring to string, which leaves valuestring free for the
            // member's value.
            current->string = current->valuestring;
            current->valuestring = nullptr;
            if (!CanAccess(b, 0) || At(b)[0] != ':') {
                goto fail;
            }
            ++b.offset;
            SkipWhitespace(b);
        }
        if (!ParseValue(current, b)) {
            goto fail;
        }
        SkipWhitespace(b);
    } while (CanAccess(b, 0) && At(b)[0] == ',');

    // "[1 2]" fails here; "[1,]" already failed in ParseValue on the ']'.
    if (!CanAccess(b, 0) || At(b)[0] != close) {
        goto fail;
    }

success:
    --b.depth;
    if (head != nullptr) {
        // The first child's prev points at the last child, which gives the list its tail; the last
        // child's next stays null.
        head->prev = current;
    }
    item->type = members ? cJSON_Object : cJSON_Array;
    item->child = head;
    ++b.offset;
    return true;

fail:
    // item->child is set only on success, so this frees exactly the partial list.
    cJSON_Delete(head);
    return false;
}

bool ParseValue(cJSON *item, ParseBuffer &b) {
    if (b.content == nullptr) {
        return false;
    }
    // Literals match by prefix within bounds, so "nullx" yields null and leaves the "x" for the
    // caller.
    if (CanRead(b, 4) && std::memcmp(At(b), "null", 4) == 0) {
        item->type = cJSON_NULL;
        b.offset += 4;
        return true;
    }
    if (CanRead(b, 5) && std::memcmp(At(b), "false", 5) == 0) {
        item->type = cJSON_False;
        b.offset += 5;
        return true;
    }
    if (CanRead(b, 4) && std::memcmp(At(b), "true", 4) == 0) {
        item->type = cJSON_True;
        item->valueint = 1;
        b.offset += 4;
        return true;
    }
    if (!CanAccess(b, 0)) {
        return false;
    }
    const unsigned char c = At(b)[0];
    if (c == '"') {
        return ParseString(item, b);
    }
    // A number must begin with '-' or a digit, so "+1" and ".5" are rejected.
    if (c == '-' || (c >= '0' && c <= '9')) {
        return ParseNumber(item, b);
    }
    if (c == '[') {
        return ParseContainer(item, b, ']', false);
    }
    if (c == '{') {
        return ParseContainer(item, b, '}', true);
    }
    return false;
}

} // namespace

extern "C" {

cJSON *cJSON_ParseWithLengthOpts(const char *value, size_t buffer_length, const char **return_parse_end,
                                 cJSON_bool require_null_terminated) {
    ParseBuffer b = {reinterpret_cast<const unsigned char *>(value), buffer_length, 0, 0};
    cJSON *item = nullptr;

    // The error is cleared first, so a successful parse reports none.
    t_error = {nullptr, 0};
    if (value == nullptr || buffer_length == 0) {
        goto fail;
    }
    item = NewItem();
    if (item == nullptr) {
        goto fail;
    }
    if (CanAccess(b, 4) && std::memcmp(At(b), "\xEF\xBB\xBF", 3) == 0) {
        b.offset += 3; // UTF-8 byte order mark
    }
    SkipWhitespace(b);
    if (!ParseValue(item, b)) {
        goto fail;
    }
    // At the end of input SkipWhitespace stops on the last byte. This check therefore accepts only
    // whitespace followed by a zero byte, which with cJSON_ParseWithOpts is the string's own
    // terminator.
    if (require_null_terminated) {
        SkipWhitespace(b);
        if (b.offset >= b.length || At(b)[0] != '\0') {
            goto fail;
        }
    }
    if (return_parse_end != nullptr) {
        *return_parse_end = reinterpret_cast<const char *>(At(b));
    }
    return item;

fail:
    cJSON_Delete(item);
    if (value != nullptr) {
        ParseError error = {b.content, 0};
        // The error position is clamped into the input: the offset when it lies inside, otherwise
        // the last byte, or 0 for empty input.
        if (b.offset < b.length) {
            error.position = b.offset;
        } else if (b.length > 0) {
            error.position = b.length - 1;
        }
        if (return_parse_end != nullptr) {
            *return_parse_end = reinterpret_cast<const char *>(error.json + error.position);
        }
        // A null input leaves the cleared error in place, so cJSON_GetErrorPtr returns null.
        t_error = error;
    }
    return nullptr;
}

cJSON *cJSON_ParseWithOpts(const char *value, const char **return_parse_end,
                           cJSON_bool require_null_terminated) {
    if (value == nullptr) {
        return nullptr;
    }
    // The terminator counts as part of the text.
    return cJSON_ParseWithLengthOpts(value, std::strlen(value) + 1, return_parse_end,
                                     require_null_terminated);
}

cJSON *cJSON_Parse(const char *value) {
    return cJSON_ParseWithOpts(value, nullptr, 0);
}

cJSON *cJSON_ParseWithLength(const char *value, size_t buffer_length) {
    return cJSON_ParseWithLengthOpts(value, buffer_length, nullptr, 0);
}

// Returns null when this thread's last parse succeeded or had no input; otherwise it returns a
// pointer into that parse's input.
const char *cJSON_GetErrorPtr(void) {
    return t_error.json == nullptr ? nullptr
                                   : reinterpret_cast<const char *>(t_error.json + t_error.position);
}

} // extern "C"
