// Every file of every example's sysfs tree, on both kernel layouts, is written in the format the
// kernel's own code writes it in (the SAS transport class, the SCSI midlayer, the block layer and the
// driver core): one table of (attribute, where it sits, the kernel's format as a pattern). A file
// that no row describes is an error too, so the table covers the whole tree.
#include "sim_fixture.h"

#include <dirent.h>
#include <sys/stat.h>

#include <map>
#include <regex>
#include <set>

namespace {

struct Format {
    const char *where;    // pattern of the file's kernel path
    const char *content;  // the kernel's format, as a pattern of the whole text
};

// The kernel's "0x%016llx\n" and "0x%llx\n".
#define ADDRESS "0x[0-9a-f]{16}\n"
#define LLX "0x(0|[1-9a-f][0-9a-f]*)\n"
// A protocol set as the transport class prints it: the names in its table's order, ", " between.
#define PROTOCOLS "(none|sata(, smp)?(, stp)?(, ssp)?|smp(, stp)?(, ssp)?|stp(, ssp)?|ssp)\n"
#define LINKRATE "(Unknown|Phy disabled|Link Rate Unknown|1\\.5 Gbit|3\\.0 Gbit|6\\.0 Gbit|12\\.0 Gbit|22\\.5 Gbit)\n"
#define DEC "[0-9]+\n"
#define BOOL "[01]\n"
#define SCSI_DEV "/[0-9]+:[0-9]+:[0-9]+:[0-9]+/"

const Format kFormats[] = {
    // The driver core: every device and class device has its uevent, device nodes their dev.
    {".*/uevent", "([A-Z_]+=[^\n]*\n)*"},
    {".*/(scsi_generic|bsg|block)/[^/]+/dev", "[0-9]+:[0-9]+\n"},
    {"/sys/devices/virtual/block/[^/]+/dev", "[0-9]+:[0-9]+\n"},
    // sas_phy
    {".*/sas_phy/[^/]+/phy_identifier", DEC},
    {".*/sas_phy/[^/]+/sas_address", ADDRESS},
    {".*/sas_phy/[^/]+/device_type", "(none|end device|edge expander|fanout expander)\n"},
    {".*/sas_phy/[^/]+/(initiator|target)_port_protocols", PROTOCOLS},
    {".*/sas_phy/[^/]+/(negotiated|minimum|maximum)_linkrate(_hw)?", LINKRATE},
    {".*/sas_phy/[^/]+/"
     "(invalid_dword_count|running_disparity_error_count|loss_of_dword_sync_count|phy_reset_problem_count)",
     DEC},
    {".*/sas_phy/[^/]+/enable", BOOL},
    // sas_port
    {".*/sas_port/[^/]+/num_phys", DEC},
    // sas_device: every remote port (end devices and expanders)
    {".*/sas_device/[^/]+/sas_address", ADDRESS},
    {".*/sas_device/[^/]+/device_type", "(end device|edge expander|fanout expander)\n"},
    {".*/sas_device/[^/]+/phy_identifier", DEC},
    {".*/sas_device/[^/]+/(initiator|target)_port_protocols", PROTOCOLS},
    {".*/sas_device/[^/]+/bay_identifier", "-?[0-9]+\n"},
    {".*/sas_device/[^/]+/enclosure_identifier", LLX},
    {".*/sas_device/[^/]+/scsi_target_id", "-?[0-9]+\n"},
    // sas_end_device
    {".*/sas_end_device/[^/]+/(ready_led_meaning|tlr_supported|tlr_enabled)", BOOL},
    {".*/sas_end_device/[^/]+/(I_T_nexus_loss_timeout|initiator_response_timeout)", DEC},
    // sas_expander: SMP REPORT MANUFACTURER strings keep their blanks
    {".*/sas_expander/[^/]+/(vendor_id|component_vendor_id)", ".{8}\n"},
    {".*/sas_expander/[^/]+/product_id", ".{16}\n"},
    {".*/sas_expander/[^/]+/product_rev", ".{4}\n"},
    {".*/sas_expander/[^/]+/(component_id|component_revision_id|level|route_table_size)", DEC},
    // scsi_host
    {".*/scsi_host/[^/]+/host_sas_address", ADDRESS},
    {".*/scsi_host/[^/]+/version_fw", "[0-9]{2}\\.[0-9]{2}\\.[0-9]{2}\\.[0-9]{2}\n"},
    {".*/scsi_host/[^/]+/(board_name|proc_name)", "[^\n]+\n"},
    {".*/scsi_host/[^/]+/unique_id", DEC},
    {".*/scsi_host/[^/]+/state", "running\n"},
    // SCSI devices
    {".*" SCSI_DEV "type", DEC},
    {".*" SCSI_DEV "vendor", ".{8}\n"},
    {".*" SCSI_DEV "model", ".{16}\n"},
    {".*" SCSI_DEV "rev", ".{4}\n"},
    {".*" SCSI_DEV "sas_address", ADDRESS},
    {".*" SCSI_DEV "wwid", "naa\\.[0-9a-f]{16}\n"},
    {".*" SCSI_DEV "(iorequest_cnt|iodone_cnt|ioerr_cnt)", "0x[0-9a-f]+\n"},
    {".*" SCSI_DEV "(iocounterbits|scsi_level|queue_depth|timeout)", DEC},
    {".*" SCSI_DEV "device_blocked", BOOL},
    {".*" SCSI_DEV "state", "running\n"},
    // VPD page 0x83: its header (peripheral type, page code, length), then designators.
    {".*" SCSI_DEV "vpd_pg83", "[\\x00-\\x1f]\\x83\\x00[\\s\\S]+"},
    // block devices
    {".*/block/[^/]+/size", DEC},
    {".*/block/[^/]+/(ro|removable)", BOOL},
    {".*/block/[^/]+/stat", " *[0-9]+( +[0-9]+){16}\n"},
    {".*/block/[^/]+/queue/(logical_block_size|physical_block_size|hw_sector_size|minimum_io_size|optimal_io_size|"
     "max_sectors_kb)",
     DEC},
    {".*/block/[^/]+/queue/rotational", BOOL},
    {".*/block/[^/]+/queue/scheduler", "([a-z-]+ |\\[[a-z-]+\\] )*([a-z-]+|\\[[a-z-]+\\])\n"},
};

class SimFormats : public simtest::SimTest {
protected:
    std::map<std::string, int> row_of_;                    // path shape -> table row (-1 none)
    std::map<std::pair<int, std::string>, bool> matched_;  // (row, text) -> in the row's format

