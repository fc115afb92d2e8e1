#include "codecs/svg/renderer_sandbox.h"

#include <fcntl.h>
#include <linux/landlock.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#ifdef VELMORA_HAVE_SECCOMP
#include <seccomp.h>
#endif

#include "platform/contained_process.h"

namespace velmora {

namespace {

// Landlock's rights and fields from kernels newer than the system's headers may know.
constexpr uint64_t kFsTruncate = 1ULL << 14;  // ABI 3
constexpr uint64_t kFsIoctlDev = 1ULL << 15;  // ABI 5
constexpr uint64_t kNetBindTcp = 1ULL << 0;   // ABI 4
constexpr uint64_t kNetConnectTcp = 1ULL << 1;
constexpr uint64_t kScopeAbstractUnixSocket = 1ULL << 0;  // ABI 6
constexpr uint64_t kScopeSignal = 1ULL << 1;

struct RulesetAttributes {
    uint64_t handledAccessFs;
    uint64_t handledAccessNet;
    uint64_t scoped;
};

// The ruleset's size tells the kernel which fields it is given.
size_t AttributesSize(int abi) {
    if (abi >= 6) return sizeof(RulesetAttributes);
    if (abi >= 4) return 2 * sizeof(uint64_t);
    return sizeof(uint64_t);
}

uint64_t HandledFsRights(int abi) {
    uint64_t rights = (1ULL << 13) - 1;  // execute up to make-symlink
    if (abi >= 2) rights |= LANDLOCK_ACCESS_FS_REFER;
    if (abi >= 3) rights |= kFsTruncate;
    if (abi >= 5) rights |= kFsIoctlDev;
    return rights;
}

constexpr uint64_t kReadRights = LANDLOCK_ACCESS_FS_READ_FILE | LANDLOCK_ACCESS_FS_READ_DIR;

std::string FromEnvironment(const char* name, const std::string& fallback) {
    const char* value = std::getenv(name);
    return value && *value == '/' ? std::string(value) : fallback;
}

// Where librsvg, Pango, fontconfig and GLib read from while they draw: shared
// libraries loaded late (image loaders), the fonts, fontconfig's caches and
// configuration, and message catalogues. Measured with strace on drawings with text
// and embedded images.
std::vector<std::string> ReadableFolders() {
    std::vector<std::string> folders = {
        "/usr/lib",
        "/usr/lib64",
        "/lib",
        "/lib64",
        "/usr/local/lib",
        "/etc/ld.so.cache",
        "/etc/fonts",
        "/usr/share/fonts",
        "/usr/local/share/fonts",
        "/usr/share/fontconfig",
        "/var/cache/fontconfig",
        "/usr/share/locale",
        "/usr/share/mime",
    };
    const char* home = std::getenv("HOME");
    const std::string user = home && *home == '/' ? home : "";
    if (!user.empty()) {
        folders.push_back(user + "/.fonts");
        folders.push_back(user + "/.fontconfig");
    }
    const std::string data = FromEnvironment("XDG_DATA_HOME", user + "/.local/share");
    const std::string cache = FromEnvironment("XDG_CACHE_HOME", user + "/.cache");
    const std::string config = FromEnvironment("XDG_CONFIG_HOME", user + "/.config");
    for (const std::string& base : {data + "/fonts", cache + "/fontconfig", config + "/fontconfig"})
        if (base.front() == '/') folders.push_back(base);
    return folders;
}

class Descriptor {
public:
    explicit Descriptor(int descriptor) : descriptor_(descriptor) {}
    ~Descriptor() {
        if (descriptor_ >= 0) ::close(descriptor_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int Get() const { return descriptor_; }

private:
    int descriptor_;
};

void AllowReading(int ruleset, const std::string& path) {
    const Descriptor opened(::open(path.c_str(), O_PATH | O_CLOEXEC));
    if (opened.Get() < 0) return;  // a folder this system lacks
    struct stat info {};
    if (fstat(opened.Get(), &info) != 0) return;
    landlock_path_beneath_attr rule{};
    // A file takes only the rights of a file.
    rule.allowed_access = S_ISDIR(info.st_mode) ? kReadRights : LANDLOCK_ACCESS_FS_READ_FILE;
    rule.parent_fd = opened.Get();
    syscall(SYS_landlock_add_rule, ruleset, LANDLOCK_RULE_PATH_BENEATH, &rule, 0);
}

// The Landlock ABI in force, or the reason there is none.
std::string RestrictWithLandlock() {
    const long abi =
        syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
    if (abi < 0) return std::string("Landlock unavailable (") + std::strerror(errno) + ")";
    const RulesetAttributes attributes{HandledFsRights(int(abi)), kNetBindTcp | kNetConnectTcp,
                                       kScopeAbstractUnixSocket | kScopeSignal};
    const Descriptor ruleset(
        int(syscall(SYS_landlock_create_ruleset, &attributes, AttributesSize(int(abi)), 0)));
    if (ruleset.Get() < 0) return std::string("Landlock failed (") + std::strerror(errno) + ")";
    for (const std::string& folder : ReadableFolders()) AllowReading(ruleset.Get(), folder);
    if (syscall(SYS_landlock_restrict_self, ruleset.Get(), 0) != 0)
        return std::string("Landlock failed (") + std::strerror(errno) + ")";
    return "Landlock ABI " + std::to_string(abi);
}

#ifdef VELMORA_HAVE_SECCOMP
class SeccompFilter {
public:
    SeccompFilter() : context_(seccomp_init(SCMP_ACT_ALLOW)) {}
    ~SeccompFilter() {
        if (context_) seccomp_release(context_);
    }
    SeccompFilter(const SeccompFilter&) = delete;
    SeccompFilter& operator=(const SeccompFilter&) = delete;

    bool Valid() const { return context_ != nullptr; }

    template <typename... Conditions>
    void Refuse(int error, const char* name, Conditions... conditions) {
        const int number = seccomp_syscall_resolve_name(name);
        if (number == __NR_SCMP_ERROR) return;  // not on this architecture
        const int result = seccomp_rule_add(context_, SCMP_ACT_ERRNO(uint32_t(error)), number,
                                            sizeof...(conditions), conditions...);
        if (result != 0) failed_ = true;
    }

    // Every call that opens `flagsArgument` with a flag that writes or creates.
    void RefuseWritingOpens(const char* name, unsigned flagsArgument) {
        for (const scmp_datum_t flag : {O_WRONLY, O_RDWR, O_CREAT, O_TRUNC, O_APPEND})
            Refuse(EPERM, name, SCMP_CMP(flagsArgument, SCMP_CMP_MASKED_EQ, flag, flag));
    }

    int Load() { return failed_ ? -EINVAL : seccomp_load(context_); }

private:
    scmp_filter_ctx context_;
    bool failed_ = false;
};

// Allows everything but what a renderer never needs once started. Other
// architectures' calls (a 32-bit int 0x80) kill it: libseccomp's default.
std::string FilterCalls() {
    SeccompFilter filter;
    if (!filter.Valid()) return "seccomp failed";
    // Sockets: it keeps only the channel it was given.
    for (const char* name :
         {"socket", "socketpair", "connect", "bind", "listen", "accept", "accept4"})
        filter.Refuse(EPERM, name);
    // Programs and processes: threads are created with CLONE_THREAD, and clone3's
    // flags cannot be inspected, so the C library is told it is missing and falls
    // back to clone.
    for (const char* name :
         {"execve", "execveat", "fork", "vfork", "ptrace", "process_vm_readv", "process_vm_writev",
          "unshare", "setns", "io_uring_setup", "bpf", "perf_event_open", "userfaultfd", "kcmp",
          "pidfd_open", "pidfd_getfd", "add_key", "request_key", "keyctl"})
        filter.Refuse(EPERM, name);
    filter.Refuse(EPERM, "clone", SCMP_A0(SCMP_CMP_MASKED_EQ, CLONE_THREAD, 0));
    filter.Refuse(ENOSYS, "clone3");
    // Files: opened for reading only; nothing made, removed, renamed or changed.
    filter.RefuseWritingOpens("open", 1);
    filter.RefuseWritingOpens("openat", 2);
    filter.Refuse(ENOSYS, "openat2");
    for (const char* name : {"creat",
                             "truncate",
                             "rename",
                             "renameat",
                             "renameat2",
                             "unlink",
                             "unlinkat",
                             "mkdir",
                             "mkdirat",
                             "rmdir",
                             "link",
                             "linkat",
                             "symlink",
                             "symlinkat",
                             "mknod",
                             "mknodat",
                             "chmod",
                             "fchmodat",
                             "chown",
                             "lchown",
                             "fchownat",
                             "utimes",
                             "utimensat",
                             "futimesat",
                             "setxattr",
                             "lsetxattr",
                             "removexattr",
                             "lremovexattr",
                             "name_to_handle_at",
                             "open_by_handle_at"})
        filter.Refuse(EPERM, name);
    // No keystrokes pushed into a terminal it could open for reading.
    filter.Refuse(EPERM, "ioctl", SCMP_A1(SCMP_CMP_MASKED_EQ, 0xFFFFFFFFu, TIOCSTI));
    filter.Refuse(EPERM, "ioctl", SCMP_A1(SCMP_CMP_MASKED_EQ, 0xFFFFFFFFu, TIOCLINUX));
    // Signals only to itself (abort raises one).
    const auto self = scmp_datum_t(getpid());
    filter.Refuse(EPERM, "kill", SCMP_A0(SCMP_CMP_NE, self));
    filter.Refuse(EPERM, "tgkill", SCMP_A0(SCMP_CMP_NE, self));
    filter.Refuse(EPERM, "tkill");
    const int loaded = filter.Load();
    if (loaded != 0) return std::string("seccomp failed (") + std::strerror(-loaded) + ")";
    return "seccomp filter";
}
#else
std::string FilterCalls() {
    return "seccomp unavailable (built without libseccomp)";
}
#endif

}  // namespace

void DieWithParent() {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The parent may have ended before the signal was arranged: then this process
    // has a new parent already.
    const char* parent = std::getenv(kContainedParentVariable);
    if (parent && std::to_string(getppid()) != parent) _exit(0);
}

std::string CloseSandbox() {
    // Required for an unprivileged process to restrict itself; it also keeps any
    // program it could start from gaining rights.
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0)
        return std::string("renderer protections: none (") + std::strerror(errno) + ")";
    const std::string landlock = RestrictWithLandlock();
    const std::string seccomp = FilterCalls();
    return "renderer protections: " + seccomp + ", " + landlock;
}

}  // namespace velmora
