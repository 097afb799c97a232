// Discovery of the whole SAS topology as one enclosure list.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include "alloc.h"
#include "discovery/read_cache.h"
#include "errors.h"
#include "guards.h"
#include "oom_watch.h"
#include "sysfs.h"
#include "talvcore.h"
#include "talvsas.h"
#include "talvses.h"

namespace {

// Everything one enumeration holds until it hands the list over: the expander names, the list
// under construction and the context its reads go through.
struct Work {
    talv::discovery::ReadCache *e = nullptr;
    talv::SzList names;
    talv::EncList head;
};

// A missing list counts as empty, so the loops over the names need no null check of their own.
int name_count(const TLIBC_SZLIST *names) { return names != nullptr ? names->nItem : 0; }

// Steps along the link pointers instead of the nodes, so an empty list and the end of a longer one
// are the same case. The node's own next must already be null, which the zeroed allocation in
// attach_slaves provides.
void append_expander(ENCLOSURE_INFO *rec, EXPANDER_INFO *node) {
    EXPANDER_INFO **slot = &rec->expanderInfoList;
    while (*slot != nullptr) slot = &(*slot)->next;
    *slot = node;
}

// A new list node that takes the record over; nullptr (logged, the record kept) when none could
// be made.
ENCLOSURE_LIST *node_holding(talv::EncInfo &rec) {
    ENCLOSURE_LIST *node = nullptr;
    if (TALVEnclosureListInit(&node) == -1 || node == nullptr) {
        TALV_ERR("%s:%d TALVEnclosureListInit() failed. [0x%04X %s:%d]", TALV_ERR_TAIL_ARGS);
        return nullptr;
    }
    // The record changes owner only once the node exists; on the return above the caller's guard
    // still holds it.
    node->info = rec.release();
    return node;
}

// One record per master expander of a catalogued model, in name order. 0, or -1 on a fatal failure.
int add_master_records(Work &w) {
    for (int i = 0; i < name_count(w.names.get()); ++i) {
        const char *name = TLIBCSzListGet(w.names.get(), i);
        if (name == nullptr) continue;
        int expanderId = talv::discovery::master_expander_id(w.e, name);
        int modelId = TALVEnclosureModelIdFromExpanderIDGet(expanderId);
        if (modelId == 0) continue;

        talv::EncInfo rec;
        talv::mem::OomWatch watch;
        if (watch([&] { return TALVEnclosureInfoInit(rec.out(), modelId); }) == -1) {
            TALV_ERR("%s:%d TALVEnclosureInfoInit() failed. encID:%d [0x%04X %s:%d]", modelId, TALV_ERR_TAIL_ARGS);
            // A model without a record is skipped; a record that could not be allocated is fatal.
            if (watch.seen()) {
                TALV_ERR("%s:%d Enum master expander enclosure failed.");
                return -1;
            }
            continue;
        }
        auto *exp = static_cast<EXPANDER_INFO *>(talv::mem::zalloc(1, sizeof(EXPANDER_INFO)));
        if (exp == nullptr) {
            TALV_SET_ERR(TLIBC_ERR_OUT_OF_MEMORY);
            TALV_ERR("%s:%d Enum master expander enclosure failed.");
            return -1;
        }
        rec->expanderInfoList = exp;
        if (talv::discovery::expander_info(w.e, name, exp, 1) == -1) {
            TALV_ERR("%s:%d TALVEnclosureExpanderInfoGet() failed. Expander:%s [0x%04X %s:%d]", name,
                     TALV_ERR_TAIL_ARGS);
            TALV_ERR("%s:%d Enum master expander enclosure failed.");
            return -1;
        }
        ENCLOSURE_LIST *node = node_holding(rec);
        if (node == nullptr) {
            TALV_ERR("%s:%d Enum master expander enclosure failed.");
            return -1;
        }
        TALVEnclosureListAdd(w.head.inout(), node);
    }
    return 0;
}

// The head unit's pseudo enclosure goes first. 0, or -1.
int add_pseudo_record(Work &w) {
    talv::EncInfo pseudo;
    if (talv::discovery::pseudo_enclosure(w.e, pseudo.out()) != 0) {
        TALV_ERR("%s:%d TALVEnclosurePseudoEncInfoGet() failed. please wait it become ready[0x%04X %s:%d]",
                 TALV_ERR_TAIL_ARGS);
        TALV_ERR("%s:%d Enum internal pseudo enclosure failed.");
        return -1;
    }
    // Success may come without a record. With one, it goes to the front; without one, the master
    // records found earlier are enough.
    if (pseudo) {
        ENCLOSURE_LIST *node = node_holding(pseudo);
        if (node == nullptr) {
            TALV_ERR("%s:%d Enum internal pseudo enclosure failed.");
            return -1;
        }
        // The old head must be released into node->next before the guard takes the new node; a
        // reset on its own would lose the master records already collected.
        node->next = w.head.release();
        w.head.reset(node);
        return 0;
    }
    // Neither a pseudo enclosure nor a master expander was found, so there is no record that
    // slaves or disks could belong to.
    if (!w.head) {
        TALV_ERR("%s:%d failed to get enclosure head, please check enclosure firmware/hardware");
        return -1;
    }
    return 0;
}

// The first record served by a host adapter or master expander of that name.
ENCLOSURE_INFO *record_above(ENCLOSURE_LIST *head, const char *upper) {
    // Adapter names are compared before expander names within each record, and the first hit in
    // list order wins. An expander without isMaster never matches, so a slave right below such an
    // expander gets no record and attach_slaves passes it over.
    for (ENCLOSURE_LIST *n = head; n != nullptr; n = n->next) {
        ENCLOSURE_INFO *rec = n->info;
        if (rec == nullptr) continue;
        for (HBA_INFO *h = rec->HBAInfoList; h != nullptr; h = h->next) {
            if (strcmp(h->name, upper) == 0) return rec;
        }
        for (EXPANDER_INFO *e = rec->expanderInfoList; e != nullptr; e = e->next) {
            if (e->isMaster != 0 && strcmp(e->name, upper) == 0) return rec;
        }
    }
    return nullptr;
}

// Slave expanders join the record of the device right above them. 0, or -1.
int attach_slaves(Work &w) {
    for (int i = 0; i < name_count(w.names.get()); ++i) {
        const char *name = TLIBCSzListGet(w.names.get(), i);
        // A model that cannot be read also gives 0, so such an expander is left out without
        // failing the enumeration.
        if (name == nullptr || talv::discovery::slave_expander_id(w.e, name) == 0) continue;
        char upper[64] = {};
        if (TALVEnclosureUpperLayerDeviceNameGet(name, upper, sizeof upper) != 0) {
            TALV_ERR("%s:%d Failed to get master device name of %s", name);
            // An unknown parent costs only this slave, while a failed allocation or failed
            // expander_info below ends the whole enumeration.
            continue;
        }
        ENCLOSURE_INFO *rec = record_above(w.head.get(), upper);
        if (rec == nullptr) continue;
        auto *exp = static_cast<EXPANDER_INFO *>(talv::mem::zalloc(1, sizeof(EXPANDER_INFO)));
        if (exp == nullptr) {
            TALV_SET_ERR(TLIBC_ERR_OUT_OF_MEMORY);
            TALV_ERR("%s:%d Enum Slave expander enclosure failed.");
            return -1;
        }
        if (talv::discovery::expander_info(w.e, name, exp, 0) == -1) {
            TALV_ERR("%s:%d TALVEnclosureExpanderInfoGet() failed. Expander:%s [0x%04X %s:%d]", name,
                     TALV_ERR_TAIL_ARGS);
            // The node is not linked to a record yet, so no guard would free it.
            TALVEnclosureExpanderListFree(exp);
            TALV_ERR("%s:%d Enum Slave expander enclosure failed.");
            return -1;
        }
        append_expander(rec, exp);
    }
    return 0;
}

// Identity and LED operations of one record. 0, or -1.
int fill_rest(ENCLOSURE_INFO *rec) {
    // An adapter's address takes precedence: a record with both adapters and expanders is known by
    // its first adapter, and its hostId is not set here.
    if (rec->HBAInfoList != nullptr) {
        rec->unique = rec->HBAInfoList->sasAddress;
    } else {
        if (rec->expanderInfoList == nullptr) {
            TALV_ERR("%s:%d Has no both HBAInfoList and expanderInfoList");
            return -1;
        }
        // Slaves share this list, so the walk looks for the first node flagged as master instead
        // of taking the head.
        const EXPANDER_INFO *master = rec->expanderInfoList;
        while (master != nullptr && master->isMaster == 0) master = master->next;
        if (master == nullptr) {
            TALV_ERR("%s:%d It's a pure expander enclosure and has no master");
            return -1;
        }
        int hostId = 0;
        // The number after the dash is the host: "expander-2:0" gives hostId 2.
        if (sscanf(master->name, "expander-%d:", &hostId) != 1) {
            TALV_ERR("%s:%d failed to parse host id from expander name %s", master->name);
            return -1;
        }
        rec->unique = master->sasAddress;
        rec->hostId = hostId;
    }
    // Decided by the expanders alone, apart from the identity above: a record with adapters and
    // expanders is not pseudo and gets the SES LED functions, although its unique is an adapter's
    // address.
    if (rec->expanderInfoList == nullptr) {
        rec->isPseudo = 1;
        rec->diskLedSet = TALVEnclosureHBADiskLedSet;
        rec->diskLedSetAll = TALVEnclosureHBADiskLedSetAll;
    } else {
        rec->isPseudo = 0;
        rec->diskLedSet = TALVEnclosureSESDiskLedSet;
        rec->diskLedSetAll = TALVEnclosureSESDiskLedSetAll;
    }
    return 0;
}

// Ports cabled to the head unit's adapters name the head unit's record and port.
void mirror_host_ports(ENCLOSURE_LIST *head) {
    // The first record with adapters is taken as the head unit; the loop stops as soon as it is
    // found.
    ENCLOSURE_INFO *host = nullptr;
    for (ENCLOSURE_LIST *n = head; n != nullptr && host == nullptr; n = n->next) {
        if (n->info != nullptr && n->info->HBAInfoList != nullptr) host = n->info;
    }
    if (host == nullptr || host->widePorts == nullptr) return;
    for (ENCLOSURE_LIST *n = head; n != nullptr; n = n->next) {
        ENCLOSURE_INFO *rec = n->info;
        if (rec == nullptr) continue;
        // Port numbers count from 1 and the arrays from 0. If head port 2 has targetPhyUsage 1 and
        // this record's address, the record's widePorts[0] is made to point back with
        // targetPhyUsage 2.
        for (int j = 1; j <= host->widePortNumber; ++j) {
            const WIDE_PORT_INFO &hp = host->widePorts[j - 1];
            if (hp.targetUnique != rec->unique) continue;
            int p = hp.targetPhyUsage;
            // The port number comes from discovery and is used as an index below, so it is checked
            // against this record's own port count. A bad one skips only this port.
            if (p < 1 || p > rec->widePortNumber || rec->widePorts == nullptr) {
                TALV_ERR("%s:%d Invalid targetPhyUsage(%d) on enclousre %llx", p,
                         static_cast<unsigned long long>(hp.targetUnique));
                continue;
            }
            WIDE_PORT_INFO &rp = rec->widePorts[p - 1];
            // Replaces the phy address that remote_host may have stored with the head record's
            // unique, so that both ends name each other by record.
            rp.targetUnique = host->unique;
            rp.targetPhyUsage = j;
            rp.targetPortType = hp.encPortType;
            rp.isValid = hp.isValid;
        }
    }
}

// Whether an expander's class entry cannot be followed because its place in the chain lies deeper
// than the kernel's sysfs can show (File name too long: its link or path passes PATH_MAX). Such an
// expander is logged and fails the enumeration, which would otherwise silently end above it.
bool chain_too_deep() {
    talv::Fd dir(talv::sysfs::open_dir(talv::sysfs::kSasExpanderClass));
    if (!dir.ok()) return false;
    talv::sysfs::DirList entries;
    if (talv::sysfs::list_dir_at(dir.get(), "expander-", entries) != 0) return false;
    for (size_t i = 0; i < entries.count(); ++i) {
        // Followed to its folder with a status, not an open.
        struct stat st {};
        if (::fstatat(dir.get(), entries.name(i), &st, 0) != 0 && errno == ENAMETOOLONG) {
            TALV_ERR(
                "%s:%d %s/%s lies too deep in the chain for sysfs (File name too long); the enclosure list "
                "cannot be complete",
                talv::sysfs::kSasExpanderClass, entries.name(i));
            return true;
        }
    }
    return false;
}

}  // namespace