    // Regular files below the host folder `dir`, in kernel form.
    void files_below(const std::string &kdir, std::vector<std::string> &out) const {
        DIR *d = opendir(path(kdir).c_str());
        if (d == nullptr) return;
        while (struct dirent *e = readdir(d)) {
            std::string name = e->d_name;
            if (name == "." || name == "..") continue;
            std::string k = kdir + "/" + name;
            struct stat st;
            if (lstat(path(k).c_str(), &st) != 0) continue;
            if (S_ISDIR(st.st_mode)) files_below(k, out);
            if (S_ISREG(st.st_mode)) out.push_back(k);
        }
        closedir(d);
    }
};

TEST_F(SimFormats, EveryFileOfEveryTreeInTheKernelsFormat) {
    std::vector<std::pair<std::regex, std::regex>> table;
    for (const Format &f : kFormats) table.emplace_back(std::regex(f.where), std::regex(f.content));
    for (const std::string &name : simtest::example_names()) {
        talvsim::Topology t = talvsim::load_topology_file(simtest::example_path(name));
        std::set<std::string> written;  // files the topology writes on purpose, in any text
        for (const talvsim::Override &o : t.overrides)
            if (!o.write.empty()) written.insert(o.write);
        for (talvsim::Kernel kernel : {talvsim::Kernel::Legacy, talvsim::Kernel::Current}) {
            SCOPED_TRACE(name + (kernel == talvsim::Kernel::Legacy ? " legacy" : " current"));
            talvtest::remove_tree(root() + "/sys");
            build(t, true, kernel);
            std::vector<std::string> files;
            files_below("/sys", files);
            EXPECT_GT(files.size(), 1000u);
            size_t bad = 0;
            for (const std::string &f : files) {
                if (written.count(f) != 0) continue;
                // The row of a path depends only on its shape: names with their numbers left out
                // (the patterns do not tell numbers apart where a name holds one), so each shape
                // is looked up once, and each (row, text) pair is matched once.
                std::string shape;
                for (char c : f) {
                    if (c < '0' || c > '9' || shape.empty() || shape.back() != '0')
                        shape += c >= '0' && c <= '9' ? '0' : c;
                }
                auto known = row_of_.find(shape);
                if (known == row_of_.end()) {
                    int row = -1;
                    for (size_t i = 0; i < table.size() && row < 0; ++i) {
                        if (std::regex_match(f, table[i].first)) row = static_cast<int>(i);
                    }
                    known = row_of_.emplace(shape, row).first;
                }
                std::string text = read_file(f);
                if (known->second < 0) {
                    if (++bad < 10) ADD_FAILURE() << f << ": no kernel format known for this file";
                    continue;
                }
                auto key = std::make_pair(known->second, text);
                auto seen = matched_.find(key);
                if (seen == matched_.end())
                    seen =
                        matched_.emplace(key, std::regex_match(text, table[static_cast<size_t>(known->second)].second))
                            .first;
                if (!seen->second && ++bad < 10)
                    ADD_FAILURE() << f << ": \"" << text << "\" is not in the kernel's format";
            }
            EXPECT_EQ(bad, 0u);
        }
    }
}

// A current kernel's tree has no block:NAME link; the appliance kernel's has one per disk path.
TEST_F(SimFormats, LayoutsDifferOnlyInTheLegacyLinks) {
    talvsim::Topology t = talvsim::load_topology_file(simtest::example_path("u15-dual-link.json"));
    build(t, true, talvsim::Kernel::Legacy);
    size_t legacy = kglob("/sys/bus/scsi/devices/*/block:*").size();
    size_t folders = kglob("/sys/bus/scsi/devices/*/block/*").size();
    EXPECT_EQ(legacy, 44u);
    EXPECT_EQ(folders, 44u);
    talvtest::remove_tree(root() + "/sys");
    build(t, true, talvsim::Kernel::Current);
    EXPECT_TRUE(kglob("/sys/bus/scsi/devices/*/block:*").empty());
    EXPECT_EQ(kglob("/sys/bus/scsi/devices/*/block/*").size(), folders);
}

}  // namespace
