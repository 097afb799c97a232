// The runner of the fuzz targets in the ordinary build (no libFuzzer needed): every input of the
// corpus once, then a bounded series of mutated inputs drawn from a deterministic seed.
//
//   fuzz_NAME [CORPUS_FOLDER | FILE]...
//
// TALVSAS_FUZZ_SEED (default 1) and TALVSAS_FUZZ_ROUNDS (default 2000) pick another or a longer
// series; TALVSAS_FUZZ_MAX_LEN caps the length of a mutated input. When a target's check fails or
// a sanitizer stops the run, the input is written to TALVSAS_FUZZ_ARTIFACTS (default: the current
// folder) as crash-NAME-ROUND, and `fuzz_NAME that-file` replays it. Given only files, the runner
// replays them and mutates nothing.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#define TALVFUZZ_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TALVFUZZ_SANITIZED 1
#endif
#endif
#ifdef TALVFUZZ_SANITIZED
#include <sanitizer/common_interface_defs.h>
#endif

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int *argc, char ***argv);

namespace {

using Input = std::vector<uint8_t>;

// The input being run, for the handlers below (set before each run).
const uint8_t *g_data = nullptr;
size_t g_size = 0;
char g_artifact[4096];

// Writes the input being run to its artifact file; async-signal-safe.
void keep_input() {
    if (g_data == nullptr || g_artifact[0] == '\0') return;
    int fd = ::open(g_artifact, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return;
    for (size_t done = 0; done < g_size;) {
        ssize_t n = ::write(fd, g_data + done, g_size - done);
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    ::close(fd);
    static const char head[] = "fuzz driver: the failing input is kept in ";
    (void)!::write(STDERR_FILENO, head, sizeof head - 1);
    (void)!::write(STDERR_FILENO, g_artifact, strlen(g_artifact));
    (void)!::write(STDERR_FILENO, "\n", 1);
    g_data = nullptr;
}

void on_signal(int sig) {
    keep_input();
    signal(sig, SIG_DFL);
    raise(sig);
}

bool read_input(const std::string &path, Input *out) {
    FILE *f = fopen(path.c_str(), "rb");
    if (f == nullptr) return false;
    out->clear();
    uint8_t buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) out->insert(out->end(), buf, buf + n);
    bool ok = ferror(f) == 0;
    fclose(f);
    return ok;
}

// Files of a folder (not recursive), sorted so that the series does not depend on the folder order.
std::vector<std::string> files_of(const std::string &dir) {
    std::vector<std::string> out;
    DIR *d = opendir(dir.c_str());
    if (d == nullptr) return out;
    while (const struct dirent *e = readdir(d)) {
        if (e->d_name[0] == '.') continue;
        std::string p = dir + "/" + e->d_name;
        struct stat st;
        if (stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode)) out.push_back(p);
    }
    closedir(d);
    std::sort(out.begin(), out.end());
    return out;
}

unsigned long env_number(const char *name, unsigned long fallback) {
    const char *text = getenv(name);
    if (text == nullptr || *text == '\0') return fallback;
    char *end = nullptr;
    errno = 0;
    unsigned long v = strtoul(text, &end, 10);
    if (errno != 0 || *end != '\0') {
        fprintf(stderr, "%s: not a number: %s\n", name, text);
        exit(2);
    }
    return v;
}

class Mutator {
public:
    Mutator(unsigned long seed, const std::vector<Input> &corpus, size_t maxLen)
        : rng_(static_cast<std::mt19937_64::result_type>(seed)), corpus_(corpus), maxLen_(maxLen) {}

    Input next() {
        Input b = corpus_.empty() ? Input{} : corpus_[pick(corpus_.size())];
        for (size_t i = 0, n = 1 + pick(4); i < n; ++i) mutate(b);
        if (b.size() > maxLen_) b.resize(maxLen_);
        return b;
    }

private:
    size_t pick(size_t n) { return n == 0 ? 0 : static_cast<size_t>(rng_() % n); }

