// Key/value files, section files, folders, settings and capabilities of the core platform library.
#include <dirent.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "talvcore.h"
#include "talvtest.h"

namespace {

using Strings = std::vector<std::string>;
using Map = std::map<std::string, std::string>;

// A null list gives an empty result, so callers can pass on what a failed enumeration left behind.
// The names are copied into the strings, which lets the caller free the list straight afterwards.
Strings items(const TLIBC_SZLIST *l) {
    Strings out;
    for (int i = 0; l != nullptr && i < l->nItem; ++i) out.emplace_back(TLIBCSzListGet(l, i));
    return out;
}

// Builds a map that the caller must free with TLIBCSzHashFree. An empty `kv` still goes through
// the allocation, and the section tests count on that: adding a section with such a map must
// succeed, while a NULL map is refused.
PTLIBC_SZHASH make_hash(const std::vector<std::pair<std::string, std::string>> &kv) {
    PTLIBC_SZHASH h = TLIBCSzHashAlloc(8);
    // The setter takes the address of the handle, so `h` is handed out only after the last
    // insertion.
    for (const auto &[k, v] : kv) EXPECT_EQ(TLIBCSzHashSetValue(&h, k.c_str(), v.c_str()), 0);
    return h;
}

// Copies a map by listing its keys and looking each one up. The result is ordered by key, so
// comparisons with literal maps do not depend on the order in which the keys are listed.
Map to_map(const TLIBC_SZHASH *h) {
    Map out;
    PTLIBC_SZLIST keys = nullptr;
    EXPECT_GE(TLIBCSzHashEnumKey(h, &keys), 0);
    for (const std::string &k : items(keys)) out[k] = TLIBCSzHashGetValue(h, k.c_str());
    TLIBCSzListFree(keys);
    return out;
}

// Names in a host folder, sorted.
Strings folder_entries(const std::string &host) {
    Strings out;
    // A folder that cannot be opened gives the same empty result as one without entries.
    if (DIR *d = opendir(host.c_str())) {
        while (dirent *e = readdir(d)) {
            std::string n = e->d_name;
            if (n != "." && n != "..") out.push_back(n);
        }
        closedir(d);
    }
    // readdir promises no order, and the callers compare with literal lists, so the names are
    // sorted first.
    std::sort(out.begin(), out.end());
    return out;
}

// Runs `body` in a child process and returns its exit code (-1 when it did not exit normally).
int in_child(const std::function<int()> &body) {
    // Only the exit code comes back. An EXPECT that fails inside `body` is recorded in the child's
    // copy of the test state and does not fail the parent, so `body` has to express its verdict as
    // a return value.
    pid_t pid = fork();
    // _exit skips the exit handlers and the flushing of buffers inherited from the parent, and it
    // keeps the child from returning into the test runner.
    if (pid == 0) _exit(body());
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class KeyValueFile : public talvtest::RootedTest {};

TEST_F(KeyValueFile, GetResults) {
    // One file holds every line form that the table below asks for. The commented entry with 99
    // stands before the real one with 16, so a reader that looked for the name anywhere in a line
    // would give the wrong value.
    write_file("/etc.defaults/talvinfo.conf",
               "# sas_enclosure_max=\"99\"\n"
               "sas_enclosure_max=\"16\"\n"
               "\n"
               "  spaced  =  \"a b\"  \n"
               "plain=value without quotes  \n"
               "empty=\"\"\n"
               "unterminated=\"abc\n"
               "dup=\"first\"\n"
               "dup=\"second\"\n"
               "/dev/sg3=\"2\"\r\n"
               "noequals\n"
               "last=\"no line feed\"");
    struct Case {
        const char *what;
        const char *key;
        int size;
        // The length of the value with its terminator: "16" gives 3. An empty value therefore
        // gives 1 and differs from an absent key, which gives 0.
        int result;
        const char *text;
    };
    // A short buffer cuts the value and is no error. With size 2, "16" becomes "1" plus the
    // terminator, result 2; with size 1 only the terminator fits, result 1.
    const Case cases[] = {
        {"quoted value", "sas_enclosure_max", 64, 3, "16"},
        {"absent key", "support_multipath", 64, 0, nullptr},
        {"a commented entry is no entry", "# sas_enclosure_max", 64, 0, nullptr},
        {"a key prefix is not the key", "sas_enclosure", 64, 0, nullptr},
        {"blanks around key and value", "spaced", 64, 4, "a b"},
        {"unquoted value to the end of the line", "plain", 64, 21, "value without quotes"},
        {"empty value is present", "empty", 64, 1, ""},
        {"missing closing quote", "unterminated", 64, 4, "abc"},
        {"first of duplicate keys", "dup", 64, 6, "first"},
        {"key with slashes, CRLF line", "/dev/sg3", 32, 2, "2"},
        {"line without '='", "noequals", 64, 0, nullptr},
        {"last line without line feed", "last", 64, 13, "no line feed"},
        {"value cut to the buffer", "sas_enclosure_max", 2, 2, "1"},
        {"one-byte buffer", "plain", 1, 1, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Larger than the biggest `size` in the table (64), so the byte at index `size`, checked
        // below, is inside the array in every case.
        char buf[72];
        memset(buf, 'X', sizeof buf);
        EXPECT_EQ(TLIBCFileGetKeyValue("/etc.defaults/talvinfo.conf", c.key, buf, c.size, 0), c.result);
        // Absent keys carry no text: for them only the result is checked, not what the buffer
        // holds.
        if (c.text != nullptr) {
            EXPECT_STREQ(buf, c.text);
            EXPECT_EQ(buf[c.size], 'X');  // nothing written past `size`
        }
    }
}

TEST_F(KeyValueFile, GetErrors) {
    // The file and its key are valid, so each case below fails for the one argument that its label
    // names.
    write_file("/etc/f.conf", "k=\"v\"\n");
    talvtest::make_dirs(path("/etc/folder"));
    char buf[16];
    struct Case {
        const char *what;
        const char *path;
        const char *key;
        char *buf;
        int size;
        int error;
    };
    // Bad arguments and unusable paths have different error codes. A relative path counts as a
    // file access error, even though the same name with a leading slash is a readable file here.
    const Case cases[] = {
        {"missing file", "/etc/absent.conf", "k", buf, 16, TLIBC_ERR_FILE_ACCESS},
        {"a folder", "/etc/folder", "k", buf, 16, TLIBC_ERR_FILE_ACCESS},
        {"NULL path", nullptr, "k", buf, 16, TLIBC_ERR_BAD_PARAMETER},
        {"NULL key", "/etc/f.conf", nullptr, buf, 16, TLIBC_ERR_BAD_PARAMETER},
        {"empty key", "/etc/f.conf", "", buf, 16, TLIBC_ERR_BAD_PARAMETER},
        {"NULL buffer", "/etc/f.conf", "k", nullptr, 16, TLIBC_ERR_BAD_PARAMETER},
        {"zero size", "/etc/f.conf", "k", buf, 0, TLIBC_ERR_BAD_PARAMETER},
        {"relative path", "etc/f.conf", "k", buf, 16, TLIBC_ERR_FILE_ACCESS},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Neighbouring cases often expect the same code, so the error is cleared first. Otherwise
        // a call that set no error would pass on the code left by the case before it.
        TLIBCErrSetEx(0, "", 0);
        EXPECT_EQ(TLIBCFileGetKeyValue(c.path, c.key, c.buf, c.size, 0), -1);
        EXPECT_EQ(TLIBCErrGet(), c.error);
    }
}

TEST_F(KeyValueFile, SetAddsOrReplacesOneKeyAndKeepsTheRest) {
    // The input has a comment, a blank line, a second entry for /dev/sg1 and a last line without
    // line feed, so the rewrite has to deal with all of them.
    write_file("/run/talvsas/map", "# mapping\n/dev/sg1=\"1\"\n\n/dev/sg2=\"2\"\n/dev/sg1=\"stale\"\nodd line");
    // The mode is set explicitly so that the check after the rewrites has a known value to compare
    // with.
    chmod(path("/run/talvsas/map").c_str(), 0600);
    EXPECT_EQ(TLIBCFileSetKeyValue("/run/talvsas/map", "/dev/sg1", "7", 0), 0);
    EXPECT_EQ(TLIBCFileSetKeyValue("/run/talvsas/map", "/dev/sg9", "", 0), 0);
    // The first /dev/sg1 entry gets the new value in its old place and the later "stale" one is
    // dropped. The new key goes to the end, after "odd line" has been given its missing line feed;
    // without that, the two would run together in one line.
    EXPECT_EQ(read_file("/run/talvsas/map"), "# mapping\n/dev/sg1=\"7\"\n\n/dev/sg2=\"2\"\nodd line\n/dev/sg9=\"\"\n");
    struct stat st {};
    ASSERT_EQ(stat(path("/run/talvsas/map").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);  // the replacement keeps the permissions

    // A new file is created; it and its neighbours are all that the folder holds.
    EXPECT_EQ(TLIBCFileSetKeyValue("/run/talvsas/new", "k", "v w", 0), 0);
    char buf[16];
    EXPECT_EQ(TLIBCFileGetKeyValue("/run/talvsas/new", "k", buf, sizeof buf, 0), 4);
    EXPECT_STREQ(buf, "v w");
    // A leftover temporary file would show up here as a third name.
    EXPECT_EQ(folder_entries(path("/run/talvsas")), (Strings{"map", "new"}));
}

TEST_F(KeyValueFile, SetRefusesWhatTheFormatCannotHold) {
    write_file("/etc/f.conf", "k=\"v\"\n");
    struct Case {
        const char *what;
        const char *path;
        const char *key;
        const char *value;
        int error;
    };
    // Each refused text would read back as something else. A quote ends the value early, a line
    // feed starts a new entry (here evil="1"), a key with '#' in front reads as a comment, and the
    // reader strips blanks around keys, so "k " would not be found under that name.
    const Case cases[] = {
        {"key with '='", "/etc/f.conf", "a=b", "v", TLIBC_ERR_BAD_PARAMETER},
        {"key with line feed", "/etc/f.conf", "a\nb", "v", TLIBC_ERR_BAD_PARAMETER},
        {"comment key", "/etc/f.conf", "#k", "v", TLIBC_ERR_BAD_PARAMETER},
        {"key with a blank at the end", "/etc/f.conf", "k ", "v", TLIBC_ERR_BAD_PARAMETER},
        {"empty key", "/etc/f.conf", "", "v", TLIBC_ERR_BAD_PARAMETER},
        {"value with quote", "/etc/f.conf", "k", "a\"b", TLIBC_ERR_BAD_PARAMETER},
        {"value with line feed", "/etc/f.conf", "k", "a\nevil=\"1\"", TLIBC_ERR_BAD_PARAMETER},
        {"NULL value", "/etc/f.conf", "k", nullptr, TLIBC_ERR_BAD_PARAMETER},
        {"NULL path", nullptr, "k", "v", TLIBC_ERR_BAD_PARAMETER},
        {"missing folder", "/nofolder/f.conf", "k", "v", TLIBC_ERR_FILE_ACCESS},
        {"path is a folder", "/etc", "k", "v", TLIBC_ERR_FILE_ACCESS},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TLIBCErrSetEx(0, "", 0);
        EXPECT_EQ(TLIBCFileSetKeyValue(c.path, c.key, c.value, 0), -1);
        EXPECT_EQ(TLIBCErrGet(), c.error);
    }
    // The refusals must come before anything is changed: the file still has its old content. The
    // two listings show that no temporary file stays in /etc or beside it, and that the missing
    // folder was not created.
    EXPECT_EQ(read_file("/etc/f.conf"), "k=\"v\"\n");
    EXPECT_EQ(folder_entries(path("/etc")), (Strings{"f.conf"}));
    EXPECT_EQ(folder_entries(root()), (Strings{"etc"}));
}

class SectionFile : public talvtest::RootedTest {
protected:
    static constexpr const char *kFile = "/var/lib/talvsas/record";
    // Makes the folder but not the record itself, so a test can begin with the missing-file case.
    void SetUp() override {
        RootedTest::SetUp();
        talvtest::make_dirs(path("/var/lib/talvsas"));
    }
    // An absent section and a section without keys both come back as an empty map. Only `result`
    // tells them apart, 0 for the first and 1 for the second. The map is a copy, so the library's
    // hash is freed here.
    Map section(const char *name, int *result) {
        PTLIBC_SZHASH h = nullptr;
        *result = TLIBCFileGetSection(kFile, name, &h);
        Map m = h != nullptr ? to_map(h) : Map{};
        TLIBCSzHashFree(h);
        return m;
    }
    // Needs an existing file: enumerating a missing one gives a negative count, which would fail
    // the comparison with the empty list.
    Strings sections() {
        PTLIBC_SZLIST l = nullptr;
        int n = TLIBCFileEnumSection(kFile, &l);
        Strings s = items(l);
        EXPECT_EQ(n, static_cast<int>(s.size()));
        TLIBCSzListFree(l);
        return s;
    }
};

TEST_F(SectionFile, OperationsAndTheirResults) {
    PTLIBC_SZHASH a = make_hash({{"enclosure_index", "1"}, {"primary_enclosure_name", "expander-6:0"}});
    PTLIBC_SZHASH b = make_hash({{"enclosure_index", "2"}});
    PTLIBC_SZHASH c = make_hash({{"enclosure_index", "3"}, {"secondary_enclosure_name", "expander-7:2"}});
    PTLIBC_SZHASH faulty = make_hash({{"faulty_map", "0220"}});
    PTLIBC_SZHASH empty = make_hash({});

    // The steps form a chain: each one works on the file that the previous one left, so inserting,
    // removing or reordering a step changes what the later ones must expect.
    struct Step {
        const char *what;
        std::function<int()> op;
        int result;
        // An empty list means that the file itself must not exist, not that it has no sections.
        Strings sections_after;
    };
    // Results are 1 for a change made, 0 when there was nothing to do (section absent, or already
    // there for an add) and -1 for a refusal. In a set, NULL as the new name keeps the name and
    // NULL as the map keeps the keys; both NULL is refused. A rename keeps the place in the file:
    // "bb" between "aa" and "Faulty_Section" becomes "cc" in the same position.
    const Step steps[] = {
        {"set on a missing file", [&] { return TLIBCFileSetSection(kFile, "aa", nullptr, a, 0); }, 0, {}},
        {"remove on a missing file", [&] { return TLIBCFileRemoveSection(kFile, "aa"); }, 0, {}},
        {"add creates the file", [&] { return TLIBCFileAddSection(kFile, "aa", a, 0); }, 1, {"aa"}},
        {"add of an existing section", [&] { return TLIBCFileAddSection(kFile, "aa", b, 0); }, 0, {"aa"}},
        {"add a second", [&] { return TLIBCFileAddSection(kFile, "bb", b, 0); }, 1, {"aa", "bb"}},
        {"add the faulty map",
         [&] { return TLIBCFileAddSection(kFile, "Faulty_Section", faulty, 0); },
         1,
         {"aa", "bb", "Faulty_Section"}},
        {"set replaces the keys",
         [&] { return TLIBCFileSetSection(kFile, "aa", nullptr, c, 0); },
         1,
         {"aa", "bb", "Faulty_Section"}},
        {"set of an absent section",
         [&] { return TLIBCFileSetSection(kFile, "zz", nullptr, c, 0); },
         0,
         {"aa", "bb", "Faulty_Section"}},
        {"rename keeping the keys",
         [&] { return TLIBCFileSetSection(kFile, "bb", "cc", nullptr, 0); },
         1,
         {"aa", "cc", "Faulty_Section"}},
        {"rename onto another section",
         [&] { return TLIBCFileSetSection(kFile, "cc", "aa", nullptr, 0); },
         -1,
         {"aa", "cc", "Faulty_Section"}},
        {"remove the middle one", [&] { return TLIBCFileRemoveSection(kFile, "cc"); }, 1, {"aa", "Faulty_Section"}},
        {"remove it again", [&] { return TLIBCFileRemoveSection(kFile, "cc"); }, 0, {"aa", "Faulty_Section"}},
        {"add a section without keys",
         [&] { return TLIBCFileAddSection(kFile, "bare", empty, 0); },
         1,
         {"aa", "Faulty_Section", "bare"}},
        {"add with a NULL map",
         [&] { return TLIBCFileAddSection(kFile, "x", nullptr, 0); },
         -1,
         {"aa", "Faulty_Section", "bare"}},
        {"set with neither keys nor name",
         [&] { return TLIBCFileSetSection(kFile, "aa", nullptr, nullptr, 0); },
         -1,
         {"aa", "Faulty_Section", "bare"}},
        {"section name with ']'",
         [&] { return TLIBCFileAddSection(kFile, "a]b", a, 0); },
         -1,
         {"aa", "Faulty_Section", "bare"}},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(s.what);
        // The operation runs here and not when the table is built, so the listing that follows
        // shows the file just after this step.
        EXPECT_EQ(s.op(), s.result);
        if (s.sections_after.empty()) {
            EXPECT_FALSE(TLIBCFileExist(kFile));
        } else {
            EXPECT_EQ(sections(), s.sections_after);
        }
    }

    int result = 0;
    // "aa" was added with a primary name and later set from `c`. The primary name is gone, which
    // shows that a set replaces the whole key list and does not merge.
    EXPECT_EQ(section("aa", &result), (Map{{"enclosure_index", "3"}, {"secondary_enclosure_name", "expander-7:2"}}));
    EXPECT_EQ(result, 1);
    EXPECT_EQ(section("Faulty_Section", &result), (Map{{"faulty_map", "0220"}}));
    EXPECT_EQ(result, 1);
    EXPECT_EQ(section("bare", &result), Map{});
    EXPECT_EQ(result, 1);
    EXPECT_EQ(section("cc", &result), Map{});
    EXPECT_EQ(result, 0);
    // One blank line stands between sections and none after the last. Removing "cc" took its
    // separator along, so no double gap remains.
    EXPECT_EQ(read_file(kFile),
              "[aa]\nenclosure_index=3\nsecondary_enclosure_name=expander-7:2\n\n"
              "[Faulty_Section]\nfaulty_map=0220\n\n[bare]\n");
    EXPECT_EQ(folder_entries(path("/var/lib/talvsas")), (Strings{"record"}));
    // The operations hold these maps by reference, so they can be freed only after the last step
    // has run.
    for (PTLIBC_SZHASH h : {a, b, c, faulty, empty}) TLIBCSzHashFree(h);
}

TEST_F(SectionFile, ReadsHandWrittenFilesAndKeepsWhatItDoesNotOwn) {
    write_file(kFile,
               "# kept comment\n"
               "[one]\n"
               "k1=v1\n"
               "# inside comment\n"
               "k2 = spaced\r\n"
               "junk line\n"
               "\n"
               "  [two]  \n"
               "k=2\n"
               "[one]\n"
               "k1=shadowed\n");
    int result = 0;
    // Blanks around the key are dropped and so is the carriage return, but the blank after '='
    // belongs to the value: "k2 = spaced" gives " spaced". The junk line and the comment give no
    // keys, and of the two [one] sections only the first is read.
    EXPECT_EQ(section("one", &result), (Map{{"k1", "v1"}, {"k2", " spaced"}}));
    EXPECT_EQ(result, 1);
    // A repeated name is listed once, at its first position.
    EXPECT_EQ(sections(), (Strings{"one", "two"}));

    PTLIBC_SZHASH h = make_hash({{"k", "3"}});
    EXPECT_EQ(TLIBCFileSetSection(kFile, "two", nullptr, h, 0), 1);
    TLIBCSzHashFree(h);
    // Only [two] is written anew, which also removes the blanks around its header. The other lines
    // stay as they were, down to the carriage return and the junk line.
    EXPECT_EQ(read_file(kFile),
              "# kept comment\n[one]\nk1=v1\n# inside comment\nk2 = spaced\r\njunk line\n\n[two]\nk=3\n[one]\n"
              "k1=shadowed\n");
    EXPECT_EQ(TLIBCFileRemoveSection(kFile, "one"), 1);  // every section of the name goes
    // The comment, junk and blank line inside [one] go with it, since a section reaches to the
    // next header. The first comment stays because it stands before any header.
    EXPECT_EQ(read_file(kFile), "# kept comment\n[two]\nk=3\n");
}

TEST_F(SectionFile, GetFillsTheCallersMapWithExactlyTheSection) {
    write_file(kFile, "[s]\na=1\nb=2\n");
    // "old" is not in the section and "a" has another value there. The result must lose the first
    // and update the second, so a read that only added keys to the map would fail.
    PTLIBC_SZHASH h = make_hash({{"old", "x"}, {"a", "0"}});
    EXPECT_EQ(TLIBCFileGetSection(kFile, "s", &h), 1);
    EXPECT_EQ(to_map(h), (Map{{"a", "1"}, {"b", "2"}}));
    EXPECT_EQ(TLIBCFileGetSection(kFile, "absent", &h), 0);
    EXPECT_EQ(to_map(h), (Map{{"a", "1"}, {"b", "2"}}));  // untouched when absent
    TLIBCSzHashFree(h);

    struct Case {
        const char *what;
        int result;
    };
    // Shared by several calls in the table below. Since all of these calls must fail, both
    // pointers must still be null at the end, or a failed call has handed out a map or list.
    PTLIBC_SZHASH none = nullptr;
    PTLIBC_SZLIST list = nullptr;
    PTLIBC_SZHASH one = make_hash({{"a", "1"}});
    // The calls run while the table is being built, in the order written; the loop only looks at
    // their results. The pointers and the map they use must therefore be set up before this line.
    const Case cases[] = {
        {"get from a missing file", TLIBCFileGetSection("/var/lib/talvsas/absent", "s", &none)},
        {"get with NULL map pointer", TLIBCFileGetSection(kFile, "s", nullptr)},
        {"get with NULL section", TLIBCFileGetSection(kFile, nullptr, &none)},
        {"enum of a missing file", TLIBCFileEnumSection("/var/lib/talvsas/absent", &list)},
        {"enum with NULL list pointer", TLIBCFileEnumSection(kFile, nullptr)},
        {"remove with NULL section", TLIBCFileRemoveSection(kFile, nullptr)},
        {"add into a missing folder", TLIBCFileAddSection("/absent/record", "s", one, 0)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_LT(c.result, 0);
    }
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(list, nullptr);
    TLIBCSzHashFree(one);
}

// Every rewrite fails part-way when the process may not write files past a few bytes.
TEST_F(SectionFile, FailedWriteLeavesTheOldFileAndNoTemporary) {
    // Four times the file size limit that the child sets below, so no rewrite holding this value
    // can be completed.
    const std::string big(4096, 'z');
    struct Case {
        const char *what;
        const char *file;
        const char *content;
        std::function<int()> op;
    };
    const Case cases[] = {
        {"key/value set", "/var/lib/talvsas/kv", "k=\"old\"\n",
         [&] { return TLIBCFileSetKeyValue("/var/lib/talvsas/kv", "k", big.c_str(), 0); }},
        {"section add", "/var/lib/talvsas/sec", "[a]\nk=old\n",
         [&] {
             PTLIBC_SZHASH h = make_hash({{"k", big}});
             int r = TLIBCFileAddSection("/var/lib/talvsas/sec", "b", h, 0);
             TLIBCSzHashFree(h);
             return r;
         }},
        {"section set", "/var/lib/talvsas/sec", "[a]\nk=old\n",
         [&] {
             PTLIBC_SZHASH h = make_hash({{"k", big}});
             int r = TLIBCFileSetSection("/var/lib/talvsas/sec", "a", nullptr, h, 0);
             TLIBCSzHashFree(h);
             return r;
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        write_file(c.file, c.content);
        // The limit applies to the whole process, and a lowered hard limit cannot be raised again
        // without privileges. Setting it in a child keeps it away from the later cases and tests.
        int code = in_child([&] {
            // By default, exceeding the limit kills the process with SIGXFSZ. With the signal
            // ignored, the write fails with an error instead, and that is the path to be tested.
            signal(SIGXFSZ, SIG_IGN);
            struct rlimit lim {
                1024, 1024
            };
            if (setrlimit(RLIMIT_FSIZE, &lim) != 0) return 2;
            // 0 needs both a failed call and the right error code, and 1 means that either was
            // missing. The 2 above separates a limit that could not be set from a wrong result of
            // the library.
            return c.op() < 0 && TLIBCErrGet() == TLIBC_ERR_FILE_ACCESS ? 0 : 1;
        });
        EXPECT_EQ(code, 0);
        EXPECT_EQ(read_file(c.file), c.content);
        // Skipping the length of the folder prefix leaves the bare name, for example "kv".
        EXPECT_EQ(folder_entries(path("/var/lib/talvsas")), (Strings{c.file + strlen("/var/lib/talvsas/")}));
        // The next case expects its own file to be the only one in the folder.
        unlink(path(c.file).c_str());
    }
}

// Writers in several processes rewrite one file while a reader watches: every read sees one
// writer's whole content, and no temporary file is left behind.
TEST_F(SectionFile, ConcurrentWritersNeverLeaveATornFile) {
    constexpr int kWriters = 4;
    constexpr int kRounds = 40;
    const char *file = "/var/lib/talvsas/shared";
    // The only contents a reader may ever see, one per writer. Each payload repeats a single
    // letter 20000 times, so a mix of two writers or a shortened file matches none of them.
    std::set<std::string> whole;
    for (int w = 0; w < kWriters; ++w) {
        whole.insert("payload=\"" + std::string(20000, static_cast<char>('a' + w)) + "\"\n");
    }
    // The file starts with the first writer's content, so reads made before any writer has
    // finished also find a member of the set.
    write_file(file, *whole.begin());

    std::vector<pid_t> writers;
    for (int w = 0; w < kWriters; ++w) {
        pid_t pid = fork();
        // The child must leave through _exit on every path. If it returned from here, it would go
        // on forking and run the rest of the test as well.
        if (pid == 0) {
            std::string value(20000, static_cast<char>('a' + w));
            for (int r = 0; r < kRounds; ++r) {
                if (TLIBCFileSetKeyValue(file, "payload", value.c_str(), 0) != 0) _exit(1);
            }
            _exit(0);
        }
        ASSERT_GT(pid, 0);
        writers.push_back(pid);
    }
    int reads = 0;
    int torn = 0;
    // Polls without blocking, so that the reader can keep reading while the writers run. A writer
    // that has been collected gets pid 0, which marks it as done and keeps it from being waited
    // for again; waitpid with 0 would mean any child of the process group.
    auto all_done = [&] {
        for (pid_t &p : writers) {
            int status = 0;
            if (p > 0 && waitpid(p, &status, WNOHANG) == p) {
                EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
                p = 0;
            }
        }
        return std::all_of(writers.begin(), writers.end(), [](pid_t p) { return p == 0; });
    };
    while (!all_done()) {
        ++reads;
        // Torn reads are counted and judged after the loop, so the loop still runs until every
        // writer has been collected.
        if (whole.count(read_file(file)) == 0) ++torn;
    }
    // Without at least one read during the writing, a torn count of 0 would prove nothing.
    EXPECT_GT(reads, 0);
    EXPECT_EQ(torn, 0);
    // Which writer comes last is open, so any one of the whole contents is accepted.
    EXPECT_EQ(whole.count(read_file(file)), 1u);
    EXPECT_EQ(folder_entries(path("/var/lib/talvsas")), (Strings{"shared"}));
}

class Folders : public talvtest::RootedTest {};

TEST_F(Folders, ExistCheckDirAndEnum) {
    write_file("/d/b", "");
    write_file("/d/a", "");
    write_file("/d/.hidden", "");
    talvtest::make_dirs(path("/d/c"));
    // The targets are relative and resolve from the link's own folder, so "a" means /d/a.
    make_link("a", "/d/link");
    make_link("missing", "/d/dangling");
    make_link("c", "/d/dirlink");

    struct Presence {
        const char *what;
        const char *path;
        int exist;
        int dir;
    };
    // Links are followed, so a link answers as its target does. A folder does not count as an
    // existing file: 0 from TLIBCFileExist does not mean that the name is free.
    const Presence presence[] = {
        {"regular file", "/d/a", 1, 0},
        {"folder", "/d/c", 0, 1},
        {"link to a file", "/d/link", 1, 0},
        {"link to a folder", "/d/dirlink", 0, 1},
        {"dangling link", "/d/dangling", 0, 0},
        {"missing", "/d/zz", 0, 0},
        {"root itself", "/", 0, 1},
    };
    for (const Presence &p : presence) {
        SCOPED_TRACE(p.what);
        // Only zero or nonzero matters, so both sides are turned into booleans before they are
        // compared.
        EXPECT_EQ(TLIBCFileExist(p.path) != 0, p.exist != 0);
        EXPECT_EQ(TLIBCFileCheckDir(p.path) != 0, p.dir != 0);
    }
    EXPECT_EQ(TLIBCFileExist(nullptr), 0);
    EXPECT_EQ(TLIBCFileCheckDir(nullptr), 0);

    struct Listing {
        const char *what;
        const char *dir;
        int max;
        int result;
        Strings names;
    };
    // Hidden files and dangling links are listed, "." and ".." are not. The limit applies after
    // sorting: with 2, the result is ".hidden" and "a", whatever order the folder gives. A limit
    // of 0 succeeds with an empty list, while a negative one is an error.
    const Listing listings[] = {
        {"all, sorted", "/d", 64, 7, {".hidden", "a", "b", "c", "dangling", "dirlink", "link"}},
        {"the first of the sorted order", "/d", 2, 2, {".hidden", "a"}},
        {"none wanted", "/d", 0, 0, {}},
        {"empty folder", "/d/c", 64, 0, {}},
        {"missing folder", "/zz", 64, -1, {}},
        {"a file", "/d/a", 64, -1, {}},
        {"negative max", "/d", -1, -1, {}},
    };
    for (const Listing &l : listings) {
        SCOPED_TRACE(l.what);
        PTLIBC_SZLIST list = TLIBCSzListAlloc(4);
        // The old entry must be gone after every successful call, also when nothing is found or
        // wanted. A call that appended to the list would leave "stale" in it.
        ASSERT_EQ(TLIBCSzListPush(&list, "stale"), 1);
        int n = TLIBCFileEnumDir(l.dir, 0, &list, l.max);
        EXPECT_EQ(n, l.result);
        // After a failure only the result is checked; what the list then holds is left open.
        if (n >= 0) {
            EXPECT_EQ(items(list), l.names);
        }
        TLIBCSzListFree(list);
    }
    // A null list is accepted and filled in by the call, but a null pointer to the list is an
    // error.
    PTLIBC_SZLIST fresh = nullptr;
    EXPECT_EQ(TLIBCFileEnumDir("/d", 0, &fresh, 64), 7);
    TLIBCSzListFree(fresh);
    EXPECT_EQ(TLIBCFileEnumDir("/d", 0, nullptr, 64), -1);
}

class Settings : public talvtest::RootedTest {};

TEST_F(Settings, StoredInTheSettingsFile) {
    char buf[16];
    // Setting a value creates the file when needed, but not the folder it belongs in.
    EXPECT_EQ(TLIBCINFOSetKeyValue("ac_recover_block", "yes"), -1);  // no /etc folder
    talvtest::make_dirs(path("/etc"));
    EXPECT_EQ(TLIBCINFOSetKeyValue("ac_recover_block", "yes"), 0);
    // The second set replaces the first, so the file read below holds a single entry with "no".
    EXPECT_EQ(TLIBCINFOSetKeyValue("ac_recover_block", "no"), 0);
    EXPECT_EQ(TLIBCINFOGetKeyValue("ac_recover_block", buf, sizeof buf), 3);
    EXPECT_STREQ(buf, "no");
    EXPECT_EQ(TLIBCINFOGetKeyValue("other", buf, sizeof buf), 0);
    EXPECT_EQ(read_file("/etc/talvinfo.conf"), "ac_recover_block=\"no\"\n");
    // The key rules of the key/value files hold here too: '=' cannot be part of a key.
    EXPECT_EQ(TLIBCINFOSetKeyValue("bad=key", "x"), -1);
}

TEST_F(Settings, Capabilities) {
    struct Case {
        const char *what;
        const char *content;  // nullptr: no defaults file
        int multipath;
        int dualhead;
    };
    // Only the exact value "yes" turns a capability on, with or without quotes. "YES", "yes
    // please", a commented entry, a missing key and a missing file all leave it off.
    const Case cases[] = {
        {"no defaults file", nullptr, 0, 0},
        {"both yes", "support_multipath=\"yes\"\nsupport_dual_head=\"yes\"\n", 1, 1},
        {"multipath only", "support_multipath=\"yes\"\nsupport_dual_head=\"no\"\n", 1, 0},
        {"dual head only", "support_dual_head=\"yes\"\n", 0, 1},
        {"unquoted yes", "support_multipath=yes\n", 1, 0},
        {"other spelling", "support_multipath=\"YES\"\nsupport_dual_head=\"yes please\"\n", 0, 0},
        {"commented out", "#support_multipath=\"yes\"\n", 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Removes the file of the previous case, so that a case without content really runs
        // without one. The result is ignored because there may be nothing to remove.
        unlink(path("/etc.defaults/talvinfo.conf").c_str());
        if (c.content != nullptr) write_file("/etc.defaults/talvinfo.conf", c.content);
        // All cases run in one process and expect different answers, so an answer remembered from
        // the first call would fail: the first case expects 0 and the second 1.
        EXPECT_EQ(TLIBCSupportMultipath() != 0, c.multipath != 0);
        EXPECT_EQ(TLIBCSupportDualhead() != 0, c.dualhead != 0);
    }
}

}  // namespace
