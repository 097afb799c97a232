// Disk-map access (stand-in): SMP phy tables from the expanders' `/dev/bsg/expander-H:E` files
// and the block device behind a device path.
#include "talvdiskmap.h"

#include <errno.h>
#include <limits.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string_view>

#include "errors.h"
#include "guards.h"
#include "root.h"
#include "stand_in_errors.h"
#include "state_file.h"

static_assert(offsetof(TALV_SMP_PHY, phyId) == 0);
static_assert(offsetof(TALV_SMP_PHY, attachedSasAddress) == 8);
static_assert(offsetof(TALV_SMP_PHY, attachedPhyId) == 16);
static_assert(offsetof(TALV_SMP_PHY, attachedDeviceType) == 20);
static_assert(offsetof(TALV_SMP_PHY, next) == 24);
static_assert(sizeof(TALV_SMP_PHY) == 32);

namespace {

using talv::state::StateFile;

void free_phys(TALV_SMP_PHY *phys) {
    while (phys != nullptr) {
        TALV_SMP_PHY *next = phys->next;
        ::free(phys);
        phys = next;
    }
}

using PhyList = talv::Owned<TALV_SMP_PHY, free_phys>;

// Splits off the next blank-separated field of `text`.
std::string_view field(std::string_view *text) {
    size_t b = text->find_first_not_of(" \t");
    if (b == std::string_view::npos) {
        *text = {};
        return {};
    }
    text->remove_prefix(b);
    size_t e = text->find_first_of(" \t");
    std::string_view f = text->substr(0, e);
    text->remove_prefix(e == std::string_view::npos ? text->size() : e);
    return f;
}

// "phy.<n>=<address> <phy> <type>" into a new entry. 1 parsed, 0 not a phy line, -1 malformed.
int parse_phy(const talv::state::Line &line, TALV_SMP_PHY *phy) {
    if (!line.has_value || !line.key.starts_with("phy.")) return 0;
    int id = 0;
    if (!talv::state::parse_int(line.key.substr(4), &id) || id < 0) return -1;
    std::string_view rest = line.value;
    std::string_view address = field(&rest);
    std::string_view peer = field(&rest);
    std::string_view type = field(&rest);
    unsigned long long sas = 0;
    int peer_id = 0;
    int type_id = 0;
    if (!talv::state::parse_hex(address, &sas) || !talv::state::parse_int(peer, &peer_id) ||
        !talv::state::parse_int(type, &type_id) || !field(&rest).empty()) {
        return -1;
    }
    phy->phyId = id;
    phy->attachedSasAddress = sas;
    phy->attachedPhyId = peer_id;
    phy->attachedDeviceType = type_id;
    phy->next = nullptr;
    return 1;
}

// The phys of a state file, sorted by phy identifier. 0, or -1 with its error recorded.
int parse_table(const StateFile &f, PhyList *list) {
    for (size_t pos = 0; pos < f.size();) {
        talv::state::Line line = f.next(&pos);
        TALV_SMP_PHY entry;
        int parsed = parse_phy(line, &entry);
        if (parsed == 0) continue;
        if (parsed < 0) return TALV_STAND_IN_DEVICE_ERROR();
        TALV_SMP_PHY *before = nullptr;
        for (TALV_SMP_PHY *p = list->get(); p != nullptr && p->phyId <= entry.phyId; p = p->next) {
            if (p->phyId == entry.phyId) return TALV_STAND_IN_DEVICE_ERROR();
            before = p;
        }
        auto *node = static_cast<TALV_SMP_PHY *>(talv::mem::zalloc(1, sizeof(TALV_SMP_PHY)));
        if (node == nullptr) {
            TALV_SET_ERR(TLIBC_ERR_OUT_OF_MEMORY);
            return -1;
        }
        *node = entry;
        if (before == nullptr) {
            node->next = list->release();
            list->reset(node);
        } else {
            node->next = before->next;
            before->next = node;
        }
    }
    return 0;
}

// Whether the opened table is that of the expander with this address.
bool has_address(const StateFile &f, uint64_t sasAddress) {
    std::string_view text;
    unsigned long long address = 0;
    return f.get("sas_address", &text) && talv::state::parse_hex(text, &address) && address == sasAddress;
}

// Opens the table through its address link "/dev/bsg/by-address/0x<address>". 1 opened, 0 no such
// link (or it leads to another expander's table), -1 error recorded.
int open_by_address(uint64_t sasAddress, StateFile *f) {
    char kpath[64];
    snprintf(kpath, sizeof kpath, "/dev/bsg/by-address/0x%016llx", static_cast<unsigned long long>(sasAddress));
    if (f->open(kpath, false) != 0) return errno == ENOMEM ? TALV_STAND_IN_ERRNO_ERROR() : 0;
    return has_address(*f, sasAddress) ? 1 : 0;
}

// Opens the first table in name order that names this address. 1 opened, 0 none, -1 error recorded.
int search_by_address(uint64_t sasAddress, StateFile *f) {
    talv::Glob files;
    int rc = talv::root::glob("/dev/bsg/expander-*", 0, files.fill());
    if (rc == GLOB_NOSPACE) {
        TALV_SET_ERR(TLIBC_ERR_OUT_OF_MEMORY);
        return -1;
    }
    if (rc != 0) return 0;
    for (size_t i = 0; i < files.count(); ++i) {
        if (f->open(files[i], false) != 0) {
            if (errno == ENOMEM) return TALV_STAND_IN_ERRNO_ERROR();
            continue;
        }
        if (has_address(*f, sasAddress)) return 1;
    }
    return 0;
}

bool digits(std::string_view text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// The disk part of a partition name ("sas12p3" gives "sas12", "nSas4p1" gives "nSas4"); any
// other name stays whole.
std::string_view disk_of(std::string_view name) {
    size_t prefix = name.starts_with("sas") ? 3 : name.starts_with("nSas") ? 4 : 0;
    if (prefix == 0) return name;
    size_t p = name.find('p', prefix);
    if (p == std::string_view::npos || !digits(name.substr(prefix, p - prefix)) || !digits(name.substr(p + 1))) {
        return name;
    }
    return name.substr(0, p);
}

}  // namespace

extern "C" {

TDMAP_API int TALVSMPExpanderPhyEnum(uint64_t sasAddress, TALV_SMP_PHY **phys) {
    if (phys == nullptr) return TALV_STAND_IN_BAD_PARAM();
    *phys = nullptr;
    // The table is addressed directly; a tree without the address links is searched.
    StateFile f;
    int found = open_by_address(sasAddress, &f);
    if (found == 0) found = search_by_address(sasAddress, &f);
    if (found < 0) return -1;
    if (found == 0) return TALV_STAND_IN_DEVICE_ERROR();
    int fault = f.fault(__func__);
    if (fault < 0) return TALV_STAND_IN_ERRNO_ERROR();
    if (fault > 0) return TALV_STAND_IN_DEVICE_ERROR();
    PhyList list;
    if (parse_table(f, &list) != 0) return -1;
    *phys = list.release();
    return 0;
}

TDMAP_API void TALVSMPExpanderPhyFree(TALV_SMP_PHY *phys) { free_phys(phys); }

TDMAP_API int TALVDiskPhysicalDiskNameGet(const char *device, char *buf, int size) {
    if (device == nullptr || buf == nullptr || size < 1) return TALV_STAND_IN_BAD_PARAM();
    std::string_view name(device, strnlen(device, PATH_MAX));
    if (name.size() >= PATH_MAX) return TALV_STAND_IN_BAD_PARAM();
    if (name.starts_with("/dev/")) name.remove_prefix(5);
    if (name.empty() || name == "." || name.find('/') != std::string_view::npos ||
        name.find("..") != std::string_view::npos) {
        return TALV_STAND_IN_BAD_PARAM();
    }
    int fault = talv::state::faults_file_fault(__func__);
    if (fault < 0) return TALV_STAND_IN_ERRNO_ERROR();
    if (fault > 0) return TALV_STAND_IN_DEVICE_ERROR();
    // The name alone tells the disk: a disk that has left sysfs (pulled, failed) still has one.
    std::string_view disk = disk_of(name);
    if (disk.size() >= static_cast<size_t>(size)) {
        TALV_SET_ERR(TLIBC_ERR_BUFFER_TOO_SMALL);
        return -1;
    }
    memcpy(buf, disk.data(), disk.size());
    buf[disk.size()] = '\0';
    return 0;
}

}  // extern "C"
