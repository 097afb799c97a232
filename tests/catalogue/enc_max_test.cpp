// The configured maximum number of enclosures.
#include <string>

#include "talvsas.h"
#include "talvtest.h"

namespace {

class EncMaxTest : public talvtest::RootedTest {};

// Pins how the value is parsed: digits are read up to the first other character, so 12abc gives 12
// and abc gives 0, and a number too large for an int stops at 2147483647 instead of wrapping.
TEST_F(EncMaxTest, ReadFromTheDefaultSettings) {
    struct Case {
        const char *what;
        const char *content;  // nullptr: no settings file
        int expected;
    };
    const Case cases[] = {
        {"a plain count", "support_multipath=\"yes\"\nsas_enclosure_max=\"8\"\n", 8},
        {"the largest index", "sas_enclosure_max=\"256\"\n", 256},
        {"leading digits only", "sas_enclosure_max=\"12abc\"\n", 12},
        {"no digits", "sas_enclosure_max=\"abc\"\n", 0},
        {"an empty value", "sas_enclosure_max=\"\"\n", 0},
        {"not range checked", "sas_enclosure_max=\"1000\"\n", 1000},
        {"past the int range: held at its bound", "sas_enclosure_max=\"99999999999\"\n", 2147483647},
        {"key absent", "support_multipath=\"yes\"\n", 0},
        {"a key that only starts the same", "sas_enclosure_max_x=\"5\"\n", 0},
        {"no settings file", nullptr, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The rows share one fixture, so each has to replace what the row before it left. A new
        // write does that for the content, while the nullptr row has to delete the file.
        if (c.content != nullptr) {
            write_file("/etc.defaults/talvinfo.conf", c.content);
        } else {
            ::remove(path("/etc.defaults/talvinfo.conf").c_str());
        }
        EXPECT_EQ(TALVEnclosureEncMaxGet(), c.expected);
    }
}

TEST_F(EncMaxTest, AnUnreadableSettingsFileGivesZero) {
    // A folder where the file should be cannot be read as one.
    talvtest::make_dirs(path("/etc.defaults/talvinfo.conf"));
    // An absent file or key gives 0 as well, so a caller cannot tell these cases apart.
    EXPECT_EQ(TALVEnclosureEncMaxGet(), 0);
}

}  // namespace
