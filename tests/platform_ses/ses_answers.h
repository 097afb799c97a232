// ses_answers.h - what the enclosure-services stand-in answers about the expanders of a tree: the
// listing, then the node lookup of every expander the kernel shows (listed or not).
#pragma once

#include <dirent.h>
#include <stdio.h>

#include <algorithm>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "talvcore.h"
#include "talvses.h"

namespace talvtest {

struct SesAnswers {
    int listRc = -2;
    std::vector<std::string> listed;
    // Every expander of /sys/class/sas_expander: its node, or "-1 <error>" when the lookup failed.
    std::map<std::string, std::string> nodes;

    bool operator==(const SesAnswers &) const = default;
};

inline std::ostream &operator<<(std::ostream &os, const SesAnswers &a) {
    os << "list " << a.listRc << ":";
    for (const std::string &n : a.listed) os << " " << n;
    os << "; nodes:";
    for (const auto &[name, node] : a.nodes) os << " " << name << "=" << node;
    return os;
}

// The entries of a host folder, sorted ("" entries skipped).
inline std::vector<std::string> folder_entries(const std::string &host_dir) {
    std::vector<std::string> out;
    DIR *d = opendir(host_dir.c_str());
    if (d == nullptr) return out;
    while (struct dirent *e = readdir(d)) {
        if (e->d_name[0] != '.') out.emplace_back(e->d_name);
    }
    closedir(d);
    std::sort(out.begin(), out.end());
    return out;
}

// Lists the expanders, then looks up the node of each expander under `root` (a host path, the
// TALVSAS_ROOT of the calls).
inline SesAnswers ses_answers(const std::string &root) {
    SesAnswers a;
    PTLIBC_SZLIST list = TLIBCSzListAlloc(8);
    a.listRc = TALVSESExpanderEnum(&list);
    for (int i = 0; list != nullptr && i < list->nItem; ++i) a.listed.emplace_back(TLIBCSzListGet(list, i));
    TLIBCSzListFree(list);
    for (const std::string &name : folder_entries(root + "/sys/class/sas_expander")) {
        char node[64] = "";
        int rc = TALVSESExpanderDevNodeGet(name.c_str(), node, sizeof node);
        a.nodes[name] = rc == 0 ? std::string(node) : "-1 " + std::to_string(TLIBCErrGet());
    }
    return a;
}

// The answers with the generic devices' class hidden, so that only a walk of each expander's
// folder can answer: what the stand-in answered before it read the class.
inline SesAnswers walked_answers(const std::string &root) {
    const std::string cls = root + "/sys/class/scsi_generic";
    const std::string away = root + "/sys/class/.scsi_generic.hidden";
    const bool hidden = ::rename(cls.c_str(), away.c_str()) == 0;
    SesAnswers a = ses_answers(root);
    if (hidden) ::rename(away.c_str(), cls.c_str());
    return a;
}

}  // namespace talvtest
