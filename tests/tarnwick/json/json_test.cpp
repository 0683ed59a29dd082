// JSON library: round trips, the node record's raw length, print buffer growth and the limits.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "tarnwick/cjson.h"

namespace {

struct TreeDeleter {
    void operator()(cJSON *item) const { cJSON_Delete(item); }
};
using Tree = std::unique_ptr<cJSON, TreeDeleter>;

struct TextDeleter {
    void operator()(char *text) const { cJSON_free(text); }
};
using Text = std::unique_ptr<char, TextDeleter>;

// Uses the length the printer returns, so zero bytes inside raw values survive into the string
// where strlen would cut them.
std::string Unformatted(const cJSON *item) {
    size_t length = 0;
    Text text(cJSON_PrintUnformatted(item, &length));
    return text ? std::string(text.get(), length) : std::string("<print failed>");
}

// Parses counted text and prints it unformatted; a parse failure yields "<parse failed>", which
// the cases use as the expected output for bad input.
std::string RoundTrip(const std::string &json) {
    Tree tree(cJSON_ParseWithLength(json.data(), json.size()));
    return tree ? Unformatted(tree.get()) : std::string("<parse failed>");
}

struct RoundTripCase {
    const char *input;
    const char *printed;
};

class JsonRoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(JsonRoundTrip, PrintsExpectedText) {
    EXPECT_EQ(RoundTrip(GetParam().input), GetParam().printed) << GetParam().input;
}

// Leading whitespace and a UTF-8 byte order mark are skipped, and without required termination
// parsing stops after the first value, so "[1] trailing" prints "[1]".
INSTANTIATE_TEST_SUITE_P(Literals, JsonRoundTrip,
                         ::testing::Values(RoundTripCase{"null", "null"}, RoundTripCase{"true", "true"},
                                           RoundTripCase{" \r\n\tfalse ", "false"},
                                           RoundTripCase{"\xEF\xBB\xBF[]", "[]"},
                                           RoundTripCase{"{ \"a\" : [ 1 , {} ] }", "{\"a\":[1,{}]}"},
                                           RoundTripCase{"[1] trailing", "[1]"}));

// 1e400 and -1e400 overflow to infinity, printed as null; 1e-400 underflows to 0;
// 123456789012345678 needs 17 digits in exponent form; an exponent with no digits, a lone minus
// and a leading dot fail.
INSTANTIATE_TEST_SUITE_P(Numbers, JsonRoundTrip,
                         ::testing::Values(RoundTripCase{"0", "0"}, RoundTripCase{"-0", "-0"},
                                           RoundTripCase{"1.5", "1.5"}, RoundTripCase{"1e3", "1000"},
                                           RoundTripCase{"1E+2", "100"}, RoundTripCase{"-2.5e-3", "-0.0025"},
                                           RoundTripCase{"0.1", "0.1"}, RoundTripCase{"1e21", "1e+21"},
                                           RoundTripCase{"123456789012345678", "1.2345678901234568e+17"},
                                           RoundTripCase{"3.141592653589793", "3.1415926535897931"},
                                           RoundTripCase{"1e400", "null"}, RoundTripCase{"-1e400", "null"},
                                           RoundTripCase{"1e-400", "0"},
                                           RoundTripCase{"[1.5e]", "<parse failed>"},
                                           RoundTripCase{"[-]", "<parse failed>"},
                                           RoundTripCase{"[.5]", "<parse failed>"}));

INSTANTIATE_TEST_SUITE_P(Strings, JsonRoundTrip,
                         ::testing::Values(RoundTripCase{R"("plain")", R"("plain")"},
                                           RoundTripCase{R"("\b\f\n\r\t\"\\\/")", R"("\b\f\n\r\t\"\\/")"},
                                           RoundTripCase{"\"\x01\x1f\"", R"("\u0001\u001f")"},
                                           RoundTripCase{R"("\u00e9")", "\"\xC3\xA9\""},
                                           RoundTripCase{R"("\u20AC")", "\"\xE2\x82\xAC\""},
                                           RoundTripCase{R"("\ud83d\ude00")", "\"\xF0\x9F\x98\x80\""},
                                           RoundTripCase{R"("\udc00")", "<parse failed>"},
                                           RoundTripCase{R"("\ud83d")", "<parse failed>"},
                                           RoundTripCase{R"("\ud83d\u0041")", "<parse failed>"},
                                           RoundTripCase{R"("\u12G4")", "<parse failed>"},
                                           RoundTripCase{R"("\x")", "<parse failed>"},
                                           RoundTripCase{R"("open)", "<parse failed>"},
                                           RoundTripCase{R"({"k\u0041":"v"})", R"({"kA":"v"})"}));

// depth copies of open followed by as many of close: Nested(2, "[", "]") is "[[]]".
std::string Nested(int depth, const char *open, const char *close) {
    std::string text;
    for (int i = 0; i < depth; ++i) {
        text += open;
    }
    for (int i = 0; i < depth; ++i) {
        text += close;
    }
    return text;
}

// The limit counts levels inclusively: CJSON_NESTING_LIMIT arrays still parse, one more fails for
// arrays and objects alike.
TEST(JsonParse, NestingUpToTheLimitParsesAndPrints) {
    EXPECT_EQ(RoundTrip(Nested(CJSON_NESTING_LIMIT, "[", "]")), Nested(CJSON_NESTING_LIMIT, "[", "]"));
    EXPECT_EQ(RoundTrip(Nested(CJSON_NESTING_LIMIT + 1, "[", "]")), "<parse failed>");
    EXPECT_EQ(RoundTrip(Nested(CJSON_NESTING_LIMIT + 1, "{\"a\":", "}")), "<parse failed>");
}

// Four bytes are "[1,2", which ends before the closing bracket; the error pointer must stay inside
// those bytes, not past them.
TEST(JsonParse, CountedTextNeedsNoTerminator) {
    const char text[] = {'[', '1', ',', '2', ']'};
    Tree tree(cJSON_ParseWithLength(text, sizeof(text)));
    ASSERT_TRUE(tree);
    EXPECT_EQ(cJSON_GetArraySize(tree.get()), 2);
    // A cut-off text fails inside its own bytes.
    EXPECT_EQ(cJSON_ParseWithLength(text, 4), nullptr);
    EXPECT_GE(cJSON_GetErrorPtr(), text);
    EXPECT_LT(cJSON_GetErrorPtr(), text + 4);
}

// The error points at the '}' at index 3; with termination required, "{} x" fails and the end
// pointer lands on the 'x' at index 3, while "{}  " with only trailing whitespace succeeds and
// clears the error pointer.
TEST(JsonParse, ErrorPointerAndRequiredTermination) {
    const char *bad = "[1,}";
    EXPECT_EQ(cJSON_Parse(bad), nullptr);
    EXPECT_EQ(cJSON_GetErrorPtr(), bad + 3);

    const char *trailing = "{} x";
    const char *end = nullptr;
    EXPECT_EQ(cJSON_ParseWithOpts(trailing, &end, 1), nullptr);
    EXPECT_EQ(end, trailing + 3);
    Tree ok(cJSON_ParseWithOpts("{}  ", &end, 1));
    EXPECT_TRUE(ok);
    EXPECT_EQ(cJSON_GetErrorPtr(), nullptr);
}

// The other thread's failure sits at index 5 (the 1 where a colon belongs) and does not overwrite
// this thread's index 3, the ']' of its own text.
TEST(JsonParse, ErrorPointerBelongsToTheParsingThread) {
    const char *mine = "[1,]";
    ASSERT_EQ(cJSON_Parse(mine), nullptr);
    const char *theirs = "{\"a\" 1}";
    const char *seenThere = nullptr;
    std::thread other([&] {
        EXPECT_EQ(cJSON_Parse(theirs), nullptr);
        seenThere = cJSON_GetErrorPtr();
    });
    other.join();
    EXPECT_EQ(seenThere, theirs + 5);
    EXPECT_EQ(cJSON_GetErrorPtr(), mine + 3);
}

// setlocale returns null when the locale is missing, and the test then runs under the current one;
// the switch back to "C" happens only when the change took effect.
TEST(JsonParse, NumbersIgnoreTheLocale) {
    // A locale with a decimal comma must change nothing (skip quietly when none is installed).
    const char *previous = std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
    Tree tree(cJSON_Parse("[1.25]"));
    ASSERT_TRUE(tree);
    EXPECT_EQ(cJSON_GetArrayItem(tree.get(), 0)->valuedouble, 1.25);
    EXPECT_EQ(Unformatted(tree.get()), "[1.25]");
    if (previous != nullptr) {
        std::setlocale(LC_NUMERIC, "C");
    }
}

// Members are indented by tabs with ":\t" after each key, array items are joined by ", ", an empty
// object breaks onto a new line while an empty array stays "[]", and the reported length equals
// the text's size.
TEST(JsonPrint, FormattedLayout) {
    Tree tree(cJSON_Parse(R"({"a":1,"b":[1,2],"c":{},"d":[]})"));
    ASSERT_TRUE(tree);
    size_t length = 0;
    Text text(cJSON_Print(tree.get(), &length));
    const std::string expected = "{\n\t\"a\":\t1,\n\t\"b\":\t[1, 2],\n\t\"c\":\t{\n\t},\n\t\"d\":\t[]\n}";
    EXPECT_EQ(std::string(text.get()), expected);
    EXPECT_EQ(length, expected.size());
    // A null length pointer just gets no length.
    Text again(cJSON_Print(tree.get(), nullptr));
    EXPECT_STREQ(again.get(), expected.c_str());
}

// The byte count comes first; raw text is written as is, without quotes.
TEST(JsonPrint, RawValueFromCountedText) {
    Tree object(cJSON_CreateObject());
    ASSERT_TRUE(cJSON_AddItemToObject(object.get(), "a", cJSON_CreateRaw_length(3, "abc")));
    size_t length = 0;
    Text text(cJSON_PrintUnformatted(object.get(), &length));
    EXPECT_EQ(std::string(text.get(), length), "{\"a\":abc}");
    EXPECT_EQ(length, std::strlen(text.get()));
}

// Freeing the source right after creation shows the node holds its own terminated copy; a length
// of INT_MAX and a null text are both refused with null.
TEST(JsonPrint, RawValueCopiesOnlyItsLength) {
    // Three bytes with no terminator after them: the node must not read a fourth.
    char *exact = static_cast<char *>(std::malloc(3));
    std::memcpy(exact, "xyz", 3);
    Tree raw(cJSON_CreateRaw_length(3, exact));
    std::free(exact);
    ASSERT_TRUE(raw);
    EXPECT_EQ(raw->valuelength, 3u);
    EXPECT_STREQ(raw->valuestring, "xyz");
    EXPECT_EQ(cJSON_CreateRaw_length(static_cast<size_t>(INT_MAX), "x"), nullptr);
    EXPECT_EQ(cJSON_CreateRaw_length(1, nullptr), nullptr);
}

// Raw values made from zero-terminated text take its strlen as valuelength, 5 for "[1,2]".
TEST(JsonPrint, RawTextWholeInObjectAndArray) {
    Tree object(cJSON_CreateObject());
    ASSERT_NE(cJSON_AddRawToObject(object.get(), "r", "[1,2]"), nullptr);
    EXPECT_EQ(Unformatted(object.get()), "{\"r\":[1,2]}");
    Tree array(cJSON_CreateArray());
    cJSON_AddItemToArray(array.get(), cJSON_CreateRaw("[1,2]"));
    EXPECT_EQ(Unformatted(array.get()), "[[1,2]]");
    EXPECT_EQ(cJSON_GetArrayItem(array.get(), 0)->valuelength, 5u);
}

// As an object member the raw value is written with all five bytes, zero included, giving 11
// bytes; as an array item it stops at the zero and only "ab" appears.
TEST(JsonPrint, RawZeroByteKeptAsMemberCutElsewhere) {
    const char bytes[] = {'a', 'b', '\0', 'c', 'd'};
    Tree object(cJSON_CreateObject());
    cJSON_AddItemToObject(object.get(), "x", cJSON_CreateRaw_length(sizeof(bytes), bytes));
    EXPECT_EQ(Unformatted(object.get()), std::string("{\"x\":ab\0cd}", 11));

    Tree array(cJSON_CreateArray());
    cJSON_AddItemToArray(array.get(), cJSON_CreateRaw_length(sizeof(bytes), bytes));
    cJSON_AddItemToArray(array.get(), cJSON_CreateNumber(1));
    EXPECT_EQ(Unformatted(array.get()), "[ab,1]");

    // A duplicate keeps all five bytes.
    Tree copy(cJSON_Duplicate(object.get(), 1));
    EXPECT_EQ(copy->child->valuelength, sizeof(bytes));
    EXPECT_EQ(Unformatted(copy.get()), Unformatted(object.get()));
}

// With valuelength forced to zero the printer falls back to the zero-terminated valuestring, so
// "true" prints whole and the next member follows.
TEST(JsonPrint, RawWithZeroLengthUsesItsText) {
    Tree object(cJSON_CreateObject());
    cJSON *raw = cJSON_AddRawToObject(object.get(), "r", "true");
    raw->valuelength = 0;
    cJSON_AddNumberToObject(object.get(), "n", 2);
    EXPECT_EQ(Unformatted(object.get()), "{\"r\":true,\"n\":2}");
}

// Every allocation and release the library makes, with sizes.
struct AllocationLog {
    // Inline statics shared by every JsonHooks test; SetUp clears them before each one.
    static inline std::vector<size_t> sizes;
    static inline long live = 0;
    static void *Allocate(size_t size) {
        sizes.push_back(size);
        ++live;
        return std::malloc(size);
    }
    // Only non-null releases lower live, so live counts allocations still outstanding.
    static void Release(void *p) {
        if (p != nullptr) {
            --live;
        }
        std::free(p);
    }
};

class JsonHooks : public ::testing::Test {
protected:
    // Installing the hooks routes every library allocation through the log; TearDown's null puts
    // the default allocators back so later tests are not logged.
    void SetUp() override {
        AllocationLog::sizes.clear();
        AllocationLog::live = 0;
        cJSON_Hooks hooks = {&AllocationLog::Allocate, &AllocationLog::Release};
        cJSON_InitHooks(&hooks);
    }
    void TearDown() override { cJSON_InitHooks(nullptr); }
};

// Clearing the log after creating the string leaves only the allocations printing makes.
TEST_F(JsonHooks, PrintBufferGrowsToTwiceTheNeedByCopying) {
    Tree text(cJSON_CreateString(std::string(1000, 'x').c_str()));
    AllocationLog::sizes.clear();
    size_t length = 0;
    Text printed(cJSON_PrintUnformatted(text.get(), &length));
    ASSERT_TRUE(printed);
    // 1002 is the 1000 characters plus two quotes; the logged 2008 is twice 1004, and the last
    // copy of 1003 holds the text and its zero.
    EXPECT_EQ(length, 1002u);
    // First buffer, grown buffer for 1000 + 2 quotes + terminator + 1, final copy.
    EXPECT_EQ(AllocationLog::sizes, (std::vector<size_t>{256, 2008, 1003}));
    printed.reset();
    text.reset();
    EXPECT_EQ(AllocationLog::live, 0);
}

// The tree is built under platform hooks and the counting hooks cover only the print; 200 numbers
// exceed 256 bytes, so the first buffer must grow and be copied, giving at least three
// allocations.
TEST_F(JsonHooks, PlatformHooksStillCopyOnGrowth) {
    cJSON_Hooks platform = {std::malloc, std::free};
    cJSON_InitHooks(&platform);
    Tree array(cJSON_CreateArray());
    for (int i = 0; i < 200; ++i) {
        cJSON_AddItemToArray(array.get(), cJSON_CreateNumber(i));
    }
    cJSON_Hooks counting = {&AllocationLog::Allocate, &AllocationLog::Release};
    cJSON_InitHooks(&counting);
    AllocationLog::sizes.clear();
    Text printed(cJSON_PrintUnformatted(array.get(), nullptr));
    ASSERT_TRUE(printed);
    ASSERT_GT(std::strlen(printed.get()), 256u);
    EXPECT_GE(AllocationLog::sizes.size(), 3u);
    EXPECT_EQ(AllocationLog::sizes.front(), 256u);
    printed.reset();
    // Platform hooks go back in before the array is destroyed, so its release stays out of the
    // log.
    cJSON_InitHooks(&platform);
}

// Each text fails at a different point (unclosed nesting, missing value, lone surrogate in a
// string), and live back at 0 after each shows partial trees and buffers are freed.
TEST_F(JsonHooks, ParseFailuresReleaseEverything) {
    for (const char *bad : {"[1,2,{\"a\":[true,\"x\"", "{\"a\":1,\"b\":}", "[\"\\ud800\"]"}) {
        EXPECT_EQ(cJSON_Parse(bad), nullptr) << bad;
        EXPECT_EQ(AllocationLog::live, 0) << bad;
    }
}

// Builds depth nested arrays by a loop, the root counting as level one: DeepArray(3) prints
// "[[[]]]".
cJSON *DeepArray(int depth) {
    cJSON *root = cJSON_CreateArray();
    cJSON *inner = root;
    for (int i = 1; i < depth; ++i) {
        cJSON *next = cJSON_CreateArray();
        cJSON_AddItemToArray(inner, next);
        inner = next;
    }
    return root;
}

// At the limit printing, duplicating and comparing work; one level deeper each refuses, and
// comparison fails even between identical trees.
TEST(JsonLimits, TreesDeeperThanTheLimitAreRefused) {
    Tree atLimit(DeepArray(CJSON_NESTING_LIMIT));
    Tree atLimit2(DeepArray(CJSON_NESTING_LIMIT));
    EXPECT_NE(Unformatted(atLimit.get()), "<print failed>");
    Tree copy(cJSON_Duplicate(atLimit.get(), 1));
    EXPECT_TRUE(copy);
    EXPECT_TRUE(cJSON_Compare(atLimit.get(), atLimit2.get(), 1));

    Tree deep(DeepArray(CJSON_NESTING_LIMIT + 1));
    Tree deep2(DeepArray(CJSON_NESTING_LIMIT + 1));
    EXPECT_EQ(Unformatted(deep.get()), "<print failed>");
    EXPECT_EQ(cJSON_Duplicate(deep.get(), 1), nullptr);
    EXPECT_FALSE(cJSON_Compare(deep.get(), deep2.get(), 1));
    char buffer[4096];
    EXPECT_FALSE(cJSON_PrintPreallocated(deep.get(), buffer, sizeof(buffer), 0));
}

// 200000 levels built without recursion; deletion must unwind them without exhausting the stack.
TEST(JsonLimits, DeleteOfAVeryDeepTreeDoesNotRecurse) {
    cJSON_Delete(DeepArray(200000));
}

// Adding, inserting, referencing or replacing outer into itself or into its descendant inner is
// refused each way, and the final print shows outer unchanged apart from the reference to other.
TEST(JsonTree, ItemsThatWouldContainThemselvesAreRefused) {
    Tree outer(cJSON_CreateArray());
    cJSON *inner = cJSON_CreateArray();
    ASSERT_TRUE(cJSON_AddItemToArray(outer.get(), inner));
    cJSON *leaf = cJSON_CreateNumber(1);
    ASSERT_TRUE(cJSON_AddItemToArray(inner, leaf));

    EXPECT_FALSE(cJSON_AddItemToArray(outer.get(), outer.get()));
    EXPECT_FALSE(cJSON_AddItemToArray(inner, outer.get()));
    EXPECT_FALSE(cJSON_AddItemToObject(inner, "k", outer.get()));
    EXPECT_FALSE(cJSON_InsertItemInArray(inner, 0, outer.get()));
    EXPECT_FALSE(cJSON_AddItemReferenceToArray(outer.get(), outer.get()));
    EXPECT_FALSE(cJSON_AddItemReferenceToArray(inner, outer.get()));
    EXPECT_FALSE(cJSON_ReplaceItemViaPointer(inner, leaf, outer.get()));
    // References to unrelated trees are fine.
    Tree other(cJSON_CreateArray());
    EXPECT_TRUE(cJSON_AddItemReferenceToArray(outer.get(), other.get()));
    EXPECT_EQ(Unformatted(outer.get()), "[[1],[]]");
}

// [first,0,mid,1,2,3] after the inserts; replacing index 5 and deleting index 1 leaves
// [first,mid,1,2,null], and the first child's prev must track the last item through the detach.
TEST(JsonTree, EditsKeepTheSiblingLinks) {
    Tree array(cJSON_Parse("[0,1,2,3]"));
    ASSERT_TRUE(array);
    cJSON_InsertItemInArray(array.get(), 0, cJSON_CreateString("first"));
    cJSON_InsertItemInArray(array.get(), 2, cJSON_CreateString("mid"));
    cJSON_ReplaceItemInArray(array.get(), 5, cJSON_CreateNull());
    cJSON_DeleteItemFromArray(array.get(), 1);
    EXPECT_EQ(Unformatted(array.get()), "[\"first\",\"mid\",1,2,null]");
    EXPECT_EQ(array->child->prev, cJSON_GetArrayItem(array.get(), 4));
    Tree last(cJSON_DetachItemFromArray(array.get(), 4));
    EXPECT_EQ(array->child->prev, cJSON_GetArrayItem(array.get(), 3));

    Tree object(cJSON_Parse(R"({"A":1,"b":2})"));
    // GetObjectItem ignores case, so "a" finds "A"; the case-sensitive lookup does not.
    EXPECT_EQ(cJSON_GetObjectItem(object.get(), "a")->valueint, 1);
    EXPECT_EQ(cJSON_GetObjectItemCaseSensitive(object.get(), "a"), nullptr);
    EXPECT_TRUE(cJSON_ReplaceItemInObject(object.get(), "b", cJSON_CreateTrue()));
    EXPECT_EQ(Unformatted(object.get()), "{\"A\":1,\"b\":true}");
}

// valueint clamps: NaN gives 0, values past the int range give INT_MAX or INT_MIN, and fractions
// truncate toward zero (2.9 to 2, -2.9 to -2).
TEST(JsonTree, NumbersSaturateIntoValueint) {
    Tree nan(cJSON_CreateNumber(std::nan("")));
    EXPECT_EQ(nan->valueint, 0);
    Tree big(cJSON_CreateNumber(1e20));
    EXPECT_EQ(big->valueint, INT_MAX);
    cJSON_SetNumberHelper(big.get(), -1e20);
    EXPECT_EQ(big->valueint, INT_MIN);
    cJSON_SetNumberHelper(big.get(), NAN);
    EXPECT_EQ(big->valueint, 0);
    Tree parsed(cJSON_Parse("[2.9,-2.9]"));
    EXPECT_EQ(cJSON_GetArrayItem(parsed.get(), 0)->valueint, 2);
    EXPECT_EQ(cJSON_GetArrayItem(parsed.get(), 1)->valueint, -2);
}

// Setting from a pointer into the node's own text (offset 6, "world") must work; a null text and a
// non-string node both return null.
TEST(JsonTree, SetValuestringAcceptsItsOwnText) {
    Tree text(cJSON_CreateString("hello world"));
    EXPECT_STREQ(cJSON_SetValuestring(text.get(), text->valuestring + 6), "world");
    EXPECT_STREQ(cJSON_SetValuestring(text.get(), "a much longer text"), "a much longer text");
    EXPECT_EQ(cJSON_SetValuestring(text.get(), nullptr), nullptr);
    Tree number(cJSON_CreateNumber(1));
    EXPECT_EQ(cJSON_SetValuestring(number.get(), "x"), nullptr);
}

// Object members compare regardless of order, a subset differs in both directions, and duplicate
// keys do not equal a single key.
TEST(JsonTree, CompareAndDuplicate) {
    Tree a(cJSON_Parse(R"({"x":[1,"s",null],"y":{"z":true}})"));
    Tree b(cJSON_Parse(R"({"y":{"z":true},"x":[1,"s",null]})"));
    Tree c(cJSON_Parse(R"({"x":[1,"s",null]})"));
    EXPECT_TRUE(cJSON_Compare(a.get(), b.get(), 1));
    EXPECT_FALSE(cJSON_Compare(a.get(), c.get(), 1));
    EXPECT_FALSE(cJSON_Compare(c.get(), a.get(), 1));
    Tree dupKeys(cJSON_Parse(R"({"x":1,"x":2})"));
    Tree single(cJSON_Parse(R"({"x":1})"));
    EXPECT_FALSE(cJSON_Compare(single.get(), dupKeys.get(), 1));
    Tree copy(cJSON_Duplicate(a.get(), 1));
    EXPECT_TRUE(cJSON_Compare(a.get(), copy.get(), 1));
    EXPECT_EQ(Unformatted(copy.get()), Unformatted(a.get()));
}

// Minify drops whitespace outside strings and both comment styles, keeps escaped backslashes and
// spaces inside strings, and leaves a string ending in an open escape as it was.
TEST(JsonMisc, VersionAndMinify) {
    EXPECT_STREQ(cJSON_Version(), "1.7.14");
    std::string text = "{ \"a\\\\\" : \"b c\" , /* note */ \"d\":[1, 2] } // end\n";
    cJSON_Minify(text.data());
    EXPECT_STREQ(text.c_str(), "{\"a\\\\\":\"b c\",\"d\":[1,2]}");
    std::string open = "\"abc\\";
    cJSON_Minify(open.data());
    EXPECT_STREQ(open.c_str(), "\"abc\\");
}

} // namespace
