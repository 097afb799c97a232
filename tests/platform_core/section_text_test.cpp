// The grammar of section files as the section text module checks it.
#include <gtest/gtest.h>

#include <string>

#include "section_text.h"

namespace {

// Runs a table of whole section texts through the parser and compares its return value: 0 for a
// text that parses, otherwise the number of the first bad line, counted from 1.
TEST(SectionText, ParseNamesTheFirstLineThatIsNotOfTheFormat) {
    struct Case {
        const char *desc;
        std::string text;
        int bad;  // 0: parses
    };
    // The NUL row passes its length of 10 bytes, since a string built from the bare literal would
    // end after k=v and parse.
    const Case cases[] = {
        {"empty", "", 0},
        {"a record", "[a]\nk=v\n\n[b]\nk=\n", 0},
        {"comments, blanks and carriage returns", "# note\n\n  [a] \r\n\tk = v\r\n#\n", 0},
        {"no line feed at the end", "[a]\nk=v", 0},
        {"a key line before any header", "k=v\n[a]\n", 1},
        {"a line without '='", "[a]\nk=v\nno equals\n", 3},
        {"a line without a key", "[a]\n=v\n", 2},
        {"a header without a name", "[a]\nk=v\n[]\n", 3},
        {"a header without its bracket", "[a\n", 1},
        {"a NUL byte in a line", std::string("[a]\nk=v\0w\n", 10), 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.desc);
        EXPECT_EQ(talv::sections::parse(c.text.data(), c.text.size()), c.bad);
    }
}

}  // namespace