extern "C" TALVSAS_API int TALVEnclosureListEnum(ENCLOSURE_LIST **ppEncList) {
    talv::discovery::ReadCache e;
    return talv::discovery::list_enum(&e, ppEncList);
}

int talv::discovery::list_enum(ReadCache *e, ENCLOSURE_LIST **ppEncList) {
    if (ppEncList == nullptr) {
        TALV_ERR("%s:%d Error parameter for TALVEnclosureListEnum().");
        return -1;
    }
    Work w;
    w.e = e;
    auto fail = [&]() {
        *ppEncList = nullptr;
        return -1;
    };

    // Expander names.
    w.names.reset(TLIBCSzListAlloc(512));
    if (!w.names) {
        TALV_SET_ERR(TLIBC_ERR_OUT_OF_MEMORY);
        return fail();
    }
    if (chain_too_deep()) return fail();
    if (TALVSESExpanderEnum(w.names.inout()) == -1) {
        TALV_ERR("%s:%d TALVSESExpanderEnum() failed. [0x%04X %s:%d]", TALV_ERR_TAIL_ARGS);
        return fail();
    }
    // Capability answers that could not be read for want of memory fail the enumeration.
    talv::mem::OomWatch caps;
    // A two-controller appliance without expanders has nothing to list.
    if (name_count(w.names.get()) == 0) {
        int dualHead = caps([] { return TLIBCSupportDualhead(); });
        if (caps.seen()) return fail();
        if (dualHead != 0) return 0;
    }

    if (add_master_records(w) != 0) return fail();
    if (add_pseudo_record(w) != 0) return fail();
    if (attach_slaves(w) != 0) return fail();

    int notReady = 0;
    if (hba_fill(e, w.head.get(), &notReady) != 0) {
        TALV_ERR("%s:%d Fill HBA disk and wideport info failed");
        return fail();
    }
    if (expander_fill(e, w.head.get(), &notReady) != 0) {
        TALV_ERR("%s:%d Fill expander disk and wide port info failed");
        return fail();
    }

    for (ENCLOSURE_LIST *n = w.head.get(); n != nullptr; n = n->next) {
        if (n->info == nullptr) continue;
        if (fill_rest(n->info) != 0) {
            TALV_ERR("%s:%d Fill reset of enclosure info failed");
            return fail();
        }
    }

    mirror_host_ports(w.head.get());

    int multipath = caps([&] { return e->support_multipath(); });
    if (caps.seen()) return fail();
    if (multipath != 0 && multipath_merge(e, w.head.inout()) != 0) {
        TALV_ERR("%s:%d Failed to merge Multipath enclosure");
        return fail();
    }
    // A read that ran out of memory leaves out what it could not read: the enumeration failed.
    if (TALV_READ_CACHE_RAN_OUT(*e, false)) return fail();

    for (ENCLOSURE_LIST *n = w.head.get(); n != nullptr; n = n->next) n->notReady = notReady;
    *ppEncList = w.head.release();
    return 0;
}