    void mutate(Input &b) {
        // Bytes the readers look at (separators, quotes, signs, hex prefixes), and NUL and 0xff.
        static const char kSpecial[] = "\n=[]\"# \t\r-0x:.,{}\\\0\xff";
        static const uint64_t kNumbers[] = {
            0,  1,  2,   0x7f, 0x80, 0xff, 0x7fffffff, 0x80000000, 0xffffffff, 0xffffffffffffffffull, 0x100000000ull,
            24, 32, 224, 232};
        const size_t at = pick(b.size() + 1);
        switch (pick(10)) {
        case 0:  // flip a bit
            if (!b.empty()) b[pick(b.size())] ^= static_cast<uint8_t>(1u << pick(8));
            break;
        case 1:  // a random byte
            if (!b.empty()) b[pick(b.size())] = static_cast<uint8_t>(rng_());
            break;
        case 2: {  // insert random bytes
            const size_t n = 1 + pick(8);
            for (size_t i = 0; i < n; ++i) b.insert(b.begin() + static_cast<long>(at), static_cast<uint8_t>(rng_()));
            break;
        }
        case 3: {  // delete a stretch
            if (b.empty()) break;
            const size_t from = pick(b.size());
            const size_t n = std::min(b.size() - from, 1 + pick(pick(2) == 0 ? 16 : b.size()));
            b.erase(b.begin() + static_cast<long>(from), b.begin() + static_cast<long>(from + n));
            break;
        }
        case 4:  // a byte the readers care about
            b.insert(b.begin() + static_cast<long>(at), static_cast<uint8_t>(kSpecial[pick(sizeof kSpecial - 1)]));
            break;
        case 5: {  // an interesting number in a 1-, 2-, 4- or 8-byte slot
            const size_t width = size_t{1} << pick(4);
            if (b.size() < width) break;
            uint64_t v = kNumbers[pick(sizeof kNumbers / sizeof kNumbers[0])];
            if (pick(2) == 0) v = static_cast<uint64_t>(b.size()) - pick(64);
            memcpy(b.data() + pick(b.size() - width + 1), &v, width);
            break;
        }
        case 6: {  // splice in a piece of another corpus input
            if (corpus_.empty()) break;
            const Input &other = corpus_[pick(corpus_.size())];
            if (other.empty()) break;
            const size_t from = pick(other.size());
            const size_t n = std::min(other.size() - from, 1 + pick(256));
            if (pick(2) == 0 && at + n <= b.size()) {
                std::copy(other.begin() + static_cast<long>(from), other.begin() + static_cast<long>(from + n),
                          b.begin() + static_cast<long>(at));
            } else {
                b.insert(b.begin() + static_cast<long>(at), other.begin() + static_cast<long>(from),
                         other.begin() + static_cast<long>(from + n));
            }
            break;
        }
        case 7: {  // repeat a stretch of the input itself
            if (b.empty()) break;
            const size_t from = pick(b.size());
            const size_t n = std::min(b.size() - from, 1 + pick(128));
            const Input piece(b.begin() + static_cast<long>(from), b.begin() + static_cast<long>(from + n));
            b.insert(b.begin() + static_cast<long>(at), piece.begin(), piece.end());
            break;
        }
        case 8:  // cut the end off
            b.resize(at);
            break;
        default: {  // a decimal or hexadecimal number as text
            char text[32];
            const uint64_t v = pick(3) == 0   ? rng_()
                               : pick(2) == 0 ? pick(100)
                                              : kNumbers[pick(sizeof kNumbers / sizeof kNumbers[0])];
            const int n = pick(2) == 0 ? snprintf(text, sizeof text, "%llu", static_cast<unsigned long long>(v))
                                       : snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(v));
            b.insert(b.begin() + static_cast<long>(at), text, text + n);
            break;
        }
        }
    }

    std::mt19937_64 rng_;
    const std::vector<Input> &corpus_;
    size_t maxLen_;
};

void run(const Input &in, const char *name, const char *artifacts, const char *label) {
    snprintf(g_artifact, sizeof g_artifact, "%s/crash-%s-%s", artifacts, name, label);
    // An allocation of exactly the input's length, so that a read past it is caught.
    uint8_t *copy = static_cast<uint8_t *>(malloc(in.empty() ? 1 : in.size()));
    if (copy == nullptr) abort();
    if (!in.empty()) memcpy(copy, in.data(), in.size());
    g_data = copy;
    g_size = in.size();
    LLVMFuzzerTestOneInput(copy, in.size());
    g_data = nullptr;
    free(copy);
}

}  // namespace

int main(int argc, char **argv) {
    if (LLVMFuzzerInitialize != nullptr) LLVMFuzzerInitialize(&argc, &argv);
    const char *slash = strrchr(argv[0], '/');
    const char *name = slash != nullptr ? slash + 1 : argv[0];
    if (strncmp(name, "fuzz_", 5) == 0) name += 5;
    const char *artifacts = getenv("TALVSAS_FUZZ_ARTIFACTS");
    if (artifacts == nullptr || *artifacts == '\0') artifacts = ".";

    for (int sig : {SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL}) signal(sig, on_signal);
#ifdef TALVFUZZ_SANITIZED
    __sanitizer_set_death_callback(keep_input);
#endif

    std::vector<Input> corpus;
    bool folders = false;
    for (int i = 1; i < argc; ++i) {
        struct stat st;
        if (stat(argv[i], &st) != 0) {
            fprintf(stderr, "%s: %s\n", argv[i], strerror(errno));
            return 2;
        }
        std::vector<std::string> files;
        if (S_ISDIR(st.st_mode)) {
            folders = true;
            files = files_of(argv[i]);
        } else {
            files.push_back(argv[i]);
        }
        for (const std::string &f : files) {
            Input in;
            if (!read_input(f, &in)) {
                fprintf(stderr, "%s: cannot read\n", f.c_str());
                return 2;
            }
            corpus.push_back(std::move(in));
        }
    }
    if (folders && corpus.empty()) {
        fprintf(stderr, "%s: the corpus is empty\n", name);
        return 2;
    }

    size_t longest = 0;
    if (folders) run(Input{}, name, artifacts, "empty");  // as libFuzzer begins
    for (size_t i = 0; i < corpus.size(); ++i) {
        run(corpus[i], name, artifacts, ("corpus-" + std::to_string(i)).c_str());
        longest = std::max(longest, corpus[i].size());
    }
    const unsigned long seed = env_number("TALVSAS_FUZZ_SEED", 1);
    const unsigned long rounds = folders ? env_number("TALVSAS_FUZZ_ROUNDS", 2000) : 0;
    const size_t maxLen = env_number("TALVSAS_FUZZ_MAX_LEN", std::max<size_t>(4096, 2 * longest));
    Mutator mutator(seed, corpus, maxLen);
    for (unsigned long r = 0; r < rounds; ++r) {
        const Input in = mutator.next();
        run(in, name, artifacts, (std::to_string(seed) + "-" + std::to_string(r)).c_str());
    }
    printf("%s: %zu corpus inputs and %lu mutated inputs (seed %lu) passed\n", name, corpus.size(), rounds, seed);
    return 0;
}
