// Ways to let another user write a folder of root's in tests: access ACLs, set through the raw
// "system.posix_acl_access" attribute on machines without the acl tools, and root's group.
#pragma once

#include <sys/types.h>
#include <sys/xattr.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace test_support {

// Gives `path` an access ACL that grants the user `uid` the permissions `rights` (bits of 7: read, write,
// search) and leaves its owner rwx, its group and others r-x; the mask is `rights` | r-x, so the group bits
// of the mode show whether the ACL lets anyone beyond the owner write. 0, or the errno value.
inline int grant_user_acl(const std::filesystem::path& path, uid_t uid, unsigned rights) {
    // Version 2, then entries (tag, permissions, id) sorted by tag: the owner, the named user, the owning
    // group, the mask, others.
    struct entry {
        std::uint16_t tag;
        std::uint16_t perm;
        std::uint32_t id;
    };
    constexpr std::uint32_t no_id = 0xffffffff;
    const std::uint32_t version = 2;
    const entry entries[] = {{0x01, 7, no_id},
                             {0x02, static_cast<std::uint16_t>(rights), static_cast<std::uint32_t>(uid)},
                             {0x04, 5, no_id},
                             {0x10, static_cast<std::uint16_t>(rights | 5), no_id},
                             {0x20, 5, no_id}};
    std::string value(reinterpret_cast<const char*>(&version), sizeof version);
    for (const auto& e : entries) {
        char bytes[8];
        std::memcpy(bytes, &e.tag, 2);
        std::memcpy(bytes + 2, &e.perm, 2);
        std::memcpy(bytes + 4, &e.id, 4);
        value.append(bytes, sizeof bytes);
    }
    return ::setxattr(path.c_str(), "system.posix_acl_access", value.data(), value.size(), 0) == 0 ? 0
                                                                                                   : errno;
}

// A way to let the user `uid` write a folder of root's (mode 0755) without owning it, and the refusal the
// folder rule gives for it.
struct write_opening {
    const char* what;
    int (*open)(const std::filesystem::path& folder, uid_t uid);  // 0, or the errno value
    std::vector<gid_t> user_groups;  // the supplementary groups the user needs for it
    const char* refusal;
};

inline std::vector<write_opening> write_openings() {
    return {
        {"an ACL",
         [](const std::filesystem::path& folder, uid_t uid) { return grant_user_acl(folder, uid, 7); },
         {},
         "writable through its ACL"},
        {"root's group",
         [](const std::filesystem::path& folder, uid_t) {
             std::error_code ec;
             std::filesystem::permissions(folder, static_cast<std::filesystem::perms>(0775), ec);
             return ec.value();
         },
         {0},
         "writable by group 0"},
    };
}

}  // namespace test_support
