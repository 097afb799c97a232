// Readable texts for the error codes: every code the platform header defines has its own text.
#include <fstream>
#include <regex>
#include <set>
#include <string>

#include "talvcore.h"
#include "talvsas.h"
#include "talvtest.h"

namespace {

// The TLIBC_ERR_* codes as talvcore.h defines them, so a code added there without a text is caught.
std::vector<std::pair<std::string, int>> header_error_codes() {
    std::ifstream in(std::string(TALV_SOURCE_DIR) + "/platform/include/talvcore.h");
    std::vector<std::pair<std::string, int>> codes;
    // The whole line must match, so only defines with a hexadecimal value and nothing but blanks
    // behind it are collected; a decimal value or a trailing comment would leave the code out of
    // the test.
    const std::regex define(R"(^#define\s+(TLIBC_ERR_\w+)\s+(0x[0-9A-Fa-f]+)\s*$)");
    std::string line;
    std::smatch m;
    while (std::getline(in, line)) {
        // The captured text keeps its 0x prefix, which std::stoi accepts in base 16: "0x0300"
        // becomes 768. A value above 0x7FFFFFFF does not fit an int and would throw.
        if (std::regex_match(line, m, define)) codes.emplace_back(m[1], std::stoi(m[2], nullptr, 16));
    }
    return codes;
}

TEST(ErrorStringTest, EveryDefinedCodeHasItsOwnText) {
    const auto codes = header_error_codes();
    // If the header cannot be opened the list stays empty and the loop below would pass without
    // checking a single code.
    ASSERT_GE(codes.size(), 5u) << "talvcore.h not read";
    // Starting with the text of code 0 makes an error code that reuses the success text fail as a
    // duplicate.
    std::set<std::string> seen{TALVEnclosureErrorString(0)};
    for (const auto &[name, code] : codes) {
        SCOPED_TRACE(name);
        const char *text = TALVEnclosureErrorString(code);
        // This has to stop the test, because building a std::string from a null pointer in the
        // insert below is undefined.
        ASSERT_NE(text, nullptr);
        EXPECT_STRNE(text, "unknown error");
        EXPECT_STRNE(text, "");
        EXPECT_TRUE(seen.insert(text).second) << "text shared with another code: " << text;
    }
}

TEST(ErrorStringTest, KnownTextsAndCodesOutsideTheTable) {
    struct Case {
        const char *what;
        int code;
        const char *text;
    } cases[] = {
        {.what = "no error", .code = 0, .text = "no error"},
        {.what = "bad parameter", .code = TLIBC_ERR_BAD_PARAMETER, .text = "bad parameter"},
        {.what = "out of memory", .code = TLIBC_ERR_OUT_OF_MEMORY, .text = "out of memory"},
        {.what = "buffer too small", .code = TLIBC_ERR_BUFFER_TOO_SMALL, .text = "buffer too small"},
        {.what = "a code between two known ones", .code = 0x0300, .text = "unknown error"},
        {.what = "negative", .code = -1, .text = "unknown error"},
        {.what = "largest int", .code = 0x7FFFFFFF, .text = "unknown error"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_STREQ(TALVEnclosureErrorString(c.code), c.text);
    }
}

TEST(ErrorStringTest, TextOfTheStateAfterAFailedCall) {
    // The refused call leaves its code in the library's error state, which the next line reads
    // before another call can replace it.
    EXPECT_EQ(TALVEnclosureInfoInit(nullptr, 1), -1);
    EXPECT_STREQ(TALVEnclosureErrorString(TLIBCErrGet()), "bad parameter");
}

}  // namespace
