// Looking up user names once per user, and the seam's user lookup.
#include "platform/posix/user_names.h"

#include <pwd.h>

#include "platform/platform.h"

namespace posix_layer {

const char *user_names::name(uint32_t uid)
{
    // Each uid is asked of the system once; a uid with no entry is kept as nullopt, so it is not
    // asked again either.
    auto known = names_.find(uid);
    if (known == names_.end()) {
        const passwd *pw = getpwuid(uid);
        known =
            names_.emplace(uid, pw ? std::optional<std::string>(pw->pw_name) : std::nullopt).first;
    }
    return known->second ? known->second->c_str() : nullptr;
}

} // namespace posix_layer

namespace os {

passwd *getpwuid(uint32_t uid)
{
    // One static record serves every call, so the pointer returned is overwritten by the next
    // call; only the name and uid are filled.
    static posix_layer::user_names users;
    static passwd user = {};
    user.pw_name = users.name(uid);
    user.pw_uid = uid;
    return user.pw_name ? &user : nullptr;
}

passwd *getpwnam(const char *name)
{
    static passwd user = {};
    const ::passwd *pw = ::getpwnam(name);
    if (!pw)
        return nullptr;
    // The name is the caller's own pointer, so it lasts as long as the caller's string, not the
    // system's record.
    user.pw_name = name;
    user.pw_uid = pw->pw_uid;
    return &user;
}

} // namespace os
